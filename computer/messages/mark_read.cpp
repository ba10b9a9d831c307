#include "computer/messages/ax.hpp"
#include "computer/messages/database.hpp"
#include "platform/text/text.hpp"

#include <algorithm>
#include <set>

namespace zov::computer::MessagesAX {

namespace {

std::string markReadInQuotes(const std::string& s) { return "\"" + s + "\""; }

std::string listDescription(const std::vector<std::string>& items) {
    std::string s = "[";
    for (std::size_t i = 0; i < items.size(); ++i) s += (i ? ", " : "") + markReadInQuotes(items[i]);
    return s + "]";
}

bool containsIgnoringCase(const std::string& haystack, const std::string& needle) {
    return zov::text::foldCase(haystack).find(zov::text::foldCase(needle)) != std::string::npos;
}

}  // namespace

std::string rawValue(MarkReadRoute route) {
    return route == MarkReadRoute::sidebarAction ? "sidebar Mark as Read" : "opened in its own window";
}

std::optional<MarkReadRoute> markReadRoute(const std::string& raw) {
    if (raw == "sidebar Mark as Read") return MarkReadRoute::sidebarAction;
    if (raw == "opened in its own window") return MarkReadRoute::ownWindow;
    return std::nullopt;
}

MarkReadRoute markRead(const std::string& chatGuid, const std::string& targetGuid,
                       const std::vector<std::string>& names, const std::optional<std::string>& preview, bool* opened) {
    std::optional<Resolved> resolved;
    try {
        resolved = resolve(targetGuid, chatGuid, TargetReading::row);
    } catch (const std::exception&) {
    }
    // The row is found as every action finds a conversation's row: by its
    // name, and by the words it shows where another row could be taken for it.
    SidebarConversation conversation;
    if (resolved && resolved->conversationName) {
        conversation = sidebarConversation(*resolved);
    } else {
        std::optional<ConversationNaming> naming;
        try {
            naming = conversationNaming(chatGuid);
        } catch (const std::exception&) {
        }
        conversation.name = naming ? naming->name : names.empty() ? std::string() : names.back();
        conversation.naming = naming && !naming->naming.empty() ? naming->naming
                                                                : Naming{conversation.name, conversation.name, {}};
        conversation.shown = {RowPreview{preview, false}};
        conversation.chatGuid = chatGuid;
        if (naming) {
            conversation.shown.insert(conversation.shown.end(), naming->alsoShown.begin(), naming->alsoShown.end());
            conversation.namesakes = naming->namesakes;
            conversation.longer = naming->longer;
            conversation.lookAlikes = naming->lookAlikes;
        }
    }
    std::string previewKey = preview ? prefix(normalize(*preview), 24) : std::string();
    MarkReadRoute route = MarkReadRoute::sidebarAction;
    run([&](const Context& ctx) {
        auto wins = windows(ctx.messagesApp);
        if (wins.empty()) throw ActionError(ActionError::Kind::targetNotVisible, "the Messages sidebar isn't on screen");
        auto sidebar = namedGroup("Conversations", wins.front());
        if (!sidebar) throw ActionError(ActionError::Kind::targetNotVisible, "the Messages sidebar isn't on screen");
        std::vector<Element> candidates = conversationRows(conversation, wins);
        if (candidates.size() >= 2) {
            const auto showing = std::count_if(candidates.begin(), candidates.end(),
                                               [&](Element r) { return rowShowsNewest(label(r), conversation); });
            if (showing >= 2)
                throw ActionError(ActionError::Kind::ambiguous,
                                  std::to_string(showing) + " sidebar conversations end with the same message");
            std::string joined;
            for (std::size_t i = 0; i < names.size(); ++i) joined += (i ? " / " : "") + names[i];
            throw ActionError(ActionError::Kind::ambiguous,
                              std::to_string(candidates.size()) + " conversations in the sidebar match " + joined);
        }
        if (candidates.empty()) {
            std::vector<Element> rows;
            std::size_t named = 0;
            for (Element c : children(*sidebar)) {
                auto a = actionNames(c);
                if (std::find(a.begin(), a.end(), "AXPress") == a.end()) continue;
                rows.push_back(c);
                named += namesRow(label(c), conversation.naming);
            }
            // Rows that begin with its name and show other words: another
            // conversation's, any of them.
            const auto alike = rowsNaming(conversation, wins);
            if (!alike.empty() && !previewKey.empty() && conversation.namesakes.empty()) {
                std::string shown;
                for (std::size_t i = 0; i < alike.size(); ++i)
                    shown += (i == 0 ? "" : i + 1 == alike.size() ? " and " : ", ") + alike[i];
                throw ActionError(ActionError::Kind::ambiguous,
                                  "no row of the Messages sidebar reads " +
                                      markReadInQuotes(conversation.name + ", " + prefix(*preview, 40)) + ", and " + shown +
                                      (alike.size() == 1 ? " begins with its name and may be another conversation's"
                                                         : " begin with its name and may be other conversations'") +
                                      ", so nothing on screen tells which row is this one's");
            }
            if (named > 0 && !previewKey.empty())
                throw ActionError(ActionError::Kind::ambiguous,
                                  std::to_string(conversation.namesakes.size() + 1) + " conversations are named " +
                                      conversation.name + ", and no row of the Messages sidebar reads " +
                                      markReadInQuotes(conversation.name + ", " + prefix(*preview, 40)) +
                                      ", so nothing on screen tells which row is this one's");
            std::string line = "mark_read: no sidebar row for " + listDescription(names) + " / preview " +
                               markReadInQuotes(prefix(previewKey, 20)) + "; " + std::to_string(rows.size()) +
                               " rows, first: ";
            for (std::size_t i = 0; i < rows.size() && i < 8; ++i)
                line += (i ? ", " : "") + markReadInQuotes(prefix(label(rows[i]), 50));
            line += "; actions on first: " +
                    listDescription(rows.empty() ? std::vector<std::string>{} : actionNames(rows.front()));
            MessagesLog::write(line);
            std::string listed;
            for (std::size_t i = 0; i < names.size(); ++i) listed += (i ? " or " : "") + markReadInQuotes(names[i]);
            throw ActionError(ActionError::Kind::targetNotVisible,
                              "no conversation in the visible part of the Messages sidebar shows this chat's "
                              "newest message or is named " +
                                  listed);
        }
        const std::optional<Element> row = candidates.front();
        // Its Mark as Read only where the row shows the name and the newest words.
        if (!previewKey.empty() && rowShowsNewest(label(*row), conversation)) {
            std::optional<std::string> mark;
            for (auto& n : actionNames(*row))
                if (containsIgnoringCase(n, "Mark as Read")) {
                    mark = n;
                    break;
                }
            if (mark) {
                if (!perform(*row, *mark))
                    throw ActionError(ActionError::Kind::failed, "pressing Mark as Read on the sidebar row");
                route = MarkReadRoute::sidebarAction;
                return;
            }
        }
        const std::string noProof = "Proving the chat without a sidebar preview match, for a message with no text";
        if (!resolved) throw ActionError(ActionError::Kind::unsupported, noProof);
        auto open = firstAction(*row, "Name:Open in New Window");
        if (!open)
            throw ActionError(ActionError::Kind::targetNotVisible,
                              "the sidebar row offers neither Mark as Read nor Open in New Window");
        // Only a window opened here needs the message told from others that
        // read the same, which reads the whole conversation.
        try {
            readForBubble(*resolved, targetGuid);
        } catch (const std::exception&) {
            throw ActionError(ActionError::Kind::unsupported, noProof);
        }
        std::set<std::uint64_t> before;
        for (Element w : windows(ctx.messagesApp)) before.insert(w.id);
        if (!perform(*row, *open))
            throw ActionError(ActionError::Kind::targetNotVisible, "couldn't open the conversation in its own window");
        if (opened) *opened = true;
        double deadline = now() + 6;
        std::optional<Element> fresh;
        while (now() < deadline && !fresh) {
            pause(0.3);
            for (Element w : windows(ctx.messagesApp))
                if (before.empty() || !before.count(w.id)) {
                    fresh = w;
                    break;
                }
        }
        if (!fresh) throw ActionError(ActionError::Kind::targetNotVisible, "opening the conversation produced no window");
        pause(1.0);
        std::optional<std::pair<Element, Element>> found;
        try {
            found = match(resolved->target, resolved->wanted, {*fresh}, ctx);
        } catch (...) {
            close(*fresh);
            throw;
        }
        if (!found) {
            close(*fresh);
            throw ActionError(ActionError::Kind::targetNotVisible,
                              "the opened window isn't the right conversation (its newest message isn't there)");
        }
        pause(1.5);
        route = MarkReadRoute::ownWindow;
        close(*fresh);
    });
    return route;
}

}  // namespace zov::computer::MessagesAX
