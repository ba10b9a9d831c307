// The scenario desktop's event taps and the user's own input. An event from
// the user or posted at the HID or session level passes the session's taps,
// newest first (an active tap may drop it), and then reaches the frontmost
// application; events posted at the annotated level or to one process skip
// the taps. Taps read nothing but type, flags, key code and repeat.
// A scripted input timeline plays the user's keys and clicks on the main
// queue, as the platform delivers tap callbacks on the main run loop.
#include "platform/desktop/scenario.hpp"
#include "platform/desktop/input_monitor.hpp"
#include "platform/desktop/scenario_json.hpp"
#include "platform/dispatch/queues.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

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

    // The scripted input.
    struct Step {
        double at = 0;
        std::string whenFile;
        json action;
    };
    std::vector<Step> script;
    std::thread player;
    std::condition_variable wake;
    bool stopping = false;
    // Cleared when the desktop goes: steps already queued do nothing then.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

    ~Taps() {
        alive->store(false);
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        if (player.joinable()) player.join();
    }

    std::vector<std::shared_ptr<ScenarioTapPort>> live() {
        std::lock_guard lock(mutex);
        std::erase_if(ports, [](const auto& p) { return p.expired(); });
        std::vector<std::shared_ptr<ScenarioTapPort>> out;
        for (auto& p : ports)
            if (auto port = p.lock()) out.push_back(port);
        return out;
    }
};

std::shared_ptr<ScenarioDesktop::Taps> ScenarioDesktop::makeTaps(const json& d, double clock) {
    auto taps = std::make_shared<Taps>();
    if (auto u = d.find("user"); u != d.end() && u->is_object()) {
        if (auto since = finiteNumber(u->value("since_key_down", json()))) taps->lastKeyDown = clock - *since;
        if (auto since = finiteNumber(u->value("since_mouse_down", json()))) taps->lastMouseDown = clock - *since;
    }
    auto input = d.find("input");
    if (input == d.end() || !input->is_array()) return taps;
    for (const auto& e : *input) {
        if (!e.is_object()) continue;
        Taps::Step step;
        step.at = std::max(0.0, finiteNumber(e.value("at", json())).value_or(0));
        if (auto f = e.find("when_file"); f != e.end() && f->is_string()) step.whenFile = f->get<std::string>();
        step.action = e;
        taps->script.push_back(std::move(step));
    }
    return taps;
}

void ScenarioDesktop::startInput() {
    auto* taps = taps_.get();
    std::lock_guard lock(taps->mutex);
    if (taps->script.empty() || taps->player.joinable()) return;
    taps->player = std::thread([this, taps] {
        const auto start = std::chrono::steady_clock::now();
        for (const auto& step : taps->script) {
            std::unique_lock lock(taps->mutex);
            // A file to wait for is looked at every 10 ms.
            while (!step.whenFile.empty() && !std::filesystem::exists(step.whenFile))
                if (taps->wake.wait_for(lock, std::chrono::milliseconds(10), [taps] { return taps->stopping; })) return;
            const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                         std::chrono::duration<double>(step.at));
            if (taps->wake.wait_until(lock, due, [taps] { return taps->stopping; })) return;
            lock.unlock();
            dispatch::MainQueue::shared().post([this, alive = taps->alive, action = step.action] {
                if (alive->load()) playInput(action);
            });
        }
    });
}

void ScenarioDesktop::playInput(const json& action) {
    const auto flags = action.value("flags", json());
    const std::uint64_t flagBits = flags.is_number_integer() && flags.get<std::int64_t>() >= 0 ? flags.get<std::uint64_t>() : 0;
    if (auto key = action.find("key"); key != action.end() && key->is_number_integer() && key->get<std::int64_t>() >= 0 &&
                                           key->get<std::int64_t>() <= 0xFFFF) {
        userKey(static_cast<std::uint16_t>(key->get<std::int64_t>()), flagBits, action.value("repeat", false));
    } else if (auto click = action.find("click"); click != action.end()) {
        auto x = click->is_array() && click->size() == 2 ? finiteNumber((*click)[0]) : std::nullopt;
        auto y = click->is_array() && click->size() == 2 ? finiteNumber((*click)[1]) : std::nullopt;
        if (x && y) userClick({*x, *y});
    } else if (!flags.is_null()) {
        userFlags(flagBits);
    }
}

