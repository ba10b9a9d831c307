#include "computer/app/router.hpp"

#include "computer/bridge/dictation.hpp"
#include "platform/base/outside_input.hpp"
#include "computer/bridge/file_namer.hpp"
#include "computer/bridge/speaker.hpp"
#include "computer/calls/calls.hpp"
#include "computer/control/remote_control.hpp"
#include "computer/core/answer.hpp"
#include "computer/core/main_clock.hpp"
#include "computer/core/main_thread.hpp"
#include "computer/dictation/system_dictation.hpp"
#include "computer/insert/dictation_insert.hpp"
#include "computer/media/media.hpp"
#include "computer/app/transcription_engines.hpp"
#include "computer/messages/messages.hpp"
#include "computer/overlay/overlay_controller.hpp"
#include "platform/desktop/desktop.hpp"
#include "platform/desktop/input_monitor.hpp"
#include "platform/dispatch/queues.hpp"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <future>
#include <iostream>
#include <thread>

namespace zov::computer {

using nlohmann::json;

namespace {

const char* kHostBundle = "company.halvern.zov";

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::string text(const ComputerParams& p, const std::string& key, const std::string& fallback = "") {
    return p.rawString(key).value_or(fallback);
}

double number(const ComputerParams& p, const std::string& key, double fallback) {
    return p.number(key).value_or(fallback);
}

std::optional<double> numberValue(const json& v) {
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (!v.is_number()) return std::nullopt;
    return v.get<double>();
}

// A list of lists of numbers, or empty when any element has another shape.
std::vector<std::vector<double>> numberLists(const ComputerParams& p, const std::string& key) {
    auto* v = p.find(key);
    if (!v || !v->is_array()) return {};
    std::vector<std::vector<double>> out;
    for (const auto& inner : *v) {
        if (!inner.is_array()) return {};
        std::vector<double> row;
        for (const auto& x : inner) {
            auto d = numberValue(x);
            if (!d) return {};
            row.push_back(*d);
        }
        out.push_back(std::move(row));
    }
    return out;
}

std::vector<std::string> textList(const ComputerParams& p, const std::string& key) {
    auto* v = p.find(key);
    if (!v || !v->is_array()) return {};
    std::vector<std::string> out;
    for (const auto& x : *v) {
        if (!x.is_string()) return {};
        out.push_back(x.get<std::string>());
    }
    return out;
}

template <class F>
auto onMainAndWait(F&& fn) {
    return platform::dispatch::MainQueue::shared().sync(std::forward<F>(fn));
}

// General tasks still running, so the end of input can give them a moment.
std::mutex inFlightMutex;
std::condition_variable inFlightDone;
int inFlight = 0;

double nowMilliseconds() {
    using namespace std::chrono;
    return static_cast<double>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace

std::optional<Request> parseRequest(std::string_view line) {
    // Too deep a line is malformed: its value would be copied recursively.
    if (!jsonNestingWithin(line)) return std::nullopt;
    json j = json::parse(line.begin(), line.end(), nullptr, false);
    // A number beyond double range (say an id of 1e400) is read as null, so
    // the host still gets its answer.
    if (j.is_discarded()) j = json::parse(nullOverflowingNumbers(line), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    auto id = j.find("id");
    auto action = j.find("action");
    if (id == j.end() || action == j.end() || !action->is_string()) return std::nullopt;
    Request r;
    r.id = *id;
    r.action = action->get<std::string>();
    if (auto params = j.find("params"); params != j.end() && params->is_object()) r.params = ComputerParams(*params);
    return r;
}

void reply(const json& id, const ComputerOutcome& outcome) {
    answer(json{{"id", id},
                {"ok", outcome.ok},
                {"result", outcome.result.is_object() ? outcome.result : json::object()},
                {"error", outcome.error ? json(*outcome.error) : json(nullptr)}});
}

void replyFixed(const json& id) { reply(id, ComputerOutcome::success()); }

void installHostPageProviders() {
    DictationOverlayController::caretProvider = [](const std::string& bundle, auto done) {
        if (bundle != kHostBundle) return done(std::nullopt);
        ZovDictation::zovCaret(std::move(done));
    };
    DictationInsert::pageSink = [](const json& payload, std::function<void(bool)> done) {
        auto front = platform::desktop::shared()->frontmostApplication();
        if (!front || !front->bundleIdentifier || *front->bundleIdentifier != kHostBundle) return done(false);
        ZovDictation::dictate(payload, std::move(done));
    };
    DictationOverlayController::styleProvider = [](const std::string& bundle, auto done) {
        if (bundle != kHostBundle) return done(std::nullopt);
        ZovDictation::zovStyle(std::move(done));
    };
    DictationOverlayController::indexProvider = [](const std::string& bundle, auto done) {
        if (bundle != kHostBundle) return done(std::nullopt);
        ZovDictation::zovIndex(std::move(done));
    };
    DictationOverlayController::textProvider = [](const std::string& bundle, std::int64_t start, auto done) {
        if (bundle != kHostBundle) return done(std::nullopt);
        ZovDictation::zovText(start, std::move(done));
    };
}

ComputerOutcome routeGeneral(const std::string& action, const std::optional<ComputerParams>& params) {
    const ComputerParams& p = paramsOrEmpty(params);
    if (action == "ask_local") {
        auto answerText = FileNamer::askOnDevice(text(p, "prompt"));
        return ComputerOutcome::success(answerText ? json{{"text", *answerText}} : json::object());
    }
    if (action == "calls_watch") {
        onMainAndWait([] { DesktopCalls::shared().watch(); });
        return ComputerOutcome::success();
    }
    if (action == "call_record_start") {
        auto window = p.unsigned32("window");
        std::string path = text(p, "path");
        return onMainAndWait([&] { return DesktopCalls::shared().startRecording(path, window); });
    }
    if (action == "call_record_stop") {
        onMainAndWait([] { DesktopCalls::shared().stopRecording(); });
        return ComputerOutcome::success();
    }
    if (startsWith(action, "bubble_")) {
        double startedAt = number(p, "startedAt", nowMilliseconds());
        double width = number(p, "width", 200);
        auto shape = CameraBubble::shapeFrom(text(p, "shape", "square")).value_or(CameraBubble::Shape::square);
        bool paused = p.bool_("paused").value_or(false);
        onMainAndWait([&] {
            if (action == "bubble_show") ZovBubble::show(startedAt, width, shape);
            else if (action == "bubble_paused") ZovBubble::setPaused(paused);
            else ZovBubble::hide();
        });
        return ComputerOutcome::success();
    }
    if (action == "edit_video") return VideoCutter::keep(text(p, "path"), text(p, "out"), numberLists(p, "keep"));
    if (action == "audio_levels") return AudioLevels::measure(text(p, "path"));
    if (action == "mono_audio") return AudioDownmixer::mono(text(p, "path"), text(p, "out"));
    if (action == "make_gif") {
        auto frames = textList(p, "frames");
        if (!frames.empty()) return GifMaker::make(frames, text(p, "out"));
        return GifMaker::make(text(p, "path"), text(p, "out"), number(p, "start_ms", 0));
    }
    if (action == "bake_camera")
        return CameraBaker::bake(text(p, "path"), text(p, "camera"), text(p, "out"), number(p, "offset", 0),
                                 numberLists(p, "places"), p.number("corner"));
    if (action == "bake_edit") return EditBaker::bake(text(p, "job"));
    if (action == "transcribe_file") return Transcriber::transcribe(text(p, "path"));
    if (action == "describe_file") {
        std::optional<FileNamer::Point> cursor;
        auto x = p.number("cursor_x"), y = p.number("cursor_y");
        if (x && y) cursor = FileNamer::Point{*x, *y};
        return ComputerOutcome::success(FileNamer::describe(text(p, "path"), text(p, "seen_in"), cursor));
    }
    if (startsWith(action, "messages_")) return Messages::run(action.substr(9), params);
    return RemoteControl::run(ComputerJob{action, params});
}

void dispatch(Request request) {
    const std::string& action = request.action;
    if (action == "system_dictation_start") {
        const json id = request.id;
        onMainThread([request = std::move(request)] {
            const ComputerParams& p = paramsOrEmpty(request.params);
            auto& session = SystemDictation::shared();
            session.setShortcut(text(p, "mode", "fn"), p.unsigned32("keyCode"), p.unsigned32("modifiers"));
            installHostPageProviders();
            session.start();
        });
        replyFixed(id);  // at once: a busy main thread never holds the host up
        return;
    }
    if (action == "system_dictation_toggle") {
        onMainThread([] { SystemDictation::shared().toggle(false); });
        replyFixed(request.id);  // at once, as the start is
        return;
    }
    if (action == "system_dictation_tidied") {
        const ComputerParams& p = paramsOrEmpty(request.params);
        ZovDictation::tidied(text(p, "request"), p.rawString("text"));
        replyFixed(request.id);
        return;
    }
    if (action == "speak" || action == "speak_stop") {
        onMainThread([request = std::move(request)] {
            if (request.action == "speak") {
                json id = request.id;
                Speaker::shared().speak(text(paramsOrEmpty(request.params), "text"), [id] { replyFixed(id); });
            } else {
                Speaker::shared().stop();
                replyFixed(request.id);
            }
        });
        return;
    }
    if (startsWith(action, "dictate_")) {
        onMainThread([request = std::move(request)] {
            if (request.action == "dictate_start") Dictation::shared().start();
            else Dictation::shared().stop();
            replyFixed(request.id);
        });
        return;
    }
    // One task per request, so a slow action never holds back another.
    {
        std::lock_guard lock(inFlightMutex);
        ++inFlight;
    }
    std::thread([request = std::move(request)] {
        ComputerOutcome outcome;
        try {
            outcome = routeGeneral(request.action, request.params);
        } catch (const std::exception&) {
            outcome = ComputerOutcome::failure("Something went wrong. Try again.");
        }
        reply(request.id, outcome);
        std::lock_guard lock(inFlightMutex);
        --inFlight;
        inFlightDone.notify_all();
    }).detach();
}

void startInputReader() {
    std::thread([] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (auto request = parseRequest(line)) dispatch(std::move(*request));
        }
        // End of input: let what the main queue already holds and the general
        // tasks in flight finish, write out the lines queued by then (each wait
        // bounded), then end with status 0.
        {
            std::unique_lock lock(inFlightMutex);
            inFlightDone.wait_for(lock, std::chrono::seconds(2), [] { return inFlight == 0; });
        }
        auto mainDone = std::make_shared<std::promise<void>>();
        auto future = mainDone->get_future();
        onMainThread([mainDone] { mainDone->set_value(); });
        future.wait_for(std::chrono::seconds(2));
        drainAnswers(std::chrono::seconds(2));
        std::_Exit(0);
    }).detach();
}

void runComputer() {
    drainAnswers(std::chrono::milliseconds(0));  // creates the "answers" queue before the first line
    // The user's key and click times count on the main clock, as the moments they are compared with.
    platform::desktop::setEventClock([] { return MainClock::shared()->now(); });
    (void)platform::desktop::shared();           // a scenario that cannot be used is reported now
    installTranscriptionEngines();
    // Meeting detection asks the sound server which applications record.
    MicrophoneUsers::setHardware(Dictation::defaultAudioHardware());
    startInputReader();
    platform::dispatch::MainQueue::shared().run();
    std::_Exit(0);
}

}  // namespace zov::computer
