// The user's keys while an edit of ours has the caret away from where the
// user put it: the session tap sees each key and click before any
// application does, so one made meanwhile is held there and goes on, in the
// order made, once the caret is back. Nothing of theirs can land inside the
// text the edit is working on, nothing of theirs is lost, and each acts
// where it was made: a key in the field it was pressed in, a click and what
// follows it after every key held before it.
#include "computer/insert/dictation_insert.hpp"

#include "computer/core/main_clock.hpp"
#include "platform/text/text.hpp"

#include <algorithm>

namespace zov::computer {

namespace desk = platform::desktop;

namespace {

constexpr std::uint16_t kEscapeKey = 53;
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
    if (elsewhere && heldEvents.empty() && !borrowed) return true;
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
        } else if (afterClick || !h.element) {
            // Behind a click: where the click put the focus.
            d->postTappedEvent(h.event);
        } else {
            deliverWherePressed(h);
        }
    }
    // Made before, they reach the field only now: their place is known once they land.
    DictationInsert::theirKeysReplayedAt = MainClock::shared()->now();
    if (borrowed) {
        holdAgain();
        MainClock::shared()->after(0.005, giveBackFocus);
    }
}

}  // namespace

double DictationInsert::theirKeysReplayedAt = -1e9;

void DictationInsert::holdTheirKeys(const std::optional<desk::Element>& element) {
    if (holds++ > 0) return;
    if (!borrowed) heldEvents.clear();
    holdFor = element;
    interrupted = false;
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
    if (borrowed) return;  // they go once the focus is given back
    release();
}

void DictationInsert::forgetHeldKeys() {
    if (holdTap) holdTap->setEnabled(false);
    holdTap.reset();
    heldEvents.clear();
    holds = 0;
    holdFor.reset();
    borrowed.reset();
    interrupted = latestKeyHeld = latestClickHeld = false;
    theirKeysReplayedAt = -1e9;
}

}  // namespace zov::computer
