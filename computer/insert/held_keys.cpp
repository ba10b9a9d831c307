// The user's keys while an edit of ours has the caret away from where the
// user put it: the session tap sees each key and click before any
// application does, so one made meanwhile is held there and goes on, in the
// order made, once the caret is back. Nothing of theirs can land inside the
// text the edit is working on, nothing of theirs is lost, and each acts
// where it was made: a key in the field it was pressed in, a click and what
// follows it after every key held before it.
#include "computer/insert/dictation_insert.hpp"

#include "computer/core/dictation_log.hpp"
#include "computer/core/main_clock.hpp"
#include "platform/text/text.hpp"

#include <algorithm>

namespace zov::computer {

namespace desk = platform::desktop;

namespace {

constexpr std::uint16_t kEscapeKey = 53, kDeleteKey = 51;
constexpr std::uint64_t kModifiers = 0x1E0000;  // shift, control, option, command

struct Held {
    desk::TapEvent event;
    // Where a key was pressed: the application in front and its focused field.
    std::int32_t pid = 0;
    std::optional<desk::Element> element;
};

std::shared_ptr<desk::EventTapPort> holdTap;
std::optional<desk::Element> holdFor;
std::vector<Held> heldEvents;
int holds = 0;
// A click, or a key for another field, came while the hold stood: the edit
// ends at once so that what was held goes on before it.
bool interrupted = false;
// The user's latest key press and click as the hold began, and whether the
// tap held the latest of each since.
double keyBeforeHold = -1e9, clickBeforeHold = -1e9;
bool latestKeyHeld = false, latestClickHeld = false;
// Held keys that went to a field whose focus another program had taken:
// the focus goes back to where it put it once they have shown there.
struct Borrowed {
    desk::Element field, takenBy;
    std::u16string value;
    std::optional<desk::Range> selection;
    double since = 0;
    // The characters the keys sent there type; a key that types none (an
    // arrow, Delete, a shortcut) can't be seen to land: the bound is waited out.
    std::size_t typed = 0;
    bool unseen = false;
};
std::optional<Borrowed> borrowed;
// Keys let go into the field they were pressed in, typing `typed`, are
// on their way there, and another program may move the focus before they
// land. Until they show (or can't be on their way any more), a key for
// another field waits, so that nothing of the user's lands there behind
// them: where the field the focus went to is seen to change by exactly
// them at its caret, and by nothing else, since it was first seen, they
// are taken back out of it and go to their own field as a key held for a
// field that lost the focus does.
struct Sent {
    desk::Element field;
    std::vector<Held> keys;
    std::u16string typed, value;  // and their field's text as they went
    double since = 0;
    // The field the focus went to, as first seen, and how many of the
    // keys (`inOwn` units of `typed`) had shown in their own field then.
    std::optional<desk::Element> other;
    std::u16string otherValue;
    std::int64_t otherCaret = 0;
    std::size_t inOwn = 0, firstKey = 0;
    bool deleting = false;
    double deletePosted = 0;
    // A key went on to their field that can't be watched with them.
    bool spoiled = false;
};
std::optional<Sent> sent;
std::optional<std::u16string> typedInto(const std::vector<Held>& keys, const std::optional<desk::Element>& field);

std::int32_t frontPid() {
    auto front = desk::shared()->frontmostApplication();
    return front ? front->pid : 0;
}

std::optional<desk::Element> focusedIn(std::int32_t pid) {
    auto d = desk::shared();
    auto r = d->copyAttribute(d->applicationElement(pid), "AXFocusedUIElement");
    if (!r.value) return std::nullopt;
    if (auto* e = std::get_if<desk::Element>(&*r.value)) return *e;
    return std::nullopt;
}

bool tapped(const desk::TapEvent& e) {
    if (e.type == desk::kEventTapDisabledByTimeout || e.type == desk::kEventTapDisabledByUserInput) {
        if (holdTap) holdTap->setEnabled(true);
        return true;
    }
    if (e.type == desk::kEventLeftMouseDown && sent && holds == 0 && !borrowed && heldEvents.empty()) {
        // The user's click puts the focus where it goes: keys after it are not for their field.
        sent->spoiled = true;
        return true;
    }
    if (e.type == desk::kEventLeftMouseDown) {
        // Behind every key held, and the edit gives the caret back at once.
        heldEvents.push_back({e, 0, std::nullopt});
        latestClickHeld = interrupted = true;
        return false;
    }
    if (e.type != desk::kEventKeyDown) return true;
    latestKeyHeld = false;
    // Escape stops the dictation: its own tap takes it.
    if (e.keyCode == kEscapeKey && !(e.flags & kModifiers)) return true;
    if (sent && holds == 0 && !borrowed) {
        // Keys let go are watched with no edit holding: the user's typing in
        // their own field goes on at once, behind them and watched with
        // them; anything else waits behind them.
        const bool own = DictationInsert::fieldNow().element == sent->field;
        if (heldEvents.empty() && own) {
            const Held h{e, frontPid(), sent->field};
            const auto typed = typedInto({h}, sent->field);
            if (typed && !sent->other) {
                sent->keys.push_back(h);
                sent->typed += *typed;
            } else {
                sent->spoiled = true;
            }
            return true;
        }
        heldEvents.push_back({e, frontPid(), DictationInsert::fieldNow().element});
        latestKeyHeld = true;
        return false;
    }
    if (borrowed) {
        // Pressed while held keys show in the field they were pressed in:
        // for wherever the focus is once it is given back.
        heldEvents.push_back({e, 0, std::nullopt});
        latestKeyHeld = true;
        return false;
    }
    const auto field = DictationInsert::fieldNow().element;
    const bool elsewhere = holdFor && field != holdFor;
    // Keys for another field or application go on at once while nothing is held.
    if (elsewhere && heldEvents.empty() && !borrowed && !sent) return true;
    if (elsewhere) interrupted = true;
    heldEvents.push_back({e, frontPid(), field});
    latestKeyHeld = true;
    return false;
}

// Every key sent to the field has shown there: it holds that many more characters.
bool shownSince(const Borrowed& b) {
    if (b.unseen) return false;
    auto v = desk::shared()->copyAttribute(b.field, "AXValue");
    auto* s = v.value ? std::get_if<std::string>(&*v.value) : nullptr;
    return s && text::toUtf16(*s).size() >= b.value.size() + b.typed;
}

void release();
void holdAgain();
void watchSent(std::vector<Held> keys);

// The focus another program had taken goes back to it once the held keys
// showed in their own field (or they can't be seen to, after a while);
// keys pressed meanwhile wait until then.
void giveBackFocus() {
    if (!borrowed) return;
    if (!shownSince(*borrowed) && MainClock::shared()->now() - borrowed->since < 2 * DictationInsert::showLimit) {
        MainClock::shared()->after(0.005, giveBackFocus);
        return;
    }
    const auto b = *borrowed;
    borrowed.reset();
    auto d = desk::shared();
    if (focusedIn(d->pidOf(b.field)) == b.field) d->setAttribute(b.takenBy, "AXFocused", desk::Value(true));
    if (holds == 0) release();
}

// A key held for `h.element` goes there: to its application when another is
// in front, and to the field itself when another program moved the focus
// within it (given back afterwards).
void counted(const Held& h) {
    if (!borrowed || !h.element || borrowed->field != *h.element) return;
    if (h.event.text.empty() || (h.event.flags & kModifiers & ~desk::kFlagShift)) borrowed->unseen = true;
    else borrowed->typed += h.event.text.size();
}

void deliverWherePressed(const Held& h) {
    auto d = desk::shared();
    const auto now = DictationInsert::fieldNow().element;
    if (!h.element || (frontPid() == h.pid && now == h.element)) {
        counted(h);
        d->postTappedEvent(h.event);
        return;
    }
    const auto focused = focusedIn(h.pid);
    if (focused != h.element) {
        if (d->setAttribute(*h.element, "AXFocused", desk::Value(true)) != desk::AXError::success) {
            d->postTappedEvent(h.event);
            return;
        }
        if (focused && !borrowed) {
            Borrowed b{*h.element, *focused, {}, std::nullopt, MainClock::shared()->now()};
            const auto f = DictationInsert::fieldNow();
            if (f.element == h.element) {
                b.value = f.value.value_or(u"");
                b.selection = f.selection;
            } else {
                auto v = d->copyAttribute(*h.element, "AXValue");
                if (auto* s = v.value ? std::get_if<std::string>(&*v.value) : nullptr) b.value = text::toUtf16(*s);
            }
            borrowed = b;
        }
    }
    counted(h);
    if (frontPid() == h.pid) {
        d->postTappedEvent(h.event);
        return;
    }
    d->postKey(h.pid, h.event.keyCode, true, h.event.flags, h.event.text);
    d->postKey(h.pid, h.event.keyCode, false, h.event.flags, u"");
}

// Whether `value` is `before` with `typed` put in at `caret`.
bool putInAt(const std::u16string& value, const std::u16string& before, std::int64_t caret, const std::u16string& typed) {
    const auto at = static_cast<std::size_t>(caret);
    return caret >= 0 && at <= before.size() && value.size() == before.size() + typed.size() &&
           value.compare(0, at, before, 0, at) == 0 && value.compare(at, typed.size(), typed) == 0 &&
           value.compare(at + typed.size(), std::u16string::npos, before, at) == 0;
}

bool reads(const desk::Element& field, const std::u16string& value, desk::Range selection) {
    const auto f = DictationInsert::fieldNow();
    return f.element == field && f.value == value && f.selection && f.selection->location == selection.location &&
           f.selection->length == selection.length;
}

void watchSentAgain();

// The watch is over: what waited behind the keys goes on. Where they
// show right before the caret of the field another program focused, the
// log names them.
std::optional<std::size_t> landedThere(const DictationInsert::FieldNow& f);

void sentDone(const char* line = nullptr, std::optional<std::u16string> named = std::nullopt) {
    const auto f = DictationInsert::fieldNow();
    auto t = named.value_or(sent->typed);
    if (const auto j = landedThere(f); j && *j > sent->inOwn) {
        t = t.substr(sent->inOwn, *j - sent->inOwn);
        if (!line) line = "keys of the user's held during the clean-up landed where another program moved the focus";
    }
    if (!line && f.element && *f.element != sent->field && f.value && f.selection && f.selection->location >= static_cast<std::int64_t>(t.size()) &&
        f.selection->location <= static_cast<std::int64_t>(f.value->size()) &&
        f.value->compare(static_cast<std::size_t>(f.selection->location) - t.size(), t.size(), t) == 0)
        line = "keys of the user's held during the clean-up landed where another program moved the focus";
    if (line) DictationLog::write(std::string(line) + ": \"" + text::fromUtf16(t) + "\"");
    sent.reset();
    if (holds == 0 && !borrowed) release();
}

// The keys taken back out of the other field go to their own, lent the focus.
void sentBack() {
    DictationLog::write("keys of the user's held during the clean-up landed where another program moved the focus: \"" +
                        text::fromUtf16(sent->typed.substr(sent->inOwn)) + "\": taken back out there and typed where they were pressed");
    heldEvents.insert(heldEvents.begin(), sent->keys.begin() + static_cast<std::ptrdiff_t>(sent->firstKey), sent->keys.end());
    sent.reset();
    if (holds == 0) {
        release();
        return;
    }
    // An edit holds: they go now all the same, and what it holds waits for the focus to come back.
    auto waiting = std::move(heldEvents);
    heldEvents.clear();
    for (const auto& h : waiting) {
        const bool theirs = !borrowed || (h.element && *h.element == borrowed->field);
        if (h.event.type == desk::kEventKeyDown && h.element && theirs && heldEvents.empty()) deliverWherePressed(h);
        else heldEvents.push_back(h);
    }
    DictationInsert::theirKeysReplayedAt = MainClock::shared()->now();
    if (borrowed) MainClock::shared()->after(0.005, giveBackFocus);
}

int sentWatch = 0;

// Every key let go has shown in its field: it holds that many more
// characters (`f`: the focused field as just read).
bool sentShown(const DictationInsert::FieldNow& f = DictationInsert::fieldNow()) {
    if (f.element == sent->field && f.value) return f.value->size() >= sent->value.size() + sent->typed.size();
    auto v = desk::shared()->copyAttribute(sent->field, "AXValue");
    auto* own = v.value ? std::get_if<std::string>(&*v.value) : nullptr;
    return own && text::toUtf16(*own).size() >= sent->value.size() + sent->typed.size();
}

// How far the keys have landed in the field the focus went to: it reads
// as first seen with the next of them (`typed` from `inOwn` up to the
// answer) put in at its caret, the caret after them; none where it
// changed otherwise.
std::optional<std::size_t> landedThere(const DictationInsert::FieldNow& f) {
    if (!sent || !sent->other || f.element != sent->other || !f.value || !f.selection || f.selection->length != 0) return std::nullopt;
    for (std::size_t j = sent->inOwn; j <= sent->typed.size(); ++j) {
        const auto part = sent->typed.substr(sent->inOwn, j - sent->inOwn);
        if (f.selection->location == sent->otherCaret + static_cast<std::int64_t>(part.size()) &&
            putInAt(*f.value, sent->otherValue, sent->otherCaret, part))
            return j;
    }
    return std::nullopt;
}

void watchSentStep(int which) {
    if (!sent || which != sentWatch) return;
    auto d = desk::shared();
    const double now = MainClock::shared()->now();
    const auto f = DictationInsert::fieldNow();
    const auto fail = "keys of the user's held during the clean-up landed where another program moved the focus, and couldn't be taken back out there";
    if (sent->deleting) {
        if (reads(*sent->other, sent->otherValue, {sent->otherCaret, 0})) return sentBack();
        if (now - sent->deletePosted >= DictationInsert::showLimit) return sentDone(fail);
        return watchSentAgain();
    }
    if (sentShown(f) || sent->spoiled) return sentDone();
    if (f.element && *f.element != sent->field && f.value && f.selection) {
        if (!sent->other) {
            // First seen. Keys land in order: those not in their own field
            // yet must not show here yet.
            auto v = d->copyAttribute(sent->field, "AXValue");
            auto* own = v.value ? std::get_if<std::string>(&*v.value) : nullptr;
            const auto grown = own ? static_cast<std::int64_t>(text::toUtf16(*own).size()) - static_cast<std::int64_t>(sent->value.size()) : -1;
            std::size_t at = 0, key = 0;
            while (key < sent->keys.size() && static_cast<std::int64_t>(at) < grown) at += sent->keys[key++].event.text.size();
            const auto c = f.selection->location;
            if (grown < 0 || static_cast<std::int64_t>(at) != grown || f.selection->length != 0 || c < 0 ||
                c > static_cast<std::int64_t>(f.value->size()))
                return sentDone();
            for (std::size_t j = at + 1; j <= sent->typed.size(); ++j) {
                const auto part = sent->typed.substr(at, j - at);
                // They may have landed before it was seen: it can't be told.
                if (c >= static_cast<std::int64_t>(part.size()) &&
                    f.value->compare(static_cast<std::size_t>(c) - part.size(), part.size(), part) == 0)
                    return sentDone("keys of the user's landed where another program moved the focus, too close to its move to be told "
                                    "from what stood there",
                                    part);
            }
            sent->other = f.element;
            sent->otherValue = *f.value;
            sent->otherCaret = c;
            sent->inOwn = at;
            sent->firstKey = key;
        } else if (const auto j = landedThere(f); !j) {
            return sentDone();
        } else if (*j == sent->typed.size()) {
            // All the rest of them, exactly, there: out again.
            const auto field = *sent->other;
            const auto n = static_cast<std::int64_t>(sent->typed.size() - sent->inOwn);
            if (d->isAttributeSettable(field, "AXReplaceRangeWithText") != std::optional(false) &&
                d->replaceRangeWithText(field, {sent->otherCaret, n}, "") == desk::AXError::success) {
                if (!reads(field, sent->otherValue, {sent->otherCaret, 0}))
                    d->setAttribute(field, "AXSelectedTextRange", desk::Range{sent->otherCaret, 0});
                if (reads(field, sent->otherValue, {sent->otherCaret, 0})) return sentBack();
                return sentDone(fail);
            }
            // A Delete takes whatever is selected: it goes only over exactly them.
            if (d->setAttribute(field, "AXSelectedTextRange", desk::Range{sent->otherCaret, n}) != desk::AXError::success ||
                !reads(field, *f.value, {sent->otherCaret, n}))
                return sentDone();
            DictationInsert::post(kDeleteKey, 0);
            sent->deleting = true;
            sent->deletePosted = now;
            return watchSentAgain();
        }
    }
    if (now - sent->since >= DictationInsert::showLimit) return sentDone();
    watchSentAgain();
}

// Looked at often until the focus is seen elsewhere: keys landing in the
// other field before it is first seen there can't be told from its own text.
void watchSentAgain() {
    MainClock::shared()->after(sent->other ? 0.005 : 0.001, [which = sentWatch] { watchSentStep(which); });
}

// Keys that type characters into the field they were pressed in, it
// having the focus: what they type (none for anything else).
std::optional<std::u16string> typedInto(const std::vector<Held>& keys, const std::optional<desk::Element>& field) {
    std::u16string typed;
    for (const auto& h : keys) {
        if (!field || h.event.type != desk::kEventKeyDown || h.element != field || h.event.text.empty() ||
            (h.event.flags & kModifiers & ~desk::kFlagShift) ||
            std::any_of(h.event.text.begin(), h.event.text.end(), [](char16_t c) { return c < 0x20 || c == 0x7f; }))
            return std::nullopt;
        typed += h.event.text;
    }
    return typed;
}

// More keys for the watched field, it still having the focus: they join
// the watch (their place is behind the others).
bool joinsTheWatch() {
    return sent && !sent->other && DictationInsert::fieldNow().element == sent->field && typedInto(heldEvents, sent->field);
}

void watchSent(std::vector<Held> keys) {
    const auto f = DictationInsert::fieldNow();
    const auto typed = typedInto(keys, f.element);
    if (keys.empty() || !typed) return;
    if (sent) {
        if (f.element != sent->field || sent->other) return;
        sent->keys.insert(sent->keys.end(), keys.begin(), keys.end());
        sent->typed += *typed;
        return;
    }
    if (!f.value) return;
    sent = Sent{*f.element, std::move(keys), *typed, *f.value, MainClock::shared()->now()};
    ++sentWatch;
    holdAgain();
    watchSentAgain();
}

void holdAgain() {
    if (holdTap) return;
    holdTap = desk::shared()->createEventTap(
        false, (std::uint64_t{1} << desk::kEventKeyDown) | (std::uint64_t{1} << desk::kEventLeftMouseDown), tapped);
    if (holdTap) holdTap->setEnabled(true);
}

// Everything held goes on in the order made. While held keys show in a
// field whose focus another program had taken, what comes after them for
// anywhere else waits until the focus is given back.
void release() {
    if (holdTap) holdTap->setEnabled(false);
    holdTap.reset();
    interrupted = false;
    if (heldEvents.empty()) return;
    auto d = desk::shared();
    if (!d->createEventSource()) {
        heldEvents.clear();
        return;
    }
    auto events = std::move(heldEvents);
    heldEvents.clear();
    std::vector<Held> letGo;
    bool afterClick = false;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto& h = events[i];
        const bool click = h.event.type == desk::kEventLeftMouseDown;
        if (borrowed && (click || afterClick || !h.element || *h.element != borrowed->field)) {
            heldEvents.assign(events.begin() + static_cast<std::ptrdiff_t>(i), events.end());
            break;
        }
        if (click) {
            d->postTappedEvent(h.event);
            afterClick = true;
            // Keys let go before it are no longer watched: the focus goes where the click puts it.
            if (sent) sent->spoiled = true;
        } else if (afterClick || !h.element) {
            // Behind a click: where the click put the focus.
            d->postTappedEvent(h.event);
        } else {
            const bool direct = !borrowed && frontPid() == h.pid && DictationInsert::fieldNow().element == h.element;
            if (direct) letGo.push_back(h);
            deliverWherePressed(h);
        }
    }
    // Made before, they reach the field only now: their place is known once they land.
    DictationInsert::theirKeysReplayedAt = MainClock::shared()->now();
    if (borrowed) {
        holdAgain();
        MainClock::shared()->after(0.005, giveBackFocus);
    } else if (!letGo.empty() && !afterClick) {
        // (Behind a click of theirs, the focus goes where the click puts it.)
        watchSent(std::move(letGo));
    }
}

}  // namespace

