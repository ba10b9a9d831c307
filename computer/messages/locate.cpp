#include "computer/messages/ax.hpp"
#include "computer/messages/handles.hpp"
#include "platform/text/text.hpp"

#include <unicode/udat.h>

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

namespace {

// A date (seconds since 1970) as `format` writes it; empty where it can't.
// The caller holds the lock that guards `format`.
std::string formatted(UDateFormat* format, double date) {
    UChar buf[128];
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = udat_format(format, date * 1000.0, buf, 128, nullptr, &status);
    if (U_FAILURE(status) || n > 128) return "";
    return zov::text::fromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(buf), static_cast<std::size_t>(n)));
}

// A formatter opened on first use and kept for the process; a failed open
// is tried again next time. Dates are formatted under its lock, since a
// formatter may not be used by two threads at once.
class SharedFormat {
public:
    explicit SharedFormat(UDateFormat* (*open)()) : open_(open) {}
    std::string operator()(double date) {
        std::lock_guard guard(lock_);
        if (!format_) format_ = open_();
        return format_ ? formatted(format_, date) : "";
    }

private:
    UDateFormat* (*open_)();
    std::mutex lock_;
    UDateFormat* format_ = nullptr;
};

UDateFormat* opened(UDateFormat* format, UErrorCode status) { return U_FAILURE(status) ? nullptr : format; }

}  // namespace

