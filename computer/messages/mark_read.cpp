#include "computer/messages/ax.hpp"
#include "computer/messages/database.hpp"
#include "platform/text/text.hpp"

#include <algorithm>
#include <set>

namespace zov::computer::MessagesAX {

namespace {

std::string markReadInQuotes(const std::string& s) { return "\"" + s + "\""; }

bool matchesName(const std::string& L, const std::vector<std::string>& names) {
    for (const auto& N : names) {
        if (N.empty()) continue;
        std::string F = firstPiece(N, ' ').value_or(N);
        if (L == N || L.rfind(N + ",", 0) == 0 || L == F || L.rfind(F + ",", 0) == 0) return true;
    }
    return false;
}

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
        resolved = resolve(targetGuid, chatGuid);
    } catch (const std::exception&) {
    }
    std::string previewKey = preview ? prefix(normalize(*preview), 24) : std::string();
    MarkReadRoute route = MarkReadRoute::sidebarAction;
    run([&](const Context& ctx) {
        auto wins = windows(ctx.messagesApp);
        if (wins.empty()) throw ActionError(ActionError::Kind::targetNotVisible, "the Messages sidebar isn't on screen");
        auto sidebar = namedGroup("Conversations", wins.front());
        if (!sidebar) throw ActionError(ActionError::Kind::targetNotVisible, "the Messages sidebar isn't on screen");
        std::vector<Element> rows;
        for (Element c : children(*sidebar)) {
            auto a = actionNames(c);
            if (std::find(a.begin(), a.end(), "AXPress") != a.end()) rows.push_back(c);
        }
        auto byName = [&](const std::vector<Element>& from) {
            std::vector<Element> out;
            for (Element r : from)
                if (matchesName(label(r), names)) out.push_back(r);
            return out;
        };
        std::optional<Element> row;
        if (zov::text::graphemeCount(previewKey) > 3) {
            std::vector<Element> byPreview;
            for (Element r : rows)
                if (normalize(label(r)).find(previewKey) != std::string::npos) byPreview.push_back(r);
            if (byPreview.size() == 1) {
                row = byPreview.front();
            } else if (byPreview.size() >= 2) {
                auto named = byName(byPreview);
                if (named.size() != 1)
                    throw ActionError(ActionError::Kind::ambiguous,
                                      std::to_string(byPreview.size()) +
                                          " sidebar conversations end with the same message");
                row = named.front();
            }
        }
        if (!row) {
            auto named = byName(rows);
            if (named.size() >= 2) {
                std::string joined;
                for (std::size_t i = 0; i < names.size(); ++i) joined += (i ? " / " : "") + names[i];
                throw ActionError(ActionError::Kind::ambiguous,
                                  std::to_string(named.size()) + " conversations in the sidebar match " + joined);
            }
            if (named.empty()) {
                std::string line = "mark_read: no sidebar row for " + listDescription(names) + " / preview " +
                                   markReadInQuotes(prefix(previewKey, 20)) + "; " + std::to_string(rows.size()) +
                                   " rows, first: ";
                for (std::size_t i = 0; i < rows.size() && i < 8; ++i)
                    line += (i ? ", " : "") + markReadInQuotes(prefix(label(rows[i]), 50));
                line += "; actions on first: " + listDescription(rows.empty() ? std::vector<std::string>{}
                                                                               : actionNames(rows.front()));
                MessagesLog::write(line);
                std::string listed;
                for (std::size_t i = 0; i < names.size(); ++i) listed += (i ? " or " : "") + markReadInQuotes(names[i]);
                throw ActionError(ActionError::Kind::targetNotVisible,
                                  "no conversation in the visible part of the Messages sidebar shows this chat's "
                                  "newest message or is named " +
                                      listed);
            }
            row = named.front();
        }
        if (!previewKey.empty() && normalize(label(*row)).find(previewKey) != std::string::npos) {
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
        if (!resolved)
            throw ActionError(ActionError::Kind::unsupported,
                              "Proving the chat without a sidebar preview match, for a message with no text");
        auto open = firstAction(*row, "Name:Open in New Window");
        if (!open)
            throw ActionError(ActionError::Kind::targetNotVisible,
                              "the sidebar row offers neither Mark as Read nor Open in New Window");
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