double DictationInsert::theirKeysReplayedAt = -1e9;

void DictationInsert::holdTheirKeys(const std::optional<desk::Element>& element) {
    if (holds++ > 0) return;
    if (!borrowed && !sent) heldEvents.clear();
    holdFor = element;
    // Keys for another field waiting behind keys let go end the edit at once.
    interrupted = !heldEvents.empty() && !borrowed;
    auto d = desk::shared();
    const double now = MainClock::shared()->now();
    keyBeforeHold = now - d->secondsSinceLastEvent(desk::kEventKeyDown);
    clickBeforeHold = now - d->secondsSinceLastEvent(desk::kEventLeftMouseDown);
    latestKeyHeld = latestClickHeld = false;
    holdAgain();
}

std::size_t DictationInsert::theirKeysHeld() { return heldEvents.size(); }

bool DictationInsert::theirInputInterrupts() { return holds > 0 && interrupted; }

std::optional<std::u16string> DictationInsert::theirHeldText() {
    if (holds == 0 || interrupted || borrowed || !holdFor) return std::nullopt;
    const std::int32_t front = frontPid();
    std::u16string typed;
    for (const auto& h : heldEvents) {
        if (h.event.type != desk::kEventKeyDown || h.element != holdFor || h.pid != front || h.event.text.empty() ||
            (h.event.flags & kModifiers & ~desk::kFlagShift))
            return std::nullopt;
        // A tab or a return may move the focus or act on the field: it waits for the end of the edit.
        if (std::any_of(h.event.text.begin(), h.event.text.end(), [](char16_t c) { return c < 0x20 || c == 0x7f; }))
            return std::nullopt;
        typed += h.event.text;
    }
    return typed;
}