std::string timeFormatter(double date) {
    static SharedFormat format([] {
        UErrorCode status = U_ZERO_ERROR;
        return opened(udat_open(UDAT_SHORT, UDAT_NONE, nullptr, nullptr, -1, nullptr, -1, &status), status);
    });
    return format(date);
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

bool showsStamp(const std::string& groupLabel, const std::string& stamp, const std::string& text) {
    const std::u32string label = zov::text::toUtf32(groupLabel), time = zov::text::toUtf32(stamp);
    if (time.empty()) return false;
    std::size_t from = 0;
    if (!text.empty())
        if (auto at = label.find(U", " + zov::text::toUtf32(text)); at != std::u32string::npos)
            from = at + 2 + zov::text::toUtf32(text).size();
    // Only spaces and invisible marks (of direction, say) may follow the time.
    std::size_t end = label.size();
    while (end > from && (zov::text::isWhitespace(label[end - 1]) ||
                          zov::text::category(label[end - 1]) == zov::text::Category::Format))
        --end;
    if (end < from + time.size()) return false;
    const std::size_t at = end - time.size();
    return label.compare(at, time.size(), time) == 0 && (at == 0 || !zov::text::isDigit(label[at - 1]));
}

int countRendered(const std::string& text, const std::string& stamp, Element root) {
    int n = 0;
    for (auto& r : renderedBubbles(root))
        if (r.groupLabel.rfind("Your ", 0) == 0 && normalize(r.text) == text && showsStamp(r.groupLabel, stamp, r.text))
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

// A name as a reader compares it: composed one way, without case, and with
// every apostrophe and every double quotation mark alike.
std::string foldName(const std::string& s) {
    std::string out;
    for (char32_t c : zov::text::toUtf32(zov::text::nfc(zov::text::foldCase(zov::text::trim(s))))) {
        switch (c) {
            case U'\u2018': case U'\u2019': case U'\u201B': case U'\u02BC': case U'\u2032': case U'`': case U'\u00B4':
                c = U'\'';
                break;
            case U'\u201C': case U'\u201D': case U'\u201E': case U'\u201F': case U'\u2033': c = U'"'; break;
            default: break;
        }
        out += zov::text::fromCodePoint(c);
    }
    return out;
}

// The sender part of an incoming bubble's group label, "sender, text, time":
// all before the text the label repeats, or, when it does not, before the
// time. The name itself may hold commas.
std::string senderPart(const std::string& groupLabel, const std::string& text) {
    if (!text.empty())
        if (auto at = groupLabel.find(", " + text); at != std::string::npos) return groupLabel.substr(0, at);
    auto at = groupLabel.rfind(", ");
    return at == std::string::npos ? groupLabel : groupLabel.substr(0, at);
}

struct Matched {
    std::optional<std::pair<Element, Element>> pair;
    std::optional<ActionError> refusal;  // one bubble fits, but its label names someone else
    Rendered fit;                        // the bubble that fits
    std::string stamp;
};

// Whether the folded sender part `who` of a label names this sender.
bool names(const std::string& who, const std::optional<std::string>& senderName,
           const std::optional<std::string>& senderHandle) {
    if (senderName) {
        const std::string name = foldName(*senderName);
        if (who == name || who == firstPiece(name, ' ').value_or(name)) return true;
    } else if (who.rfind("maybe:", 0) == 0) {
        // Someone the address book doesn't know, named as they named themselves.
        return true;
    }
    if (!senderHandle) return false;
    if (who == foldName(*senderHandle)) return true;
    const Handles::Handle handle(*senderHandle), written(who);
    return !handle.isAddress() && !written.isAddress() && !written.numerals().empty() && handle.same(written);
}

// What a bubble next to the one found tells of a message's neighbour on
// that side: nothing, that it is that neighbour, or that it can't be.
enum class Tells { nothing, fits, contradicts };

// Everything a bubble shows of a message tells, not its words alone: its
// side, the sender its label names, the whole time on its label, and its
// words where they are known. A message without words is told from a bubble
// with words only where the window draws attachments without words
// (`wordlessShown`).
Tells side(const std::optional<Rendered>& shown, const std::optional<Shown>& expected, bool wordlessShown) {
    if (!shown) return Tells::nothing;
    if (!expected) return Tells::contradicts;  // the message ends its conversation on that side
    if (!expected->text && shown->groupLabel.empty()) return Tells::nothing;  // no label to read
    const bool yours = shown->groupLabel.rfind("Your ", 0) == 0;
    if (yours != expected->isOutbound) return Tells::contradicts;
    if (!yours && expected->handle) {
        const std::string who = foldName(senderPart(shown->groupLabel, shown->text));
        bool named = expected->names.empty() && names(who, std::nullopt, expected->handle);
        for (const auto& n : expected->names) named = named || names(who, n, expected->handle);
        if (!named) return Tells::contradicts;
    }
    if (expected->sentAt && !showsStamp(shown->groupLabel, timeFormatter(*expected->sentAt), shown->text))
        return Tells::contradicts;
    const std::string words = normalize(shown->text);
    if (expected->text) return words == *expected->text ? Tells::fits : Tells::contradicts;
    if (expected->wordless && wordlessShown && !words.empty()) return Tells::contradicts;
    return Tells::nothing;
}

struct OnScreen {
    Element element, window;
    Rendered bubble;
    std::optional<Rendered> before, after;  // the bubbles next to it in its window
    bool wordlessShown = false;             // its window draws a bubble without words
    bool rules(const Around& around) const {
        return side(before, around.before, wordlessShown) == Tells::contradicts ||
               side(after, around.after, wordlessShown) == Tells::contradicts;
    }
};

// The day a message was sent, in the user's time zone.
std::string dayOf(double date) {
    static SharedFormat format([] {
        UErrorCode status = U_ZERO_ERROR;
        const std::u16string pattern = u"yyyy-MM-dd";
        return opened(udat_open(UDAT_PATTERN, UDAT_PATTERN, "en_US_POSIX", nullptr, -1,
                                reinterpret_cast<const UChar*>(pattern.data()), static_cast<int32_t>(pattern.size()), &status),
                      status);
    });
    return format(date);
}

// A message's clock time with seconds, in the user's locale and time zone.
std::string clockWithSeconds(double date) {
    static SharedFormat format([] {
        UErrorCode status = U_ZERO_ERROR;
        return opened(udat_open(UDAT_MEDIUM, UDAT_NONE, nullptr, nullptr, -1, nullptr, -1, &status), status);
    });
    return format(date);
}

// The days the messages were sent, the first being the target's: a day that
// comes twice (the hour repeated when clocks go back) gives each its time
// with seconds, or says how often that day when those match too.
std::string namedDays(const std::vector<double>& dates) {
    std::vector<std::string> days;
    for (double d : dates) days.push_back(dayOf(d));
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < dates.size(); ++i) {
        const bool again = std::count(days.begin(), days.end(), days[i]) > 1;
        keys.push_back(again ? days[i] + " at " + clockWithSeconds(dates[i]) : days[i]);
    }
    std::vector<std::string> parts;
    std::set<std::string> said;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (!said.insert(keys[i]).second) continue;
        const auto times = std::count(keys.begin(), keys.end(), keys[i]);
        std::string part = times > 1 ? days[i] : keys[i];
        if (times == 1) {
            if (i == 0) part += " (this one)";
        } else if (i == 0) {
            part += times == 2 ? " (this one, and once more that day)"
                               : " (this one, and " + std::to_string(times - 1) + " more times that day)";
        } else {
            part += times == 2 ? " (twice that day)" : " (" + std::to_string(times) + " times that day)";
        }
        parts.push_back(part);
    }
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i)
        out += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return out;
}

