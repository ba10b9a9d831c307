#pragma once
// Acting on one message through the messaging application's accessibility
// tree: trust and lock checks, one serial job queue, the tree readers, locating
// a message's bubble, and the actions built on them.
#include "platform/base/error.hpp"
#include "platform/desktop/desktop.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zov::computer::MessagesAX {

using platform::desktop::Element;

inline constexpr const char* messagesBundleID = "com.apple.MobileSMS";

// Someone who may have sent a message of a conversation.
struct PossibleSender {
    std::optional<std::string> name;  // the address-book name
    std::string handle;
    std::vector<std::string> forms;   // every name the window may draw for them
};

// Someone a label may name: by any of the names the window may draw for
// them, or by their handle however written.
struct PersonForms {
    std::vector<std::string> forms;
    std::optional<std::string> handle;
};

// Whom a conversation's row or window title names: the program's own name
// for it; a named group by its name alone; otherwise its members, each by
// any of their forms, joined as the window joins names, in any order.
struct Naming {
    std::string name;
    std::string title;
    std::vector<PersonForms> members;
    bool empty() const { return name.empty() && title.empty() && members.empty(); }
};

// What a conversation's sidebar row shows of its newest message: its text,
// or, for a message without one, that it holds an attachment.
struct RowPreview {
    std::optional<std::string> text;
    bool attachment = false;
};

// A message as its bubble shows it, for telling one bubble from another by
// the bubbles around it.
struct Shown {
    std::optional<std::string> text;  // normalised; absent when its bubble shows no words we know
    bool isOutbound = false;
    std::optional<double> sentAt;
    // Without words (a photo, say): a window may draw it as a bubble without
    // words, as one its label names by what it holds, or as no bubble at all.
    bool wordless = false;
    // Who sent an incoming message: the handle and the names of the cards
    // that hold it, any of which its bubble's label may use.
    std::optional<std::string> handle;
    std::vector<std::string> names;
};

// A message's neighbours in its conversation's transcript, nearest first on
// either side, each list up to the first message with words (a window may
// leave out any before it); `…Ends`: the conversation ends beyond the list.
struct Around {
    std::vector<Shown> before, after;
    bool beforeEnds = false, afterEnds = false;
};

// Another message of the target's conversation that reads the same, in the
// same direction, at the same clock time: its bubble looks like the target's
// wherever the label naming the target's sender could name its sender too.
// Only the bubbles around each tell them apart, one of the same minute as
// well as one of another day.
struct SameReading {
    std::optional<std::string> handle;  // who sent it, for an incoming message
    std::vector<std::string> names;     // the name of every address-book card that holds that handle
    double sentAt = 0;
    bool otherDay = false;
    // Its neighbours in each transcript a window may draw it in.
    std::vector<Around> around;
    // Its place in the conversation's order (date, then row), for same-minute twins.
    std::pair<std::int64_t, std::int64_t> place{0, 0};
    // The service it went by ("iMessage", "SMS"), which the user's own
    // bubbles name; empty when unknown.
    std::string service;
};

struct MessageTarget {
    bool isOutbound = false;
    std::string text;
    double sentAt = 0;  // seconds since 1970
    // Who sent an incoming message: the address-book name, the handle.
    std::optional<std::string> senderName;
    std::optional<std::string> senderHandle;
    // Its conversation's newest message, which the sidebar row shows after
    // the conversation's name.
    RowPreview conversationPreview;
    // The conversation's other possible senders: its participants and the
    // senders of its messages, less the target's sender.
    std::vector<PossibleSender> otherSenders;
    std::vector<SameReading> sameReadings;
    // Its own neighbours in each transcript a window may draw it in, and its
    // place, read when another message reads the same.
    std::vector<Around> around;
    std::pair<std::int64_t, std::int64_t> place{0, 0};
    std::string service;  // as for `SameReading`
    // Every name the window may draw for the sender.
    std::vector<std::string> senderForms;
};

