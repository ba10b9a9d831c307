// The kinds of the user's keys: when their latest key came, and which of
// them are shortcuts that type nothing of their own, told as they are pressed.
#include "computer/insert/queue_parts.hpp"

#include "computer/core/main_clock.hpp"
#include "platform/desktop/input_monitor.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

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
std::shared_ptr<void> shortcutWatch;
constexpr double kSamePress = 1e-4;
}  // namespace

bool isShortcut(double pressed) { return std::abs(pressed - shortcutAt.load()) < kSamePress; }
void watchShortcuts() {
    if (shortcutWatch) return;
    shortcutWatch = platform::desktop::addGlobalInputMonitor(
        std::uint64_t{1} << platform::desktop::kEventKeyDown, [](const platform::desktop::MonitoredEvent& e) {
            if (e.userData == DictationInsert::tag || !DictationInsert::typesNothing(e.keyCode, e.flags)) return;
            shortcutAt = lastKeyDownAt();
        });
}
void forgetShortcuts() { shortcutAt = -1e9; }

}  // namespace inserting

bool DictationInsert::typesNothing(std::uint16_t keyCode, std::uint64_t flags) {
    static constexpr std::uint16_t edits[] = {6, 7, 9, 51, 117};
    return (flags & platform::desktop::kFlagCommand) && std::find(std::begin(edits), std::end(edits), keyCode) == std::end(edits);
}

}  // namespace zov::computer
