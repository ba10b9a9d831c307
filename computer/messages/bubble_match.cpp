// Finding a message's bubble in a window: what each bubble shows, who its
// label names, and the bubbles around it where another message reads the same.
#include "computer/messages/bubble_match.hpp"
#include "computer/messages/handles.hpp"
#include "platform/text/text.hpp"

#include <algorithm>
#include <set>

namespace zov::computer::MessagesAX {

namespace desk = platform::desktop;

namespace {

std::string bubbleInQuotes(const std::string& s) { return "\"" + s + "\""; }

// Pre-order walk with a visit budget and a deepest level.
void walk(Element e, int level, int maxLevel, int& budget, const std::function<bool(Element)>& visit) {
    if (budget < 1 || level > maxLevel) return;
    --budget;
    if (!visit(e)) return;
    for (Element c : children(e)) walk(c, level + 1, maxLevel, budget, visit);
}

}  // namespace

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

int countRendered(const std::string& text, const std::vector<std::string>& stamps, Element root) {
    int n = 0;
    for (auto& r : renderedBubbles(root))
        if (r.groupLabel.rfind("Your ", 0) == 0 && normalize(r.text) == text && showsTime(r.groupLabel, stamps, r.text))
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

// An incoming bubble's group label reads "sender, what it holds, words,
// time", any piece but the sender possibly missing: a photo's label may name
// what it holds ("Image", or the locale's word) in place of words, and
// show no time. The sender part lies before the words the label repeats,
// else before its last time, else anywhere in the label; since a name may
// hold commas and what the bubble holds may follow it, each run of whole
// pieces from the label's start up to there may be the sender. Longest first.
std::vector<std::string> senderParts(const std::string& groupLabel, const std::string& text) {
    std::vector<std::string> all = labelPieces(groupLabel);
    std::size_t n = all.size();
    const std::size_t at = text.empty() ? std::string::npos : groupLabel.find(", " + text);
    if (at != std::string::npos) {
        n = labelPieces(groupLabel.substr(0, at)).size();
    } else {
        for (std::size_t i = all.size(); i-- > 1;)
            if (readsAsTime(all[i])) {
                n = i;
                break;
            }
    }
    std::vector<std::string> out;
    for (std::size_t k = n; k >= 1; --k) {
        std::string s;
        for (std::size_t i = 0; i < k; ++i) s += (i ? ", " : "") + all[i];
        out.push_back(std::move(s));
    }
    return out;
}

// The time a group label shows after its words, when it shows one: the last
// piece there that reads whole as a time.
std::optional<std::string> shownTime(const std::string& groupLabel, const std::string& text) {
    std::string after = groupLabel;
    if (!text.empty())
        if (auto at = groupLabel.find(", " + text); at != std::string::npos) after = groupLabel.substr(at + 2 + text.size());
    auto all = labelPieces(after);
    for (std::size_t i = all.size(); i-- > 1;)
        if (readsAsTime(all[i])) return all[i];
    return std::nullopt;
}


// Whether the folded sender part `who` of a label names this sender.
bool names(const std::string& who, const std::optional<std::string>& senderName,
           const std::optional<std::string>& senderHandle, const std::vector<std::string>& forms = {}) {
    if (senderName) {
        const std::string name = foldName(*senderName);
        if (who == name || who == firstPiece(name, ' ').value_or(name)) return true;
    } else if (who.rfind("maybe:", 0) == 0) {
        // Someone the address book doesn't know, named as they named themselves.
        return true;
    }
    return namesPerson(who, {forms, senderHandle});
}

// The sender part of a label that names someone with this handle, by any
// of their card names; empty when none does.
std::string naming(const Rendered& bubble, const std::optional<std::string>& handle,
                   const std::vector<std::string>& cardNames) {
    for (const auto& part : senderParts(bubble.groupLabel, bubble.text)) {
        const std::string who = foldName(part);
        if (who.empty()) continue;
        if (cardNames.empty() && names(who, std::nullopt, handle)) return part;
        for (const auto& n : cardNames)
            if (names(who, n, handle)) return part;
    }
    return {};
}

// What a bubble next to the one found tells of a message's neighbour on
// that side: nothing, that it is that neighbour, or that it can't be.
enum class Tells { nothing, fits, contradicts };

// Everything a bubble shows of a message tells, not its words alone: its
// side, the sender its label names, the time its label shows (a label
// without one tells nothing by time), and its words where they are known. A
// message without words is told from a bubble with words only where the
// window draws attachments without words (`wordlessShown`).
Tells side(const Rendered& shown, const Shown& expected, bool wordlessShown) {
    if (!expected.text && shown.groupLabel.empty()) return Tells::nothing;  // no label to read
    const bool yours = shown.groupLabel.rfind("Your ", 0) == 0;
    if (yours != expected.isOutbound) return Tells::contradicts;
    if (!yours && expected.handle && naming(shown, expected.handle, expected.names).empty()) return Tells::contradicts;
    if (expected.sentAt) {
        const auto stamps = timesOf(*expected.sentAt);
        if (!showsTime(shown.groupLabel, stamps, shown.text))
            if (auto time = shownTime(shown.groupLabel, shown.text);
                time && std::find(stamps.begin(), stamps.end(), *time) == stamps.end())
                return Tells::contradicts;
    }
    const std::string words = normalize(shown.text);
    if (expected.text) return words == *expected.text ? Tells::fits : Tells::contradicts;
    if (expected.wordless && wordlessShown && !words.empty()) return Tells::contradicts;
    return Tells::nothing;
}

// The bubble next to the one found, against a message's neighbours on that
// side, nearest first: a window may draw a message without words as no
// bubble, so the bubble may be the next one as well. It rules the message
// out only when it can be none of them (or where the conversation ends
// before it).
Tells side(const std::optional<Rendered>& shown, const std::vector<Shown>& nearest, bool ends, bool wordlessShown) {
    if (!shown) return Tells::nothing;
    for (const auto& expected : nearest) {
        const Tells t = side(*shown, expected, wordlessShown);
        if (t != Tells::contradicts || !expected.wordless) return t;
    }
    return ends ? Tells::contradicts : Tells::nothing;
}

struct OnScreen {
    Element element, window;
    Rendered bubble;
    std::optional<Rendered> before, after;  // the bubbles next to it in its window
    bool wordlessShown = false;             // its window draws a bubble without words
    // A message is another's bubble only where the bubbles around this one
    // can be its neighbours in none of the transcripts it may be drawn in.
    bool rules(const std::vector<Around>& arounds) const {
        return !arounds.empty() && std::all_of(arounds.begin(), arounds.end(), [&](const Around& around) {
            return side(before, around.before, around.beforeEnds, wordlessShown) == Tells::contradicts ||
                   side(after, around.after, around.afterEnds, wordlessShown) == Tells::contradicts;
        });
    }
};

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

// Whether the user's own bubble names another service than `service` (its
// label begins "Your iMessage" or "Your SMS"): one person's conversations
// drawn as one transcript tell their messages apart so.
bool otherService(const Rendered& bubble, const std::string& service) {
    if (service.empty() || bubble.groupLabel.rfind("Your ", 0) != 0) return false;
    const std::string named = zov::text::toUpper(labelPieces(bubble.groupLabel).front().substr(5));
    auto text = [](const std::string& s) { return s == "SMS" || s == "RCS"; };
    const std::string stored = zov::text::toUpper(service);
    if (named == "IMESSAGE") return text(stored);
    if (text(named)) return stored == "IMESSAGE";
    return false;
}

// The messages that read as the target does at its clock time and that the
// bubble's label could stand for too: another day's, and, with
// `sameMinute`, those of its own minute.
std::vector<const SameReading*> alike(const MessageTarget& target, const Rendered& bubble, bool sameMinute) {
    std::vector<const SameReading*> out;
    for (const auto& o : target.sameReadings)
        if ((o.otherDay || sameMinute) && (target.isOutbound || !naming(bubble, o.handle, o.names).empty()) &&
            !otherService(bubble, o.service))
            out.push_back(&o);
    return out;
}

// The sender part of a label as it names the target's sender, or its first
// reading when it names no one.
std::string senderShown(const Rendered& bubble, const MessageTarget& target) {
    const auto parts = senderParts(bubble.groupLabel, bubble.text);
    for (const auto& part : parts)
        if (names(foldName(part), target.senderName, target.senderHandle, target.senderForms)) return part;
    return parts.front();
}

// Bubbles of the same words, side and minute in one window stand in the
// order of their messages: where the window shows as many of them as there
// are messages of that minute its labels stand for, and no other day's
// message reads so, the target's bubble is the one at its place.
std::optional<std::size_t> byOrder(const MessageTarget& target, const std::vector<OnScreen>& found) {
    if (found.size() < 2) return std::nullopt;
    const auto group = alike(target, found.front().bubble, true);
    for (const auto& o : found) {
        if (o.window.id != found.front().window.id || alike(target, o.bubble, true) != group) return std::nullopt;
    }
    if (group.size() + 1 != found.size()) return std::nullopt;
    std::size_t k = 0;
    for (const auto* o : group) {
        if (o->otherDay) return std::nullopt;
        k += o->place < target.place;
    }
    return k;
}

Matched matchIn(const MessageTarget& target, const std::string& wanted, const std::vector<Element>& windows,
                bool sameMinute) {
    std::string stamp = timeFormatter(target.sentAt);
    const auto stamps = timesOf(target.sentAt);
    std::vector<OnScreen> found;
    for (Element w : windows) {
        auto bubbles = renderedBubbles(w);
        const bool wordless = std::any_of(bubbles.begin(), bubbles.end(),
                                          [](const Rendered& r) { return normalize(r.text).empty(); });
        for (std::size_t i = 0; i < bubbles.size(); ++i) {
            const auto& r = bubbles[i];
            bool yours = r.groupLabel.rfind("Your ", 0) == 0;
            if (normalize(r.text) == wanted && yours == target.isOutbound && showsTime(r.groupLabel, stamps, r.text) &&
                !otherService(r, target.service)) {
                OnScreen o{r.element, w, r, std::nullopt, std::nullopt, wordless};
                if (i > 0) o.before = bubbles[i - 1];
                if (i + 1 < bubbles.size()) o.after = bubbles[i + 1];
                found.push_back(std::move(o));
            }
        }
    }
    const std::string read = "a message on screen reads " + bubbleInQuotes(prefix(target.text, 40)) + " at " + stamp;
    // Another message of the same words at the same clock time looks the
    // same: the bubbles around each bubble tell which one it is, against the
    // conversation's order of messages as a window draws them.
    bool twins = std::any_of(found.begin(), found.end(),
                             [&](const OnScreen& o) { return !alike(target, o.bubble, sameMinute).empty(); });
    if (twins) {
        std::vector<OnScreen> left, told;
        for (auto& o : found) {
            if (o.rules(target.around)) continue;  // another message's bubble
            auto others = alike(target, o.bubble, sameMinute);
            if (std::all_of(others.begin(), others.end(), [&](const SameReading* r) { return o.rules(r->around); }))
                told.push_back(o);
            left.push_back(o);
        }
        auto at = sameMinute ? byOrder(target, found) : std::nullopt;
        auto same = [&](const OnScreen& a, const OnScreen& b) { return a.element.id == b.element.id; };
        if (at && std::any_of(left.begin(), left.end(), [&](const OnScreen& o) { return same(o, found[*at]); }) &&
            (told.empty() || (told.size() == 1 && same(told.front(), found[*at])))) {
            left = {found[*at]};
        } else if (left.size() == 1 && told.empty()) {
            const OnScreen& o = left.front();
            const auto others = alike(target, o.bubble, sameMinute);
            const bool dayLeft = std::any_of(others.begin(), others.end(),
                                             [&](const SameReading* r) { return r->otherDay && !o.rules(r->around); });
            if (dayLeft) {
                std::vector<double> dates{target.sentAt};
                for (const auto* r : others)
                    if (r->otherDay) dates.push_back(r->sentAt);
                throw ActionError(ActionError::Kind::ambiguous,
                                  read + ", but " + std::to_string(dates.size()) +
                                      " messages of that conversation read so at that time, sent on " +
                                      namedDays(dates) + ", and nothing on screen tells which day's it is");
            }
            const std::string count = std::to_string(
                1 + std::count_if(others.begin(), others.end(), [](const SameReading* r) { return !r->otherDay; }));
            throw ActionError(ActionError::Kind::ambiguous,
                              target.isOutbound
                                  ? read + ", but you sent " + count + " messages that read so then in that conversation"
                                  : read + ", but " + count + " messages of that conversation read so then, each from "
                                           "someone " + bubbleInQuotes(senderShown(o.bubble, target)) + " can stand for");
        }
        found = std::move(left);
    }
    if (found.size() >= 2)
        throw ActionError(ActionError::Kind::ambiguous, std::to_string(found.size()) + " messages on screen read " +
                                                            bubbleInQuotes(prefix(target.text, 40)) + " at " + stamp);
    if (found.empty()) return {};
    const Rendered& fit = found.front().bubble;
    std::pair<Element, Element> pair{found.front().element, found.front().window};
    // Text, direction and minute alone would take another person's words for
    // the target's when only theirs is on screen, in any window.
    if (!target.isOutbound && !namesSender(fit.groupLabel, fit.text, target)) {
        const std::string sender = senderShown(fit, target);
        std::string why = names(foldName(sender), target.senderName, target.senderHandle, target.senderForms)
                              ? bubbleInQuotes(sender) + " could be more than one person in that conversation"
                              : "its label doesn't name " +
                                    target.senderName.value_or(target.senderHandle.value_or("who sent it"));
        return {std::nullopt, ActionError(ActionError::Kind::ambiguous, read + ", but " + why), fit, stamp};
    }
    return {pair, std::nullopt, fit, stamp};
}

}  // namespace

Matched matchAlone(const MessageTarget& target, const std::string& wanted, const std::vector<Element>& windows) {
    return matchIn(target, wanted, windows, true);
}

bool namesSender(const std::string& groupLabel, const std::string& text, const MessageTarget& target) {
    bool named = false;
    const auto parts = senderParts(groupLabel, text);
    for (const auto& part : parts)
        named = named || names(foldName(part), target.senderName, target.senderHandle, target.senderForms);
    if (!named) return false;
    // A first name, a "Maybe:" name or a national number can fit someone else
    // of the same conversation as well.
    return std::none_of(parts.begin(), parts.end(), [&](const std::string& part) {
        const std::string who = foldName(part);
        return std::any_of(target.otherSenders.begin(), target.otherSenders.end(),
                           [&](const PossibleSender& s) { return names(who, s.name, s.handle, s.forms); });
    });
}

std::optional<std::pair<Element, Element>> match(const MessageTarget& target, const std::string& wanted,
                                                 const std::vector<Element>& windows, const Context&) {
    auto m = matchIn(target, wanted, windows, false);
    if (m.refusal) throw *m.refusal;
    return m.pair;
}

void confirmFound(const Resolved& resolved, const Found& found) {
    auto m = matchAlone(resolved.target, resolved.wanted, {found.bubbleWindow});
    if (m.refusal) throw *m.refusal;
    if (!m.pair || m.pair->first.id != found.bubbleElement.id)
        throw ActionError(ActionError::Kind::ambiguous,
                          "the bubble found for " + bubbleInQuotes(prefix(resolved.target.text, 40)) +
                              " no longer shows as that message alone");
}

}  // namespace zov::computer::MessagesAX