// Another conversation with messages that goes by the same name, with its
// newest message.
struct Namesake {
    std::string chatGuid;
    RowPreview preview;
    // Where its row stands for one person's conversations on several
    // services: the newest message of each, which its row may show instead.
    std::vector<RowPreview> alsoShown;
    Naming naming;
};

struct ConversationNaming {
    std::string name;
    std::vector<Namesake> namesakes;
    // The names of conversations that begin with this one's and a comma
    // ("Ada Lovelace, Bob" for "Ada Lovelace"): their sidebar rows begin alike.
    std::vector<std::string> longer;
    // As for `Namesake`, for this conversation's own row.
    std::vector<RowPreview> alsoShown;
    Naming naming;
    // Other conversations a label could name by a name or a number they
    // share with this one ("Ada" for Ada Byrne and Ada Lovelace): a row
    // that names both is told apart by its words.
    std::vector<Namesake> lookAlikes;
};

struct Resolved {
    MessageTarget target;
    std::string wanted;
    std::optional<std::string> conversationName;
    std::vector<Namesake> namesakes;
    std::string chatGuid;
    std::vector<std::string> longer;
    std::vector<RowPreview> alsoShown;
    Naming naming;
    std::vector<Namesake> lookAlikes;
};

// A conversation as the sidebar may list it: under its name, its row showing
// the newest message of all the conversations it stands for (`shown`'s
// first) or, where it stands for several, the newest of any one of them.
struct SidebarConversation {
    std::string name;
    std::vector<RowPreview> shown;
    std::vector<Namesake> namesakes;
    std::vector<std::string> longer;
    std::string chatGuid;
    Naming naming;
    std::vector<Namesake> lookAlikes;
};

struct Context {
    platform::desktop::RunningApp messagesApp;
    Element appElement;
};

class ActionError : public zov::Error {
public:
    enum class Kind {
        screenLocked,
        messagesUnavailable,
        targetUnknown,
        targetNotVisible,
        ambiguous,
        failed,
        unsupported,
        windowExpired,
        emojiUnreachable,
        notTrusted
    };
    ActionError(Kind kind, std::string payload = {});
    Kind kind() const { return kind_; }
    const std::string& payload() const { return payload_; }

private:
    Kind kind_;
    std::string payload_;
};

// ---- Hooks the tool layer fills from the database ----
// What a target is read for: finding its conversation's sidebar row (its
// words, side, time, sender and the row's newest message), or also telling
// its bubble from others in a window (other senders, messages that read the
// same, neighbours), which reads the whole conversation.
enum class TargetReading { row, bubble };
using ResolveTargetHook = std::function<std::optional<MessageTarget>(const std::string& guid, TargetReading reading)>;
using ConversationNameHook = std::function<std::optional<ConversationNaming>(const std::string& chatGuid)>;
void setHooks(ResolveTargetHook resolveTarget, ConversationNameHook conversationName);

// ---- Availability ----
bool isTrusted();
bool messagesInstalled();
std::optional<platform::desktop::RunningApp> runningMessages();
bool messagesRunning();
bool isAvailable();
bool isAvailableCached(double maxAge = 15.0);
bool canAct();
bool promptForTrust();

// ---- Jobs ----
// Runs `body` as one job on the serial queue, after the trust and lock checks
// and `prepare`; waits for it and rethrows its failure.
void run(const std::function<void(const Context&)>& body);
Context prepare();
void openWithoutActivating();
std::vector<Element> windows(const platform::desktop::RunningApp& app);
void close(Element window);
bool isLockFailure(const std::exception& e);

// ---- Tree readers (a failed read is an absent value) ----
std::string role(Element e);
std::string label(Element e);
std::vector<Element> children(Element e);
std::vector<std::string> actionNames(Element e);
std::optional<std::string> firstAction(Element e, const std::string& prefix);
bool perform(Element e, const std::string& action);
std::string stringValue(Element e);
void setValue(Element e, const std::string& text);

