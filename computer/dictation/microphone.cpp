// The session's microphone: opened for a recogniser, closed, and reopened when
// the input device changes. The capture's buffers are measured and converted
// on the capture's own thread; only their levels come to the main thread.
#include "computer/dictation/system_dictation.hpp"

#include "computer/bridge/dictation.hpp"
#include "computer/core/dictation_log.hpp"
#include "computer/core/main_thread.hpp"
#include "platform/audio_capture/audio_capture.hpp"
#include "platform/base/error.hpp"

#include <cmath>

namespace zov::computer {

void SystemDictation::openMicrophone(double targetRate, MicrophoneTap tap) {
    if (!capture_) throw zov::Error("No usable microphone input.");
    capture_->stop();
    Dictation::preferBuiltInMic(*capture_);
    const auto format = capture_->format();
    if (!(format.sampleRate > 0) || format.channels <= 0) throw zov::Error("No usable microphone input.");
    if (!std::isfinite(format.sampleRate)) throw zov::Error("Couldn't configure the microphone.");
    auto converter = std::make_shared<MicrophoneConverter>(format.sampleRate, targetRate);  // throws when it cannot be made
    converter_ = converter;
    const std::uint64_t generation = ++*captureGeneration_;
    auto current = captureGeneration_;
    std::weak_ptr<SystemDictation> weak = weak_from_this();
    const bool started =
        capture_->start(2048, [converter, current, generation, tap, weak](const platform::audio_capture::Buffer& b) {
            if (current->load() != generation || weak.expired()) return;
            auto then = tap(b, *converter);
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
    openMicrophone(targetRate, [feed](const platform::audio_capture::Buffer& b, MicrophoneConverter& converter) {
        const double level = loudness(b);
        auto measured = bands(b);
        auto samples = converter.convert(b);
        if (!samples.empty()) feed(samples.data(), samples.size());
        // The level goes to the overlay whether or not samples came out.
        return std::function<void(SystemDictation&)>([level, measured](SystemDictation& self) {
            self.levelArrived(level, measured);
        });
    });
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
    converter_.reset();
}

}  // namespace zov::computer
