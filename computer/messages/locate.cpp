// Finding the window that shows a message's conversation: the first window
// where its sidebar row is selected, or the row opened in a window of its own.
#include "computer/messages/bubble_match.hpp"
#include "platform/text/text.hpp"

#include <set>

namespace zov::computer::MessagesAX {

namespace desk = platform::desktop;

namespace {

std::string locateInQuotes(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

namespace {

// Where no sidebar row tells which conversation a window shows, a bubble
// that reads as the target does may still be in view: in a window not known
// to show another conversation (the first shows its selected row's, another
// the one its title names). Then what is ambiguous is the screen, and the
// refusal says what on it.
std::optional<ActionError> inViewUntold(const Resolved& resolved, const std::vector<Element>& wins,
                                        const std::string& preview) {
    const std::string& name = *resolved.conversationName;
    const Naming naming = sidebarConversation(resolved).naming;
    const auto& target = resolved.target;
    const auto stamps = timesOf(target.sentAt);
    bool seen = false;
    for (std::size_t i = 0; i < wins.size() && !seen; ++i) {
        if (i == 0) {
            bool other = false;
            if (auto sidebar = namedGroup("Conversations", wins[0]))
                for (Element c : children(*sidebar))
                    if (desk::copyBool(*desk::shared(), c, "AXSelected").value_or(false)) {
                        other |= !namesRow(label(c), naming);
                    }
            if (other) continue;
        } else if (const std::string title = label(wins[i]); !title.empty() && !namesWhole(title, naming)) {
            continue;
        }
        for (const auto& r : renderedBubbles(wins[i]))
            if (normalize(r.text) == resolved.wanted && (r.groupLabel.rfind("Your ", 0) == 0) == target.isOutbound &&
                showsTime(r.groupLabel, stamps, r.text)) {
                seen = true;
                break;
            }
    }
    if (!seen) return std::nullopt;
    std::string why;
    if (!resolved.namesakes.empty() && !preview.empty())
        why = "no row of the Messages sidebar reads " + locateInQuotes(name + ", " + preview) + ", so nothing on screen "
              "tells which of the " + std::to_string(resolved.namesakes.size() + 1) + " conversations named " + name +
              " the window shows";
    else if (!resolved.namesakes.empty())
        why = "no row of the Messages sidebar tells which of the " + std::to_string(resolved.namesakes.size() + 1) +
              " conversations named " + name + " the window shows";
    else
        why = "no row of the visible Messages sidebar is " + locateInQuotes(name) +
              ", so nothing on screen tells that the window shows that conversation";
    return ActionError(ActionError::Kind::ambiguous, "a message on screen reads " +
                                                         locateInQuotes(prefix(target.text, 40)) + " at " +
                                                         timeFormatter(target.sentAt) + ", but " + why);
}

}  // namespace

Found locate(const Resolved& resolved, const Context& ctx) {
    auto wins = windows(ctx.messagesApp);
    const std::string text40 = locateInQuotes(prefix(resolved.target.text, 40));
    if (!resolved.conversationName || resolved.conversationName->empty()) {
        std::size_t count = 0;
        for (Element w : wins) count += renderedBubbles(w).size();
        throw ActionError(ActionError::Kind::targetNotVisible,
                          text40 + " isn't among the " + std::to_string(count) +
                              " messages Messages currently has rendered, and this Mac has no name for that "
                              "conversation to open it with");
    }
    const std::string& name = *resolved.conversationName;
    const SidebarConversation conversation = sidebarConversation(resolved);
    std::vector<Element> rows = conversationRows(conversation, wins);
    if (rows.size() >= 2)
        throw ActionError(ActionError::Kind::ambiguous,
                          std::to_string(rows.size()) + " conversations in the sidebar match " + name);
    const auto& namesakes = resolved.namesakes;
    const auto& shownText = resolved.target.conversationPreview.text;
    const std::string preview = shownText ? normalize(*shownText) : std::string();
    // Only a window that shows the conversation is searched: the first when its
    // sidebar has the conversation selected, another when it bears a name no
    // other conversation has.
    std::vector<Element> showing;
    for (std::size_t i = 0; i < wins.size(); ++i) {
        bool shows = i == 0 ? !rows.empty() && desk::copyBool(*desk::shared(), rows.front(), "AXSelected").value_or(false)
                            : namesakes.empty() && titleNames(label(wins[i]), conversation);
        if (shows) showing.push_back(wins[i]);
    }
    std::optional<ActionError> refused;
    if (!showing.empty()) {
        auto m = matchAlone(resolved.target, resolved.wanted, showing);
        if (m.pair) return Found{m.pair->first, m.pair->second, {}};
        refused = m.refusal;
    }
    // Otherwise the conversation is opened in a window of its own, where the
    // bubble's label is checked as in any other window.
    std::optional<std::string> open;
    if (!rows.empty()) open = firstAction(rows.front(), "Name:Open in New Window");
    if (!open) {
        if (refused) throw *refused;
        if (rows.empty())
            if (auto untold = inViewUntold(resolved, wins, preview)) throw *untold;
        throw ActionError(ActionError::Kind::targetNotVisible,
                          locateInQuotes(name) + " isn't in the visible part of the Messages sidebar, so that conversation "
                                         "can't be opened without disturbing what's on screen");
    }
    std::set<std::uint64_t> before;
    for (Element w : windows(ctx.messagesApp)) before.insert(w.id);
    if (!perform(rows.front(), *open))
        throw ActionError(ActionError::Kind::targetNotVisible, "couldn't open " + locateInQuotes(name) + " in its own window");
    double deadline = now() + 6;
    while (now() < deadline) {
        pause(0.3);
        std::optional<Element> fresh;
        for (Element w : windows(ctx.messagesApp))
            if (!before.count(w.id)) {
                fresh = w;
                break;
            }
        if (!fresh) continue;
        pause(1.0);
        std::optional<std::pair<Element, Element>> pair;
        try {
            auto m = matchAlone(resolved.target, resolved.wanted, {*fresh});
            if (m.refusal) throw *m.refusal;
            pair = m.pair;
        } catch (...) {
            close(*fresh);
            throw;
        }
        if (pair) return Found{pair->first, *fresh, *fresh};
        close(*fresh);
        if (refused) throw *refused;
        throw ActionError(ActionError::Kind::targetNotVisible,
                          text40 + " isn't among the messages Messages renders in " + locateInQuotes(name) +
                              " \u2014 it may be too far back in the history to be on screen");
    }
    if (refused) throw *refused;
    throw ActionError(ActionError::Kind::targetNotVisible,
                      "opening " + locateInQuotes(name) + " in its own window produced nothing");
}

}  // namespace zov::computer::MessagesAX
