#include "computer/calls/desktop_calls.hpp"

#include "computer/calls/call_recorder.hpp"
#include "computer/core/answer.hpp"
#include "computer/core/main_thread.hpp"
#include "platform/coreml/capabilities.hpp"
#include "platform/dispatch/queues.hpp"

#include <cmath>
#include <limits>

namespace zov::computer {

namespace desk = platform::desktop;
using nlohmann::json;

namespace {

bool recordingSupported() { return platform::coreml::isOperatingSystemAtLeast(15); }

template <class T>
std::optional<T> integerOf(const json& v) {
    if (!v.is_number_integer()) return std::nullopt;
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
        return static_cast<T>(u);
    }
    auto i = v.get<std::int64_t>();
    if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        return std::nullopt;
    return static_cast<T>(i);
}


// Window sizes are truncated toward zero; beyond the 64-bit range they are held.
std::int64_t truncated(double d) {
    if (!(d > -9.2e18)) return d != d ? 0 : std::numeric_limits<std::int64_t>::min();
    if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(d);
}

}  // namespace

DesktopCalls::Options DesktopCalls::defaultOptions() {
    Options o;
    o.clock = MainClock::shared();
    o.measure = CallButton::defaultMeasure();
    o.defaults = &platform::defaults::UserDefaults::standard();
    o.makeRecorder = [] { return std::make_unique<CallRecorder>(); };
    o.onMain = [](std::function<void()> work) { onMainThread(std::move(work)); };
    o.inBackground = [](std::function<void()> work) {
        platform::dispatch::ThreadPool::shared().post(std::move(work));
    };
    return o;
}

DesktopCalls::DesktopCalls(Options options)
    : options_(std::move(options)), button_(options_.clock, options_.measure, options_.defaults) {}

DesktopCalls& DesktopCalls::shared() {
    static auto* calls = new DesktopCalls(defaultOptions());
    return *calls;
}

void DesktopCalls::watch() {
    if (watchTimer_) return;
    watchTimer_ = options_.clock->every(1.5, [this] { scan(); });
    scan();
    button_.onPress = [this] { pressed(); };
}

std::vector<DesktopCalls::Entry> DesktopCalls::entries(desk::Desktop& desktop, const json& list,
                                                       const std::set<std::string>& users) {
    std::vector<Entry> out;
    if (!list.is_array()) return out;
    for (const auto& w : list) {
        if (!w.is_object()) continue;
        auto pid = w.contains("kCGWindowOwnerPID") ? integerOf<std::int32_t>(w["kCGWindowOwnerPID"]) : std::nullopt;
        if (!pid) continue;
        auto app = desktop.runningApplication(*pid);
        if (!app || !app->bundleIdentifier) continue;
        auto number = w.contains("kCGWindowNumber") ? integerOf<std::uint32_t>(w["kCGWindowNumber"]) : std::nullopt;
        if (!number) continue;
        auto bounds = desk::windowBounds(w);
        if (!bounds) continue;
        Entry e;
        e.window.bundleID = *app->bundleIdentifier;
        e.window.appName = app->localizedName.value_or("");
        auto name = w.find("kCGWindowName");
        e.window.title = name != w.end() && name->is_string() ? name->get<std::string>() : "";
        auto layer = w.contains("kCGWindowLayer") ? integerOf<std::int64_t>(w["kCGWindowLayer"]) : std::nullopt;
        e.window.layer = layer.value_or(0);
        e.window.width = truncated(bounds->width);
        e.window.height = truncated(bounds->height);
        e.window.usingMicrophone = MicrophoneUsers::isUsing(e.window.bundleID, users);
        e.number = *number;
        e.frame = *bounds;
        e.pid = *pid;
        out.push_back(std::move(e));
    }
    return out;
}

void DesktopCalls::scan() {
    auto desktop = desk::shared();
    auto list = entries(*desktop, desktop->windowList(), MicrophoneUsers::bundleIDs());
    std::vector<MeetingWindow> windows;
    for (const auto& e : list) windows.push_back(e.window);
    auto found = MeetingDetector::detect(windows);
    const Entry* entry = nullptr;
    if (found)
        for (const auto& e : list)
            if (e.window == found->window) {
                entry = &e;
                break;
            }
    if (!found || !entry) {
        if (!current_) return;
        DetectedMeeting old = *current_;
        current_.reset();
        if (followTimer_) followTimer_->cancel();
        followTimer_.reset();
        button_.hide();
        answer({{"event", "call"}, {"state", "ended"}, {"app", old.platform}, {"label", old.label}});
        if (recorder_) stopRecording();
        return;
    }
    const bool isNew = !current_ || current_->platform != found->platform;
    current_ = *found;
    currentBounds_ = entry->frame;
    appPID_ = entry->pid;
    button_.window = entry->number;
    if (!isNew) return;
    answer({{"event", "call"},
            {"state", "started"},
            {"app", found->platform},
            {"label", found->label},
            {"title", found->title},
            {"window", entry->number}});
    button_.show(found->platform, currentBounds_);
    startFollowing();
}

