// The kinds of the user's keys: when their latest key came, which of them
// are shortcuts that type nothing of their own, and which type no character
// and may leave the field as it was (a move of the caret, a function key,
// an undo), told as they are pressed.
#include "computer/insert/queue_parts.hpp"

#include "computer/core/main_clock.hpp"
#include "platform/desktop/input_monitor.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <memory>
#include <mutex>

namespace zov::computer {

namespace inserting {

// When the latest key down of the user's came, as the system tells it.
double lastKeyDownAt() {
    return MainClock::shared()->now() - platform::desktop::shared()->secondsSinceLastEvent(platform::desktop::kEventKeyDown);
}

namespace {
// When the user last pressed a shortcut that types nothing of its own: the
// field's text never shows it, and nothing waits for it to. Noted as the
// key is pressed.
std::atomic<double> shortcutAt{-1e9};
std::shared_ptr<void> keyWatch;
constexpr double kSamePress = 1e-4;

// Keys that type no character of their own: once they have landed, the
// field's caret, selection and text tell what they did, and nothing shown
// means they did nothing. Arrows, Home, End, Page Up and Down, Escape,
// Help and the function keys (and a dead key, which types nothing alone); edits by Command (undo, cut, paste and the
// deletes), which may find nothing to act on; Control with any key.
bool typesNoCharacter(std::uint16_t keyCode, std::uint64_t flags) {
    static constexpr std::uint16_t keys[] = {123, 124, 125, 126, 115, 119, 116, 121, 53, 114,
                                             122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111,
                                             105, 107, 113, 106, 64, 79, 80, 90};
    return (flags & (platform::desktop::kFlagCommand | platform::desktop::kFlagControl)) ||
           std::find(std::begin(keys), std::end(keys), keyCode) != std::end(keys);
}
// Page Up and Page Down alone only scroll the view: the caret, selection,
// text and focus stay as they were.
bool onlyScrolls(std::uint16_t keyCode, std::uint64_t flags) {
    namespace desk = platform::desktop;
    return (keyCode == 116 || keyCode == 121) &&
           !(flags & (desk::kFlagShift | desk::kFlagOption | desk::kFlagCommand | desk::kFlagControl));
}
// When the latest key that only scrolled came, and the latest key of any
// other kind, noted as they are pressed.
std::atomic<double> scrolledAt{-1e9};
std::atomic<double> actedAt{-1e9};
// When the latest Return, Enter or Tab came, noted as it is pressed.
std::atomic<double> lineBrokenAt{-1e9};
bool breaksTheLine(std::uint16_t keyCode) { return keyCode == 36 || keyCode == 48 || keyCode == 76; }
// When the user lately pressed such keys, oldest first (a few are enough:
// older ones have landed).
std::mutex noCharacterMutex;
std::deque<double> noCharacterAt;
constexpr std::size_t kKeptPresses = 16;
}  // namespace

bool typedNoCharacter(double pressed) {
    std::lock_guard lock(noCharacterMutex);
    return std::any_of(noCharacterAt.begin(), noCharacterAt.end(), [pressed](double at) { return std::abs(pressed - at) < kSamePress; });
}

bool isShortcut(double pressed) { return std::abs(pressed - shortcutAt.load()) < kSamePress; }
bool brokeTheLine(double pressed) { return std::abs(pressed - lineBrokenAt.load()) < kSamePress; }
double lastKeyThatMayActAt() {
    const double last = lastKeyDownAt();
    return std::abs(last - scrolledAt.load()) < kSamePress ? std::min(actedAt.load(), last) : last;
}
void watchKeyKinds() {
    if (keyWatch) return;
    keyWatch = platform::desktop::addGlobalInputMonitor(
        std::uint64_t{1} << platform::desktop::kEventKeyDown, [](const platform::desktop::MonitoredEvent& e) {
            if (e.userData == DictationInsert::tag) return;
            (onlyScrolls(e.keyCode, e.flags) ? scrolledAt : actedAt) = lastKeyDownAt();
            if (breaksTheLine(e.keyCode)) lineBrokenAt = lastKeyDownAt();
            if (DictationInsert::typesNothing(e.keyCode, e.flags)) {
                shortcutAt = lastKeyDownAt();
            } else if (e.composes || typesNoCharacter(e.keyCode, e.flags)) {
                std::lock_guard lock(noCharacterMutex);
                noCharacterAt.push_back(lastKeyDownAt());
                if (noCharacterAt.size() > kKeptPresses) noCharacterAt.pop_front();
            }
        });
}
void forgetKeyKinds() {
    shortcutAt = -1e9;
    scrolledAt = -1e9;
    actedAt = -1e9;
    lineBrokenAt = -1e9;
    std::lock_guard lock(noCharacterMutex);
    noCharacterAt.clear();
}

}  // namespace inserting

bool DictationInsert::typesNothing(std::uint16_t keyCode, std::uint64_t flags) {
    static constexpr std::uint16_t edits[] = {6, 7, 9, 51, 117};
    return (flags & platform::desktop::kFlagCommand) && std::find(std::begin(edits), std::end(edits), keyCode) == std::end(edits);
}

}  // namespace zov::computer