std::shared_ptr<EventTapPort> ScenarioDesktop::createEventTap(bool listenOnly, std::uint64_t eventMask,
                                                              TapCallback callback) {
    if (!isProcessTrusted() || !callback) return nullptr;
    auto port = std::make_shared<ScenarioTapPort>(listenOnly, eventMask, std::move(callback));
    {
        std::lock_guard lock(taps_->mutex);
        taps_->ports.insert(taps_->ports.begin(), port);
    }
    startInput();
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

namespace {
// The user's event times are kept on the program's clock when one is set.
double userEventTime(ScenarioDesktop& d) { return eventClockNow().value_or(d.now()); }
}  // namespace

double ScenarioDesktop::secondsSinceLastEvent(std::uint32_t type) {
    std::optional<double> last;
    {
        std::lock_guard lock(taps_->mutex);
        last = type == kEventKeyDown ? taps_->lastKeyDown : type == kEventLeftMouseDown ? taps_->lastMouseDown : std::nullopt;
    }
    if (!last) return secondsSinceLastInput();
    return userEventTime(*this) - *last;
}

bool ScenarioDesktop::userKey(std::uint16_t keyCode, std::uint64_t flags, bool autorepeat, const std::u16string& text) {
    return pressKey(keyCode, flags, autorepeat, text, false);
}

bool ScenarioDesktop::userDeadKey(std::uint16_t keyCode, std::uint64_t flags) { return pressKey(keyCode, flags, false, u"", true); }

bool ScenarioDesktop::pressKey(std::uint16_t keyCode, std::uint64_t flags, bool autorepeat, const std::u16string& text, bool dead) {
    {
        std::lock_guard lock(taps_->mutex);
        taps_->lastKeyDown = userEventTime(*this);
    }
    const bool delivered = passTaps({kEventKeyDown, flags, keyCode, autorepeat, text, nullptr});
    recordEvent({{"type", "user_key"}, {"code", keyCode}, {"flags", flags}, {"delivered", delivered}});
    if (!delivered) return false;
    tellInputMonitors({kEventKeyDown, keyCode, 0, flags, dead});
    postKeyToFront(keyCode, true, flags, text);
    postKeyToFront(keyCode, false, flags, u"");
    return true;
}

void ScenarioDesktop::userFlags(std::uint64_t flags) {
    passTaps({kEventFlagsChanged, flags, 0, false, u"", nullptr});
    // Kept once the taps have seen it: a reader of the log knows they did.
    recordEvent({{"type", "user_flags"}, {"flags", flags}});
}

namespace {
// A click as the taps see it, to be posted again by one that kept it.
struct Click {
    Point at;
    std::function<void()> effect;
};
}  // namespace

void ScenarioDesktop::userClick(Point p, std::function<void()> effect) {
    {
        std::lock_guard lock(taps_->mutex);
        taps_->lastMouseDown = userEventTime(*this);
    }
    auto click = std::make_shared<Click>(Click{p, std::move(effect)});
    TapEvent event{kEventLeftMouseDown, 0, 0, false, u"", click};
    const bool delivered = passTaps(event);
    recordEvent({{"type", "user_click"}, {"x", p.x}, {"y", p.y}, {"delivered", delivered}});
    if (delivered) deliverClick(p, click->effect);
}

void ScenarioDesktop::deliverClick(Point p, const std::function<void()>& effect) {
    if (effect) inOrderWithKeys(effect);
    clickMouse(p);
    tellInputMonitors({kEventLeftMouseDown, 0, 0});
}

bool ScenarioDesktop::postTappedEvent(const TapEvent& event) {
    if (event.type != kEventLeftMouseDown) return Desktop::postTappedEvent(event);
    const auto* click = static_cast<const Click*>(event.event.get());
    if (!click) return false;
    recordEvent({{"type", "tapped_click"}, {"x", click->at.x}, {"y", click->at.y}});
    deliverClick(click->at, click->effect);
    return true;
}

void ScenarioDesktop::disableTaps(std::uint32_t reason) {
    for (auto& port : taps_->live()) {
        port->enabled = false;
        port->callback({reason, 0, 0, false, u"", nullptr});
    }
}

}  // namespace zov::platform::desktop