// Another day's messages that read as the target does at its clock time and
// that the bubble's label could stand for too.
std::vector<const SameReading*> otherDays(const MessageTarget& target, const Rendered& bubble) {
    std::vector<const SameReading*> out;
    const std::string who = target.isOutbound ? std::string() : foldName(senderPart(bubble.groupLabel, bubble.text));
    for (const auto& o : target.sameReadings) {
        if (!o.otherDay) continue;
        bool alike = target.isOutbound;
        if (!alike) {
            if (o.names.empty()) alike = names(who, std::nullopt, o.handle);
            for (const auto& n : o.names) alike = alike || names(who, n, o.handle);
        }
        if (alike) out.push_back(&o);
    }
    return out;
}

Matched matchIn(const MessageTarget& target, const std::string& wanted, const std::vector<Element>& windows) {
    std::string stamp = timeFormatter(target.sentAt);
    std::vector<OnScreen> found;
    for (Element w : windows) {
        auto bubbles = renderedBubbles(w);
        const bool wordless = std::any_of(bubbles.begin(), bubbles.end(),
                                          [](const Rendered& r) { return normalize(r.text).empty(); });
        for (std::size_t i = 0; i < bubbles.size(); ++i) {
            const auto& r = bubbles[i];
            bool yours = r.groupLabel.rfind("Your ", 0) == 0;
            if (normalize(r.text) == wanted && yours == target.isOutbound && showsStamp(r.groupLabel, stamp, r.text)) {
                OnScreen o{r.element, w, r, std::nullopt, std::nullopt, wordless};
                if (i > 0) o.before = bubbles[i - 1];
                if (i + 1 < bubbles.size()) o.after = bubbles[i + 1];
                found.push_back(std::move(o));
            }
        }
    }
    const std::string read = "a message on screen reads " + locateInQuotes(prefix(target.text, 40)) + " at " + stamp;
    // Another day's message of the same words at the same clock time looks
    // the same: the bubbles around each bubble tell which one it is, against
    // the conversation's order of messages.
    bool days = std::any_of(found.begin(), found.end(), [&](const OnScreen& o) { return !otherDays(target, o.bubble).empty(); });
    if (days) {
        std::vector<OnScreen> left, told;
        for (auto& o : found) {
            if (o.rules(target.around)) continue;  // another message's bubble
            auto others = otherDays(target, o.bubble);
            if (std::all_of(others.begin(), others.end(), [&](const SameReading* r) { return o.rules(r->around); }))
                told.push_back(o);
            left.push_back(o);
        }
        if (left.size() == 1 && told.empty()) {
            auto others = otherDays(target, left.front().bubble);
            std::vector<double> dates{target.sentAt};
            for (const auto* o : others) dates.push_back(o->sentAt);
            const std::string when = namedDays(dates);
            throw ActionError(ActionError::Kind::ambiguous,
                              read + ", but " + std::to_string(others.size() + 1) +
                                  " messages of that conversation read so at that time, sent on " + when +
                                  ", and nothing on screen tells which day's it is");
        }
        found = std::move(left);
    }
    if (found.size() >= 2)
        throw ActionError(ActionError::Kind::ambiguous, std::to_string(found.size()) + " messages on screen read " +
                                                            locateInQuotes(prefix(target.text, 40)) + " at " + stamp);
    if (found.empty()) return {};
    const Rendered& fit = found.front().bubble;
    std::pair<Element, Element> pair{found.front().element, found.front().window};
    // Text, direction and minute alone would take another person's words for
    // the target's when only theirs is on screen, in any window.
    if (!target.isOutbound && !namesSender(fit.groupLabel, fit.text, target)) {
        const std::string sender = senderPart(fit.groupLabel, fit.text);
        std::string why = names(foldName(sender), target.senderName, target.senderHandle)
                              ? locateInQuotes(sender) + " could be more than one person in that conversation"
                              : "its label doesn't name " +
                                    target.senderName.value_or(target.senderHandle.value_or("who sent it"));
        return {std::nullopt, ActionError(ActionError::Kind::ambiguous, read + ", but " + why), fit, stamp};
    }
    return {pair, std::nullopt, fit, stamp};
}

