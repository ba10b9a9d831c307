// The user's keys while an edit of ours has the caret away from where the
// user put it: the session tap sees each key before any application does,
// so a key pressed meanwhile is held there and goes on, in the order
// pressed, once the caret is back. Nothing of theirs can land inside the
// text the edit is working on, and nothing of theirs is lost.
#include "computer/insert/dictation_insert.hpp"

#include "computer/core/main_clock.hpp"

namespace zov::computer {

namespace desk = platform::desktop;

namespace {

constexpr std::uint16_t kEscapeKey = 53;
constexpr std::uint64_t kModifiers = 0x1E0000;  // shift, control, option, command

struct Held {
    std::uint16_t keyCode;
    std::uint64_t flags;
    std::u16string text;
};

std::shared_ptr<desk::EventTapPort> holdTap;
std::optional<desk::Element> holdFor;
std::vector<Held> heldKeys;
int holds = 0;
// The user's latest key press as the hold began, and whether the tap held
// the latest one since.
double keyBeforeHold = -1e9;
bool latestHeld = false;

}  // namespace

double DictationInsert::theirKeysReplayedAt = -1e9;

void DictationInsert::holdTheirKeys(const std::optional<desk::Element>& element) {
    if (holds++ > 0) return;
    heldKeys.clear();
    holdFor = element;
    auto d = desk::shared();
    keyBeforeHold = MainClock::shared()->now() - d->secondsSinceLastEvent(desk::kEventKeyDown);
    latestHeld = false;
    holdTap = d->createEventTap(false, std::uint64_t{1} << desk::kEventKeyDown, [](const desk::TapEvent& e) {
        if (e.type == desk::kEventTapDisabledByTimeout || e.type == desk::kEventTapDisabledByUserInput) {
            if (holdTap) holdTap->setEnabled(true);
            return true;
        }
        if (e.type != desk::kEventKeyDown) return true;
        latestHeld = false;
        // Escape stops the dictation: its own tap takes it.
        if (e.keyCode == kEscapeKey && !(e.flags & kModifiers)) return true;
        // Keys for another field or application go on at once.
        if (holdFor && fieldNow().element != holdFor) return true;
        heldKeys.push_back({e.keyCode, e.flags, e.text});
        latestHeld = true;
        return false;
    });
    if (holdTap) holdTap->setEnabled(true);
}

std::size_t DictationInsert::theirKeysHeld() { return heldKeys.size(); }

std::optional<double> DictationInsert::keyPressedBeforeHold() {
    if (holds == 0 || !latestHeld) return std::nullopt;
    return keyBeforeHold;
}

void DictationInsert::letTheirKeysGo() {
    if (holds == 0 || --holds > 0) return;
    if (holdTap) holdTap->setEnabled(false);
    holdTap.reset();
    if (heldKeys.empty()) return;
    auto d = desk::shared();
    const bool source = d->createEventSource();
    for (const auto& k : heldKeys)
        for (bool down : {true, false})
            if (source) d->postKeyEvent({k.keyCode, down, k.flags, 0, down ? k.text : u""}, desk::EventTap::annotatedSession);
    // Pressed before, they reach the field only now: their place is known once they land.
    theirKeysReplayedAt = MainClock::shared()->now();
    heldKeys.clear();
}

void DictationInsert::forgetHeldKeys() {
    if (holdTap) holdTap->setEnabled(false);
    holdTap.reset();
    heldKeys.clear();
    holds = 0;
    holdFor.reset();
    latestHeld = false;
    theirKeysReplayedAt = -1e9;
}

}  // namespace zov::computer