std::string normalize(const std::string& text);
// The first non-empty piece of `text` split at `separator`; absent when none.
std::optional<std::string> firstPiece(const std::string& text, char separator);
// The first `n` user-perceived characters.
std::string prefix(const std::string& text, std::size_t n);
Resolved resolve(const std::string& targetGuid, const std::string& chatGuid,
                 TargetReading reading = TargetReading::bubble);
// The target read again for telling its bubble, where `resolved` was read for the row.
void readForBubble(Resolved& resolved, const std::string& targetGuid);
// The conversation's name, namesakes and what its row may show, from the
// database; absent when it can't be read.
std::optional<ConversationNaming> conversationNaming(const std::string& chatGuid);
void pressKey(const Context& ctx, std::uint16_t keyCode);
// Pauses and polls run on the desktop's clock.
void pause(double seconds);
double now();

// ---- Naming ----
// A name as a reader compares it: composed one way, without case, and with
// every apostrophe and every double quotation mark alike.
std::string foldName(const std::string& s);
// Whether `who` (folded) names the person: one of their forms, their handle,
// or a number the phone-number library takes for theirs.
bool namesPerson(const std::string& who, const PersonForms& person);
// Whether `text` names the conversation, whole.
bool namesWhole(const std::string& text, const Naming& naming);
// What follows the conversation's name in a row's label, for each run of
// the label's leading pieces (split at ", ") that names it; "" where the
// whole label does. Empty when the label doesn't name it.
std::vector<std::string> afterName(const std::string& label, const Naming& naming);
bool namesRow(const std::string& label, const Naming& naming);
// Whether `text` may be the conversation's name as the window draws it with
// no room for the whole: cut short with "…", or an unnamed group by some of
// its members and how many more there are ("Bea, Cal, Dee & 11 more").
// Only ever used to find rows that may be another conversation's.
bool namesShort(const std::string& text, const Naming& naming);
bool namesAsDrawn(const std::string& text, const Naming& naming);
// Whether `text` is an unnamed group drawn short beginning with a member's
// whole name: any other conversation drawn the same shares that name, so it
// is among the look-alikes that tell whether the row is sure.
bool drawsShort(const std::string& text, const Naming& naming);
// As `afterName` and `namesRow`, for names whole or drawn short.
std::vector<std::string> afterDrawnName(const std::string& label, const Naming& naming);
bool mayNameRow(const std::string& label, const Naming& naming);

// ---- Locating ----
struct Rendered {
    Element element;
    std::string text;
    std::string groupLabel;
};
struct Found {
    Element bubbleElement;
    Element bubbleWindow;
    std::optional<Element> openedWindow;
};
std::vector<Rendered> renderedBubbles(Element root);
// Whether a group label shows the time stamp as a whole time: somewhere with
// no digit of any script right before or after it ("1:05 PM" is not in
// "11:05 PM", nor "3:05" in "13:05"). Locating and the counts after an edit
// or unsend both take a bubble's time by it.
// The time is read at the label's end, after the text the label repeats
// (`text`, when given), so a time written in the text shows nothing.
bool showsStamp(const std::string& groupLabel, const std::string& stamp, const std::string& text = {});
// Every way a label may write the time of `date`, the locale's short style
// first: also the other clock (12- or 24-hour) as the locale writes it, and
// each in Latin digits and in the locale's own. A time is a time whichever
// way it is written.
std::vector<std::string> timesOf(double date);
// Whether a group label shows one of the stamps as a whole time.
bool showsTime(const std::string& groupLabel, const std::vector<std::string>& stamps, const std::string& text = {});
int countRendered(const std::string& text, const std::vector<std::string>& stamps, Element root);
std::optional<Element> namedGroup(const std::string& name, Element root);
// Whether the sender part of an incoming bubble's group label names the
// target's sender and no other possible sender of the conversation: by the
// whole address-book name, the first name, a "Maybe:" name (for someone the
// address book doesn't know), the handle or the number however formatted,
// compared after normalisation, case folding and quote folding. `text` is
// the bubble's own text, which the label repeats after the sender.
bool namesSender(const std::string& groupLabel, const std::string& text, const MessageTarget& target);
// An incoming bubble is taken only when its label names the target's sender alone.
std::optional<std::pair<Element, Element>> match(const MessageTarget& target, const std::string& wanted,
                                                 const std::vector<Element>& windows, const Context& ctx);
