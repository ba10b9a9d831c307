#include "computer/messages/messages.hpp"

#include <set>

namespace zov::computer {

ComputerOutcome Messages::run(const std::string& name, const std::optional<ComputerParams>&) {
    static const std::set<std::string> tools = {"status", "chats",  "thread", "search", "find",   "incoming",
                                                "unread", "send",   "react",  "reply",  "edit",   "unsend",
                                                "mark_read"};
    if (!tools.count(name)) return ComputerOutcome::failure("Unknown Messages action " + name);
    return ComputerOutcome::failure("Messages isn't available on this computer yet.");
}

}  // namespace zov::computer