// A bubble that another message of its conversation could be as well: the
// same words in the same minute, from the user too, or from someone its
// label can name (the same handle, another of the sender's handles, a handle
// on another card as well). No window tells which one it is.
std::optional<ActionError> sameReading(const MessageTarget& target, const Matched& m) {
    const auto& others = target.sameReadings;
    std::size_t alike = 0;
    if (target.isOutbound) {
        alike = std::count_if(others.begin(), others.end(), [](const SameReading& o) { return !o.otherDay; });
    } else {
        const std::string who = foldName(senderPart(m.fit.groupLabel, m.fit.text));
        alike = std::count_if(others.begin(), others.end(), [&](const SameReading& o) {
            if (o.otherDay) return false;
            if (o.names.empty()) return names(who, std::nullopt, o.handle);
            return std::any_of(o.names.begin(), o.names.end(),
                               [&](const std::string& n) { return names(who, n, o.handle); });
        });
    }
    if (alike == 0) return std::nullopt;
    const std::string read = "a message on screen reads " + locateInQuotes(prefix(target.text, 40)) + " at " + m.stamp;
    const std::string count = std::to_string(alike + 1);
    return ActionError(ActionError::Kind::ambiguous,
                       target.isOutbound
                           ? read + ", but you sent " + count + " messages that read so then in that conversation"
                           : read + ", but " + count + " messages of that conversation read so then, each from someone " +
                                 locateInQuotes(senderPart(m.fit.groupLabel, m.fit.text)) + " can stand for");
}

// The one bubble that is the target's alone; the refusal of a label that
// names someone else is kept for the caller.
Matched matchAlone(const MessageTarget& target, const std::string& wanted, const std::vector<Element>& windows) {
    auto m = matchIn(target, wanted, windows);
    if (m.pair)
        if (auto refusal = sameReading(target, m)) throw *refusal;
    return m;
}

}  // namespace

bool namesSender(const std::string& groupLabel, const std::string& text, const MessageTarget& target) {
    const std::string who = foldName(senderPart(groupLabel, text));
    if (who.empty() || !names(who, target.senderName, target.senderHandle)) return false;
    // A first name, a "Maybe:" name or a national number can fit someone else
    // of the same conversation as well.
    return std::none_of(target.otherSenders.begin(), target.otherSenders.end(),
                        [&](const PossibleSender& s) { return names(who, s.name, s.handle); });
}

std::optional<std::pair<Element, Element>> match(const MessageTarget& target, const std::string& wanted,
                                                 const std::vector<Element>& windows, const Context&) {
    auto m = matchIn(target, wanted, windows);
    if (m.refusal) throw *m.refusal;
    return m.pair;
}

