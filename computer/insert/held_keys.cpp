// The user's keys while an edit of ours has the caret away from where the
// user put it: the session tap sees each key and click before any
// application does, so one made meanwhile is held there and goes on, in the
// order made, once the caret is back. Nothing of theirs can land inside the
// text the edit is working on, nothing of theirs is lost, and each acts
// where it was made: a key in the field it was pressed in, a click and what
// follows it after every key held before it.
#include "computer/insert/held_parts.hpp"

#include "computer/core/main_clock.hpp"
#include "platform/text/text.hpp"

#include <algorithm>

namespace zov::computer {

namespace holding {

std::vector<Held> heldEvents;
int holds = 0;
std::optional<Borrowed> borrowed;

namespace {

constexpr std::uint16_t kEscapeKey = 53;

std::shared_ptr<desk::EventTapPort> holdTap;
std::optional<desk::Element> holdFor;
// A click, or a key for another field, came while the hold stood: the edit
// ends at once so that what was held goes on before it.
bool interrupted = false;
// The user's latest key press and click as the hold began, and whether the
// tap held the latest of each since.
double keyBeforeHold = -1e9, clickBeforeHold = -1e9;
bool latestKeyHeld = false, latestClickHeld = false;

}  // namespace

std::int32_t frontPid() {
    auto front = desk::shared()->frontmostApplication();
    return front ? front->pid : 0;
}

namespace {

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

}  // namespace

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

namespace {

// A key held for `h.element` goes there: to its application when another is
// in front, and to the field itself when another program moved the focus
// within it (given back afterwards).
void counted(const Held& h) {
    if (!borrowed || !h.element || borrowed->field != *h.element) return;
    if (h.event.text.empty() || (h.event.flags & kModifiers & ~desk::kFlagShift)) borrowed->unseen = true;
    else borrowed->typed += h.event.text.size();
}

}  // namespace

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

}  // namespace holding

using namespace holding;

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
