#include "platform/desktop/input_monitor.hpp"

#include <mutex>
#include <utility>
#include <vector>

namespace zov::platform::desktop {

namespace {

using MonitorHandler = std::function<void(const MonitoredEvent&)>;

struct MonitorRegistry {
    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, std::weak_ptr<MonitorHandler>>> monitors;
};

MonitorRegistry& monitorRegistry() {
    static auto* registry = new MonitorRegistry();
    return *registry;
}

struct EventClock {
    std::mutex mutex;
    std::function<double()> clock;
};

EventClock& eventClock() {
    static auto* clock = new EventClock();
    return *clock;
}

}  // namespace

std::shared_ptr<void> addGlobalInputMonitor(std::uint64_t mask, std::function<void(const MonitoredEvent&)> handler) {
    if (!handler) return nullptr;
    auto token = std::make_shared<MonitorHandler>(std::move(handler));
    auto& r = monitorRegistry();
    std::lock_guard lock(r.mutex);
    r.monitors.emplace_back(mask, token);
    return token;
}

void tellInputMonitors(const MonitoredEvent& event) {
    std::vector<std::shared_ptr<MonitorHandler>> heard;
    auto& r = monitorRegistry();
    {
        std::lock_guard lock(r.mutex);
        std::erase_if(r.monitors, [](const auto& m) { return m.second.expired(); });
        for (auto& [mask, monitor] : r.monitors)
            if (auto h = monitor.lock(); h && event.type < 64 && (mask & (std::uint64_t{1} << event.type)))
                heard.push_back(h);
    }
    // Outside the lock: a handler may install or drop monitors.
    for (auto& h : heard) (*h)(event);
}

void setEventClock(std::function<double()> clock) {
    auto& c = eventClock();
    std::lock_guard lock(c.mutex);
    c.clock = std::move(clock);
}

std::optional<double> eventClockNow() {
    std::function<double()> clock;
    {
        auto& c = eventClock();
        std::lock_guard lock(c.mutex);
        clock = c.clock;
    }
    if (!clock) return std::nullopt;
    return clock();
}

}  // namespace zov::platform::desktop