void confirmFound(const Resolved& resolved, const Found& found) {
    auto m = matchAlone(resolved.target, resolved.wanted, {found.bubbleWindow});
    if (m.refusal) throw *m.refusal;
    if (!m.pair || m.pair->first.id != found.bubbleElement.id)
        throw ActionError(ActionError::Kind::ambiguous,
                          "the bubble found for " + locateInQuotes(prefix(resolved.target.text, 40)) +
                              " no longer shows as that message alone");
}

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
    // The conversation's rows in the sidebar of the first window.
    std::vector<Element> rows;
    if (!wins.empty())
        if (auto sidebar = namedGroup("Conversations", wins.front()))
            for (Element c : children(*sidebar)) {
                auto names = actionNames(c);
                bool press = std::find(names.begin(), names.end(), "AXPress") != names.end();
                std::string l = label(c);
                if (press && (l == name || l.rfind(name + ",", 0) == 0)) rows.push_back(c);
            }
    // Another conversation whose name begins with this one's ("Ada" and "Ada,
    // Bob"), or one of the same name (a group named after a person, one
    // person's phone and e-mail conversations): the row showing this
    // conversation's newest message is its row, when no namesake's newest
    // message reads the same.
    const auto& namesakes = resolved.namesakes;
    auto textOf = [](const RowPreview& p) { return p.text ? normalize(*p.text) : std::string(); };
    auto showsText = [](const std::string& l, const std::string& shown) {
        return l == shown || l.rfind(shown + ",", 0) == 0;
    };
    const std::string preview = textOf(resolved.target.conversationPreview);
    std::vector<Element> previewed;
    bool previewTells = false;
    if (!preview.empty()) {
        previewTells = std::none_of(namesakes.begin(), namesakes.end(),
                                    [&](const Namesake& n) { return textOf(n.preview) == preview; });
        const std::string shown = normalize(name + ", " + preview);
        for (Element r : rows)
            if (showsText(normalize(label(r)), shown)) previewed.push_back(r);
    } else if (resolved.target.conversationPreview.attachment) {
        // An attachment: its row is the one left once every namesake's row is
        // seen by its text, and the rows of longer names are set aside.
        std::vector<bool> seen(namesakes.size(), false);
        for (Element r : rows) {
            const std::string l = normalize(label(r));
            bool other = false;
            for (std::size_t i = 0; i < namesakes.size(); ++i)
                if (std::string t = textOf(namesakes[i].preview); !t.empty() && showsText(l, normalize(name + ", " + t)))
                    seen[i] = other = true;
            for (const auto& longer : resolved.longer) other |= showsText(l, normalize(longer));
            if (!other) previewed.push_back(r);
        }
        previewTells = std::all_of(seen.begin(), seen.end(), [](bool b) { return b; });
    }
    bool titled = false;
    for (std::size_t i = 1; i < wins.size(); ++i) titled |= label(wins[i]) == name;
    if (!namesakes.empty() && !previewTells && (!rows.empty() || titled)) {
        std::string choices = resolved.chatGuid;
        for (std::size_t i = 0; i < namesakes.size(); ++i)
            choices += (i + 1 == namesakes.size() ? " and " : ", ") + namesakes[i].chatGuid;
        throw ActionError(ActionError::Kind::ambiguous,
                          std::to_string(namesakes.size() + 1) + " conversations are named " + name + " (" + choices +
                              ") and nothing on screen tells which is which");
    }
    if ((rows.size() >= 2 || !namesakes.empty()) && previewTells)
        if (previewed.size() == 1 || !namesakes.empty()) rows = previewed;
    if (rows.size() >= 2)
        throw ActionError(ActionError::Kind::ambiguous,
                          std::to_string(rows.size()) + " conversations in the sidebar match " + name);
    // Only a window that shows the conversation is searched: the first when its
    // sidebar has the conversation selected, another when it bears a name no
    // other conversation has.
    std::vector<Element> showing;
    for (std::size_t i = 0; i < wins.size(); ++i) {
        bool shows = i == 0 ? !rows.empty() && desk::copyBool(*desk::shared(), rows.front(), "AXSelected").value_or(false)
                            : namesakes.empty() && label(wins[i]) == name;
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
