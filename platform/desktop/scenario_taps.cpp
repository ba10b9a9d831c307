// The scenario desktop's event taps and the user's own input. An event from
// the user or posted at the HID or session level passes the session's taps,
// newest first (an active tap may drop it), and then reaches the frontmost
// application; events posted at the annotated level or to one process skip
// the taps. Taps read nothing but type, flags, key code and repeat.
#include "platform/desktop/scenario.hpp"
#include "platform/desktop/input_monitor.hpp"

#include <atomic>
#include <mutex>

namespace zov::platform::desktop {

using nlohmann::json;

namespace {

struct ScenarioTapPort : EventTapPort {
    ScenarioTapPort(bool listenOnly, std::uint64_t mask, TapCallback callback)
        : listenOnly(listenOnly), mask(mask), callback(std::move(callback)) {}
    void setEnabled(bool on) override { enabled = on; }
    bool isEnabled() override { return enabled; }
    const bool listenOnly;
    const std::uint64_t mask;
    const TapCallback callback;
    std::atomic<bool> enabled{true};
};

}  // namespace

struct ScenarioDesktop::Taps {
    std::mutex mutex;
    std::vector<std::weak_ptr<ScenarioTapPort>> ports;  // newest first
    std::optional<double> lastKeyDown, lastMouseDown;

    std::vector<std::shared_ptr<ScenarioTapPort>> live() {
        std::lock_guard lock(mutex);
        std::erase_if(ports, [](const auto& p) { return p.expired(); });
        std::vector<std::shared_ptr<ScenarioTapPort>> out;
        for (auto& p : ports)
            if (auto port = p.lock()) out.push_back(port);
        return out;
    }
};

std::shared_ptr<ScenarioDesktop::Taps> ScenarioDesktop::makeTaps() { return std::make_shared<Taps>(); }

std::shared_ptr<EventTapPort> ScenarioDesktop::createEventTap(bool listenOnly, std::uint64_t eventMask,
                                                              TapCallback callback) {
    if (!isProcessTrusted() || !callback) return nullptr;
    auto port = std::make_shared<ScenarioTapPort>(listenOnly, eventMask, std::move(callback));
    std::lock_guard lock(taps_->mutex);
    taps_->ports.insert(taps_->ports.begin(), port);
    return port;
}

bool ScenarioDesktop::passTaps(const TapEvent& event) {
    for (auto& port : taps_->live()) {
        if (!port->enabled || event.type >= 64 || !(port->mask & (std::uint64_t{1} << event.type))) continue;
        const bool keep = port->callback(event);
        if (!keep && !port->listenOnly) return false;
    }
    return true;
}

double ScenarioDesktop::secondsSinceLastEvent(std::uint32_t type) {
    std::optional<double> last;
    {
        std::lock_guard lock(taps_->mutex);
        last = type == kEventKeyDown ? taps_->lastKeyDown : type == kEventLeftMouseDown ? taps_->lastMouseDown : std::nullopt;
    }
    if (!last) return secondsSinceLastInput();
    return now() - *last;
}

bool ScenarioDesktop::userKey(std::uint16_t keyCode, std::uint64_t flags, bool autorepeat) {
    {
        std::lock_guard lock(taps_->mutex);
        taps_->lastKeyDown = now();
    }
    const bool delivered = passTaps({kEventKeyDown, flags, keyCode, autorepeat});
    recordEvent({{"type", "user_key"}, {"code", keyCode}, {"flags", flags}, {"delivered", delivered}});
    if (!delivered) return false;
    tellInputMonitors({kEventKeyDown, keyCode, 0});
    if (auto front = frontmostApplication()) {
        postKey(front->pid, keyCode, true, flags, u"");
        postKey(front->pid, keyCode, false, flags, u"");
    }
    return true;
}

void ScenarioDesktop::userFlags(std::uint64_t flags) {
    recordEvent({{"type", "user_flags"}, {"flags", flags}});
    passTaps({kEventFlagsChanged, flags, 0, false});
}

void ScenarioDesktop::userClick(Point p) {
    {
        std::lock_guard lock(taps_->mutex);
        taps_->lastMouseDown = now();
    }
    clickMouse(p);
    tellInputMonitors({kEventLeftMouseDown, 0, 0});
}

void ScenarioDesktop::disableTaps(std::uint32_t reason) {
    for (auto& port : taps_->live()) {
        port->enabled = false;
        port->callback({reason, 0, 0, false});
    }
}

}  // namespace zov::platform::desktop
