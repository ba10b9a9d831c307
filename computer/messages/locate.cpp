#include "computer/messages/ax.hpp"
#include "platform/text/text.hpp"

#include <unicode/udat.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <mutex>
#include <set>

namespace zov::computer::MessagesAX {

namespace desk = platform::desktop;

namespace {

std::string locateInQuotes(const std::string& s) { return "\"" + s + "\""; }

// Pre-order walk with a visit budget and a deepest level.
void walk(Element e, int level, int maxLevel, int& budget, const std::function<bool(Element)>& visit) {
    if (budget < 1 || level > maxLevel) return;
    --budget;
    if (!visit(e)) return;
    for (Element c : children(e)) walk(c, level + 1, maxLevel, budget, visit);
}

}  // namespace

std::string timeFormatter(double date) {
    static std::mutex lock;
    static UDateFormat* format = nullptr;
    std::lock_guard guard(lock);
    if (!format) {
        UErrorCode status = U_ZERO_ERROR;
        format = udat_open(UDAT_SHORT, UDAT_NONE, nullptr, nullptr, -1, nullptr, -1, &status);
        if (U_FAILURE(status)) format = nullptr;
        if (!format) return "";
    }
    UChar buf[128];
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = udat_format(format, date * 1000.0, buf, 128, nullptr, &status);
    if (U_FAILURE(status)) return "";
    char out[512];
    int32_t len = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(out, sizeof out, &len, buf, n, &status);
    if (U_FAILURE(status)) return "";
    return std::string(out, static_cast<std::size_t>(len));
}

std::vector<Rendered> renderedBubbles(Element root) {
    auto d = desk::shared();
    std::vector<Rendered> out;
    int budget = 8000;
    walk(root, 0, 23, budget, [&](Element e) {
        auto names = actionNames(e);
        bool reply = false, press = false;
        for (auto& n : names) {
            reply |= n.rfind("Name:Reply", 0) == 0;
            press |= n == "AXPress";
        }
        if (reply && press) {
            std::string group;
            Element at = e;
            for (int i = 0; i < 4; ++i) {
                auto parent = desk::copyElement(*d, at, "AXParent");
                if (!parent || !*parent) break;
                std::string l = label(*parent);
                if (l.find(',') != std::string::npos) {
                    group = l;
                    break;
                }
                at = *parent;
            }
            out.push_back({e, label(e), group});
        }
        return true;
    });
    return out;
}

int countRendered(const std::string& text, const std::string& stamp, Element root) {
    int n = 0;
    for (auto& r : renderedBubbles(root))
        if (r.groupLabel.rfind("Your ", 0) == 0 && normalize(r.text) == text &&
            r.groupLabel.find(stamp) != std::string::npos)
            ++n;
    return n;
}

std::optional<Element> namedGroup(const std::string& name, Element root) {
    std::optional<Element> found;
    int budget = 8000;
    walk(root, 0, 21, budget, [&](Element e) {
        if (found) return false;
        if (role(e) == "AXGroup" && label(e) == name) {
            found = e;
            return false;
        }
        return true;
    });
    return found;
}

namespace {

// Whether one of the label's comma-separated pieces is one of the names.
bool namesSender(const std::string& groupLabel, const std::vector<std::string>& names) {
    for (std::size_t start = 0; start <= groupLabel.size();) {
        std::size_t comma = std::min(groupLabel.find(',', start), groupLabel.size());
        std::string piece = zov::text::trim(groupLabel.substr(start, comma - start));
        for (const auto& n : names)
            if (!n.empty() && piece == n) return true;
        start = comma + 1;
    }
    return false;
}

}  // namespace

std::optional<std::pair<Element, Element>> match(const MessageTarget& target, const std::string& wanted,
                                                 const std::vector<Element>& windows, const Context&,
                                                 bool conversationShown) {
    std::string stamp = timeFormatter(target.sentAt);
    std::vector<std::pair<Element, Element>> pairs;
    std::string groupLabel;
    for (Element w : windows)
        for (auto& r : renderedBubbles(w)) {
            bool yours = r.groupLabel.rfind("Your ", 0) == 0;
            if (normalize(r.text) == wanted && yours == target.isOutbound &&
                r.groupLabel.find(stamp) != std::string::npos) {
                pairs.emplace_back(r.element, w);
                groupLabel = r.groupLabel;
            }
        }
    if (pairs.size() >= 2)
        throw ActionError(ActionError::Kind::ambiguous, std::to_string(pairs.size()) + " messages on screen read " +
                                                            locateInQuotes(prefix(target.text, 40)) + " at " + stamp);
    if (pairs.empty()) return std::nullopt;
    // Text, direction and minute alone would take another person's words for
    // the target's when only theirs is on screen.
    if (!target.isOutbound && !conversationShown && !namesSender(groupLabel, target.senderNames))
        throw ActionError(ActionError::Kind::ambiguous,
                          "a message on screen reads " + locateInQuotes(prefix(target.text, 40)) + " at " + stamp +
                              ", but its label doesn't name " +
                              (target.senderNames.empty() ? std::string("who sent it") : target.senderNames.front()));
    return pairs.front();
}

Found locate(const Resolved& resolved, const Context& ctx) {
    auto wins = windows(ctx.messagesApp);
    if (auto pair = match(resolved.target, resolved.wanted, wins, ctx)) return Found{pair->first, pair->second, {}};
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
    std::optional<std::string> open;
    Element row;
    if (!wins.empty())
        if (auto sidebar = namedGroup("Conversations", wins.front()))
            for (Element c : children(*sidebar)) {
                auto names = actionNames(c);
                bool press = std::find(names.begin(), names.end(), "AXPress") != names.end();
                std::string l = label(c);
                if (press && (l == name || l.rfind(name + ",", 0) == 0)) {
                    row = c;
                    open = firstAction(c, "Name:Open in New Window");
                    break;
                }
            }
    if (!open)
        throw ActionError(ActionError::Kind::targetNotVisible,
                          locateInQuotes(name) + " isn't in the visible part of the Messages sidebar, so that conversation "
                                         "can't be opened without disturbing what's on screen");
    std::set<std::uint64_t> before;
    for (Element w : windows(ctx.messagesApp)) before.insert(w.id);
    if (!perform(row, *open))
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
            pair = match(resolved.target, resolved.wanted, {*fresh}, ctx, true);
        } catch (...) {
            close(*fresh);
            throw;
        }
        if (pair) return Found{pair->first, *fresh, *fresh};
        close(*fresh);
        throw ActionError(ActionError::Kind::targetNotVisible,
                          text40 + " isn't among the messages Messages renders in " + locateInQuotes(name) +
                              " \u2014 it may be too far back in the history to be on screen");
    }
    throw ActionError(ActionError::Kind::targetNotVisible,
                      "opening " + locateInQuotes(name) + " in its own window produced nothing");
}

}  // namespace zov::computer::MessagesAX