bool DictationInsert::onlyTypingHeld() {
    if (holds != 1 || interrupted || borrowed || !holdFor || heldEvents.empty()) return false;
    const std::int32_t front = frontPid();
    return std::all_of(heldEvents.begin(), heldEvents.end(), [front](const Held& h) {
        if (h.event.type != desk::kEventKeyDown || h.element != holdFor || h.pid != front ||
            (h.event.flags & kModifiers & ~desk::kFlagShift))
            return false;
        if (h.event.keyCode == 51) return true;  // Backspace
        return !h.event.text.empty() && std::none_of(h.event.text.begin(), h.event.text.end(),
                                                     [](char16_t c) { return c < 0x20 || c == 0x7f; });
    });
}

bool DictationInsert::aClickIsHeld() {
    return std::any_of(heldEvents.begin(), heldEvents.end(), [](const Held& h) { return h.event.type == desk::kEventLeftMouseDown; });
}

std::optional<double> DictationInsert::keyPressedBeforeHold() {
    if ((holds == 0 && !borrowed) || !latestKeyHeld) return std::nullopt;
    return keyBeforeHold;
}

std::optional<double> DictationInsert::clickPressedBeforeHold() {
    if ((holds == 0 && !borrowed) || !latestClickHeld) return std::nullopt;
    return clickBeforeHold;
}

void DictationInsert::letTheirKeysGo() {
    if (holds == 0 || --holds > 0) return;
    if (sent && sentShown()) sent.reset();
    if (borrowed || (sent && !joinsTheWatch())) return;  // they go once the focus is given back, or once keys let go are seen
    release();
}

bool DictationInsert::theirKeysLetGoWatched() { return sent.has_value(); }

void DictationInsert::forgetHeldKeys() {
    if (holdTap) holdTap->setEnabled(false);
    holdTap.reset();
    heldEvents.clear();
    holds = 0;
    holdFor.reset();
    borrowed.reset();
    sent.reset();
    interrupted = latestKeyHeld = latestClickHeld = false;
    theirKeysReplayedAt = -1e9;
}

}  // namespace zov::computer
