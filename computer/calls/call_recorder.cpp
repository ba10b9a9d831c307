#include "computer/calls/call_recorder.hpp"

#include "platform/desktop/desktop.hpp"
#include "platform/media/export.hpp"
#include "platform/media/mixdown.hpp"
#include "platform/screen_capture/screen_capture.hpp"

#include <algorithm>
#include <chrono>
#include <future>

namespace zov::computer {

namespace sc = platform::screen_capture;

struct CallRecorder::State {
    std::mutex mutex;
    std::unique_ptr<sc::Stream> stream;
    std::optional<std::filesystem::path> raw, final_;
    std::optional<std::string> failure;
    std::shared_ptr<std::promise<void>> finished;
    std::function<void()> stoppedByItself;

    // Resumes the parked waiter once; later callers find none.
    void resume() {
        std::shared_ptr<std::promise<void>> waiter;
        {
            std::lock_guard lock(mutex);
            waiter.swap(finished);
        }
        if (waiter) waiter->set_value();
    }
    void fail(const std::string& text) {
        std::lock_guard lock(mutex);
        failure = text;
    }
};

CallRecorder::CallRecorder() : state_(std::make_shared<State>()) {}

CallRecorder::~CallRecorder() {
    std::unique_ptr<sc::Stream> stream;
    {
        std::lock_guard lock(state_->mutex);
        stream.swap(state_->stream);
    }
    // Destroying a running stream ends capture and closes its file.
}

std::filesystem::path CallRecorder::capturePath(const std::filesystem::path& destination) {
    auto p = destination;
    p.replace_extension("capture.mp4");
    return p;
}

CaptureSize CallRecorder::captureSize(double widthPoints, double heightPoints, double scale) {
    const double w = std::min(widthPoints * scale, 2560.0);
    auto even = [](double v) {
        if (!(v > 0)) return 0;
        if (v > 1e9) v = 1e9;
        return static_cast<int>(v) & ~1;
    };
    return {even(w), even(heightPoints * (w / std::max(widthPoints, 1.0)))};
}

void CallRecorder::start(std::uint32_t window, const std::filesystem::path& to) {
    auto desktop = platform::desktop::shared();
    std::vector<sc::ShareableWindow> windows;
    try {
        windows = sc::shareableWindows(*desktop);
    } catch (const sc::CaptureError& e) {
        throw RecordingError(e.what());
    }
    auto it = std::find_if(windows.begin(), windows.end(), [&](const auto& w) { return w.windowID == window; });
    if (it == windows.end()) throw RecordingError(kWindowUnavailableText);
    auto filter = sc::filterForWindow(*desktop, *it);
    sc::StreamConfiguration config;
    auto size = captureSize(it->frame.width, it->frame.height, filter.pointPixelScale);
    config.width = std::max(size.width, 2);
    config.height = std::max(size.height, 2);

    const auto raw = capturePath(to);
    {
        std::lock_guard lock(state_->mutex);
        state_->final_ = to;
        state_->raw = raw;
    }
    std::error_code ec;
    std::filesystem::remove(raw, ec);

    std::weak_ptr<State> weak = state_;
    sc::StreamCallbacks callbacks;
    callbacks.recordingDidFinish = [weak] {
        if (auto s = weak.lock()) s->resume();
    };
    callbacks.recordingDidFail = [weak](const std::string& text) {
        if (auto s = weak.lock()) {
            s->fail(text);
            s->resume();
        }
    };
    callbacks.didStopWithError = [weak, this](const std::string& text) {
        auto s = weak.lock();
        if (!s) return;
        s->fail(text);
        if (onStoppedByItself) onStoppedByItself();
    };
    auto stream = std::make_unique<sc::Stream>(*desktop, filter, config, sc::defaultAudioSources(*desktop), callbacks);
    try {
        stream->addRecordingOutput({raw});
        stream->startCapture();
    } catch (const sc::CaptureError& e) {
        throw RecordingError(e.what());
    }
    std::lock_guard lock(state_->mutex);
    state_->stream = std::move(stream);
}

std::optional<std::string> CallRecorder::stop() {
    std::future<void> finished;
    std::filesystem::path raw, final_;
    sc::Stream* stream = nullptr;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->stream || !state_->raw || !state_->final_) return std::string("Not recording.");
        state_->finished = std::make_shared<std::promise<void>>();
        finished = state_->finished->get_future();
        raw = *state_->raw;
        final_ = *state_->final_;
        stream = state_->stream.get();
    }
    // The wait is bounded from the stop request on, so a stream that never
    // answers cannot hold the recording.
    stream->stopCapture();
    finished.wait_for(std::chrono::seconds(3));
    std::unique_ptr<sc::Stream> ended;
    std::optional<std::string> failure;
    {
        std::lock_guard lock(state_->mutex);
        ended.swap(state_->stream);
        failure = state_->failure;
    }
    ended.reset();  // joins the writer: the capture file is closed from here on
    state_->resume();
    std::error_code ec;
    if (failure && !std::filesystem::exists(raw, ec)) return failure;

    return finish(raw, final_);
}

std::optional<std::string> CallRecorder::finish(const std::filesystem::path& raw, const std::filesystem::path& final_) {
    std::error_code ec;
    try {
        exportMic(raw, final_.parent_path() / "mic.m4a");
    } catch (const std::exception&) {
        // No microphone file; the recording itself goes on.
    }
    try {
        platform::media::mixDown(raw, final_);
        std::filesystem::remove(raw, ec);
    } catch (const std::exception&) {
        // The host still gets the call, unmixed: the capture replaces the
        // destination in one rename, or stays where it is when that fails.
        std::filesystem::rename(raw, final_, ec);
        if (ec) {
            std::error_code ignored;
            std::filesystem::remove(final_, ignored);  // a partial mix, never a whole one
            return "The recording could not be saved: " + ec.message();
        }
    }
    return std::nullopt;
}

void CallRecorder::exportMic(const std::filesystem::path& capture, const std::filesystem::path& to) {
    auto session = platform::media::AudioExportSession::make(capture, 1);
    if (!session) return;  // fewer than two audio tracks
    std::error_code ec;
    std::filesystem::remove(to, ec);
    session->exportTo(to);
}

}  // namespace zov::computer
