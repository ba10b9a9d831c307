#pragma once
// The bubble of a message in the windows given, shared by the actions that
// locate one.
#include "computer/messages/ax.hpp"

namespace zov::computer::MessagesAX {

struct Matched {
    std::optional<std::pair<Element, Element>> pair;
    std::optional<ActionError> refusal;  // one bubble fits, but its label names someone else
    Rendered fit;                        // the bubble that fits
    std::string stamp;
};

// The one bubble that is the target's alone, told by the bubbles around it
// from every other message of the same words at that clock time; the
// refusal of a label that names someone else is kept for the caller.
Matched matchAlone(const MessageTarget& target, const std::string& wanted, const std::vector<Element>& windows);

// The day a message was sent, in the user's time zone.
std::string dayOf(double date);
// A message's clock time with seconds, in the user's locale and time zone.
std::string clockWithSeconds(double date);

}  // namespace zov::computer::MessagesAX
