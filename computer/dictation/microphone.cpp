// The session's microphone: opened for a recogniser, closed, reopened when
// the input device changes, and handed on running from a remote start that
// failed to the fallback recogniser. The capture's buffers are measured and
// converted on the capture's own thread; only their levels come to the main thread.
#include "computer/dictation/system_dictation.hpp"

#include "computer/bridge/dictation.hpp"
#include "computer/core/dictation_log.hpp"
#include "computer/core/main_thread.hpp"
#include "platform/audio_capture/audio_capture.hpp"
#include "platform/base/error.hpp"

#include <cmath>
#include <mutex>
#include <optional>

namespace zov::computer {

// Where the capture's buffers go, read on the capture's thread: the tap of the
// recogniser that listens now. A fallback recogniser takes over the running
// capture by swapping the tap, so nothing said falls between two captures.
struct SystemDictation::MicrophoneRoute {
    std::mutex mutex;
    MicrophoneTap tap;
    std::shared_ptr<MicrophoneConverter> converter;
    double inputRate = 0, targetRate = 0;
    // While a hand-over waits for the main thread: the buffers as they came.
    std::optional<std::vector<platform::audio_capture::Buffer>> backlog;
};

void SystemDictation::openMicrophone(double targetRate, MicrophoneTap tap) {
    if (!capture_) throw zov::Error("No usable microphone input.");
    capture_->stop();
    Dictation::preferBuiltInMic(*capture_);
    const auto format = capture_->format();
    if (!(format.sampleRate > 0) || format.channels <= 0) throw zov::Error("No usable microphone input.");
    if (!std::isfinite(format.sampleRate)) throw zov::Error("Couldn't configure the microphone.");
    auto route = std::make_shared<MicrophoneRoute>();
    route->converter = std::make_shared<MicrophoneConverter>(format.sampleRate, targetRate);  // throws when it cannot be made
    route->tap = std::move(tap);
    route->inputRate = format.sampleRate;
    route->targetRate = targetRate;
    route_ = route;
    const std::uint64_t generation = ++*captureGeneration_;
    auto current = captureGeneration_;
    std::weak_ptr<SystemDictation> weak = weak_from_this();
    const bool started =
        capture_->start(2048, [route, current, generation, weak](const platform::audio_capture::Buffer& b) {
            if (current->load() != generation || weak.expired()) return;
            // Queued under the lock: a hand-over queued later runs after this buffer's work.
            std::lock_guard lock(route->mutex);
            if (route->backlog) {
                route->backlog->push_back(b);
                return;
            }
            auto then = route->tap(b, *route->converter);
            if (!then) return;
            onMainThread([weak, then = std::move(then), current, generation] {
                if (current->load() != generation) return;
                if (auto self = weak.lock()) then(*self);
            });
        });
    // The capture's own reason, unchanged.
    if (!started) throw zov::Error(capture_->lastError());
    watchForDeviceChange();
}

void SystemDictation::openLocalMicrophone(std::function<void(const float*, std::size_t)> feed, double targetRate) {
    MicrophoneTap tap = [feed](const platform::audio_capture::Buffer& b, MicrophoneConverter& converter) {
        const double level = loudness(b);
        auto measured = bands(b);
        auto samples = converter.convert(b);
        if (!samples.empty()) feed(samples.data(), samples.size());
        // The level goes to the overlay whether or not samples came out.
        return std::function<void(SystemDictation&)>([level, measured](SystemDictation& self) {
            self.levelArrived(level, measured);
        });
    };
    if (holding_ && route_) handOver(std::move(feed), targetRate, std::move(tap));
    else openMicrophone(targetRate, std::move(tap));
}

void SystemDictation::holdForFallback() {
    holding_ = true;
    heldAudio_.clear();
    for (const auto& chunk : pending_) hold(chunk);
    pending_.clear();
    pendingBytes_ = 0;
}

void SystemDictation::hold(const std::string& bytes) {
    // Bounded as the remote stream's own holding is.
    if (heldAudio_.size() >= pendingLimit / 2) return;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto bits = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[i]) |
                                                     static_cast<unsigned char>(bytes[i + 1]) << 8);
        heldAudio_.push_back(static_cast<float>(static_cast<std::int16_t>(bits)) / 32768.0f);
    }
}

void SystemDictation::handOver(std::function<void(const float*, std::size_t)> feed, double targetRate,
                               MicrophoneTap tap) {
    auto route = route_;
    auto converter = route->converter;
    if (targetRate != route->targetRate)
        converter = std::make_shared<MicrophoneConverter>(route->inputRate, targetRate);  // throws: still held
    {
        std::lock_guard lock(route->mutex);
        route->backlog.emplace();
    }
    // Buffers the remote tap already sent to the main queue reach heldAudio_
    // before this runs; later ones wait in the backlog.
    std::weak_ptr<SystemDictation> weak = weak_from_this();
    onMainThread([weak, route, converter, targetRate, feed = std::move(feed), tap = std::move(tap)] {
        auto self = weak.lock();
        if (!self || self->route_ != route || !self->holding_) return;
        std::vector<std::function<void(SystemDictation&)>> levels;
        {
            std::lock_guard lock(route->mutex);
            self->feedHeldAudio(feed, targetRate);
            for (const auto& b : *route->backlog)
                if (auto then = tap(b, *converter)) levels.push_back(std::move(then));
            route->backlog.reset();
            route->tap = tap;
            route->converter = converter;
            route->targetRate = targetRate;
        }
        self->holding_ = false;
        self->heldAudio_.clear();
        for (auto& then : levels) then(*self);
    });
}

void SystemDictation::feedHeldAudio(const std::function<void(const float*, std::size_t)>& feed, double rate) {
    if (heldAudio_.empty()) return;
    if (rate == 16000) {
        feed(heldAudio_.data(), heldAudio_.size());
        return;
    }
    platform::audio_capture::Buffer buffer;
    buffer.sampleRate = 16000;
    buffer.channels.push_back(heldAudio_);
    try {
        MicrophoneConverter converter(16000, rate);
        auto samples = converter.convert(buffer);
        if (!samples.empty()) feed(samples.data(), samples.size());
    } catch (const std::exception&) {
        // A rate nothing converts to: the microphone's own audio still comes.
    }
}

void SystemDictation::watchForDeviceChange() {
    std::weak_ptr<SystemDictation> weak = weak_from_this();
    micConfigObserver_ = capture_->observeConfigurationChange([weak] {
        onMainThread([weak] {
            if (auto self = weak.lock()) self->microphoneChanged();
        });
    });
}

void SystemDictation::microphoneChanged() {
    if (!listening_ || !reopenMicrophone_) return;
    stopCapture();
    try {
        reopenMicrophone_();
        DictationLog::write("input device changed; mic reopened");
    } catch (const std::exception& e) {
        DictationLog::write(std::string("input device changed and the mic could not be reopened: ") + e.what());
        notify("Dictation lost the microphone", "The input device changed. Start dictation again.");
        teardown(true);
        if (overlay_) overlay_->hide();
    }
}

void SystemDictation::stopCapture() {
    micConfigObserver_.reset();
    ++*captureGeneration_;
    if (capture_) capture_->stop();
    route_.reset();
    holding_ = false;
    heldAudio_.clear();
}

}  // namespace zov::computer
