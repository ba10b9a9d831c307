#pragma once
// Global monitors of the user's clicks and key presses meant for other
// applications, with what each event was. The desktop backend tells the
// monitors of every left click and key press that reaches an application
// (posted keys included: they carry their event-source user data).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace zov::platform::desktop {

inline constexpr std::uint32_t kEventRightMouseDown = 3;

struct MonitoredEvent {
    std::uint32_t type = 0;  // kEventLeftMouseDown or kEventKeyDown
    std::uint16_t keyCode = 0;
    std::int64_t userData = 0;  // the event-source user-data field of a key
    std::uint64_t flags = 0;    // a key's modifier flags
    // A dead key: it types nothing itself, and what it marks goes with the next key's character.
    bool composes = false;
};

// `handler` runs for each event whose type bit (1 << type) is in `mask`, on
// the thread that delivers the event, for as long as the token is kept.
std::shared_ptr<void> addGlobalInputMonitor(std::uint64_t mask, std::function<void(const MonitoredEvent&)> handler);
// For backends: tells every live monitor of the event.
void tellInputMonitors(const MonitoredEvent& event);

// The clock (monotonic seconds) the user's event times are kept on, so that
// the seconds since their last key down or click compare with the program's
// own moments. Unset (empty), a backend keeps them on its own clock. Set it
// before the desktop is made.
void setEventClock(std::function<double()> clock);
// The set clock's time; none when unset.
std::optional<double> eventClockNow();

}  // namespace zov::platform::desktop