void DesktopCalls::startFollowing() {
    if (followTimer_) followTimer_->cancel();
    followTimer_ = options_.clock->every(1.0 / 30, [this] { follow(); });
}

void DesktopCalls::follow() {
    if (!button_.window) return;
    auto desktop = desk::shared();
    auto description = desktop->windowDescription(*button_.window);
    if (!description) return;
    auto bounds = desk::windowBounds(*description);
    if (!bounds) return;
    auto on = description->find("kCGWindowIsOnscreen");
    const bool onScreen = on != description->end() && on->is_boolean() && on->get<bool>();
    bool visibleApp = true;
    if (desktop->runningApplication(appPID_)) visibleApp = !desktop->isApplicationHidden(appPID_);
    currentBounds_ = *bounds;
    button_.place(*bounds, onScreen && visibleApp);
}

void DesktopCalls::pressed() {
    if (!current_ || !button_.window) return;
    if (recorder_) {
        stopRecording();
        return;
    }
    if (pendingStart_) return;
    pendingStart_ = true;
    button_.setState(CallButton::State::starting());
    answer({{"event", "call_record"},
            {"app", current_->platform},
            {"label", current_->label},
            {"title", current_->title},
            {"window", *button_.window}});
    pressTimeout_ = options_.clock->after(10, [this] {
        if (!pendingStart_) return;
        pendingStart_ = false;
        button_.setState(CallButton::State::idle());
    });
}

ComputerOutcome DesktopCalls::startRecording(const std::string& path, std::optional<std::uint32_t> window) {
    pendingStart_ = false;
    if (!recordingSupported()) {
        button_.setState(CallButton::State::idle());
        return ComputerOutcome::failure("Recording a desktop call needs macOS 15 or later.");
    }
    // A second start would orphan the running capture: refuse it, the first goes on.
    if (recorder_) return ComputerOutcome::failure("A call recording is already running.");
    auto number = window ? window : button_.window;
    if (!number) {
        button_.setState(CallButton::State::idle());
        return ComputerOutcome::failure("The call window is gone.");
    }
    if (path.empty()) {
        button_.setState(CallButton::State::idle());
        return ComputerOutcome::failure("No destination for the call recording.");
    }
    auto recorder = options_.makeRecorder();
    std::weak_ptr<bool> alive = alive_;
    auto onMain = options_.onMain;
    recorder->onStoppedByItself = [alive, onMain, this] {
        onMain([alive, this] {
            if (alive.lock()) stopRecording();
        });
    };
    try {
        recorder->start(*number, path);
    } catch (const std::exception& e) {
        button_.setState(CallButton::State::idle());
        return ComputerOutcome::failure(e.what());
    }
    recorder_ = std::move(recorder);
    recordingStarted_ = options_.clock->now();
    button_.setState(CallButton::State::recording(*recordingStarted_));
    answer({{"event", "call_recording"}, {"state", "started"}});
    return ComputerOutcome::success();
}

void DesktopCalls::stopRecording() {
    if (!recordingSupported()) return;
    if (!recorder_) return;
    std::shared_ptr<CallRecording> recorder(std::move(recorder_));
    const double start = recordingStarted_.value_or(options_.clock->now());
    recordingStarted_.reset();
    button_.setState(CallButton::State::saving());
    std::weak_ptr<bool> alive = alive_;
    auto onMain = options_.onMain;
    auto clock = options_.clock;
    options_.inBackground([recorder, start, alive, onMain, clock, this] {
        auto failure = recorder->stop();
        onMain([failure, start, alive, clock, this] {
            if (!alive.lock()) return;
            button_.setState(CallButton::State::idle());
            if (failure) {
                answer({{"event", "call_recording"}, {"state", "failed"}, {"error", *failure}});
                return;
            }
            double ms = (clock->now() - start) * 1000;
            std::int64_t duration = std::isfinite(ms) && ms > 0 && ms < 9.2e18 ? static_cast<std::int64_t>(ms) : 0;
            answer({{"event", "call_recording"}, {"state", "stopped"}, {"durationMs", duration}});
        });
    });
}

}  // namespace zov::computer