// The rows of the first window's sidebar that are the conversation's: rows
// it can be drawn as, its name (whole, or a group's drawn short) and its
// newest words, and that no other conversation of the database can be drawn
// as. A row is never taken by its words alone, and nothing is opened or
// pressed to find out whose a row is. Where another conversation could be
// drawn as its row, or a row begins with its name in a way no conversation
// explains, refuses (`ambiguous`), naming the rows. Two or more rows left
// are for the caller to refuse.
std::vector<Element> conversationRows(const SidebarConversation& conversation, const std::vector<Element>& windows);
// Whether a sidebar row's label shows the conversation's name followed by
// words its row may show (the start of them, where they are long).
bool rowShowsNewest(const std::string& rowLabel, const SidebarConversation& conversation);
SidebarConversation sidebarConversation(const Resolved& resolved);
// The sidebar's rows whose labels begin with the conversation's name however
// drawn, quoted, for a refusal to name them.
std::vector<std::string> rowsNaming(const SidebarConversation& conversation, const std::vector<Element>& windows);
// Whether a window's title names the conversation and none of its look-alikes.
bool titleNames(const std::string& title, const SidebarConversation& conversation);
Found locate(const Resolved& resolved, const Context& ctx);
// Right before an action presses on the bubble found: that its window still
// shows it as the target's bubble and no other's.
void confirmFound(const Resolved& resolved, const Found& found);
// The short time style of the current locale and time zone.
std::string timeFormatter(double date);
// A label's pieces as a reader takes them apart at ", ", each trimmed of
// spaces and invisible marks.
std::vector<std::string> labelPieces(const std::string& label);
// Whether a piece of a label is a time as the locale writes one.
bool readsAsTime(const std::string& piece);

// ---- Actions ----
void sendTapback(const std::string& kind, const std::string& targetGuid, const std::string& chatGuid);
void sendReply(const std::string& text, const std::string& targetGuid, const std::string& chatGuid);
void sendEdit(const std::string& newText, const std::string& targetGuid, const std::string& chatGuid);
void sendUnsend(const std::string& targetGuid, const std::string& chatGuid);
enum class MarkReadRoute { sidebarAction, ownWindow };
std::string rawValue(MarkReadRoute route);
std::optional<MarkReadRoute> markReadRoute(const std::string& raw);
// `opened`, when given, tells whether the conversation was opened in a
// window of its own, which the application counts as reading it, whether or
// not the action then succeeds.
MarkReadRoute markRead(const std::string& chatGuid, const std::string& targetGuid, const std::vector<std::string>& names,
                       const std::optional<std::string>& preview, bool* opened = nullptr);

// ---- Pieces of the actions, for tests ----
std::optional<std::string> pickerButtonName(const std::string& kind);
bool isLikelyEmoji(const std::string& text);
std::string emojiKey(const std::string& text);
bool emojiMatches(const std::string& label, const std::string& emoji);
std::string emojiUnreachableMessage(const std::string& emoji, const std::vector<std::string>& offered, bool hasPalette);
std::string describeAge(double seconds);
std::string expiredWindowMessage(const std::string& verb, const std::string& option, const std::string& allowance,
                                 double age);
std::string normalizedTitle(const std::string& title);
std::optional<std::string> confirmButtonTitle(const std::vector<std::string>& titles);

}  // namespace zov::computer::MessagesAX
