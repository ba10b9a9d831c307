#pragma once
// Microphone capture: permission, the input format, and buffers delivered on
// the capture's own thread while it runs.
//
// Backends: MemoryCapture plays samples from an array or a WAV file, as if they
// came from a microphone; PulseCapture (pulse_capture.hpp) records a PulseAudio
// source. The shared capture is chosen once: the microphone scenario named by
// ZOV_AUDIO_SCENARIO, else the sound server's default source when a server
// answers, else an input that has no format and does not start.
#include "platform/dispatch/callback_slot.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <string>
#include <vector>

namespace zov::platform::audio_capture {

struct Buffer {
    double sampleRate = 16000;
    // One vector of float samples per channel, all the same length.
    std::vector<std::vector<float>> channels;
    std::size_t frames() const { return channels.empty() ? 0 : channels.front().size(); }
};

// The input's hardware format; a rate of 0 or no channels: no usable input.
struct Format {
    double sampleRate = 0;
    int channels = 0;
};

class AudioCapture {
public:
    using OnBuffer = std::function<void(const Buffer&)>;
    virtual ~AudioCapture() = default;
    // Asks for microphone access; `done` may run on any thread.
    virtual void requestAccess(std::function<void(bool granted)> done) = 0;
    virtual double sampleRate() = 0;
    // The format buffers come in (one channel at sampleRate() unless a backend knows better).
    virtual Format format() { return {sampleRate(), 1}; }
    // Starts delivering buffers of `bufferFrames` frames (the last may be shorter)
    // on the capture's own thread. False when the input cannot start; then
    // lastError() tells why.
    virtual bool start(std::size_t bufferFrames, OnBuffer onBuffer) = 0;
    // Why the last start failed (a generic text when the backend cannot tell).
    virtual std::string lastError() { return "The microphone could not be started."; }
    // `changed` runs (on any thread, never inside start() or stop()) whenever
    // the input's device or format changes, for as long as the token is kept;
    // once the token is dropped no call into `changed` runs any more.
    // It must not call back into the capture on that thread.
    std::shared_ptr<void> observeConfigurationChange(std::function<void()> changed);
    // After stop() returns no more buffers are delivered. Safe to call when stopped.
    virtual void stop() = 0;
    virtual bool isRunning() = 0;
    // Points the input at an audio device (its id in the audio-device layer).
    // False when this input has no unit whose device can be chosen.
    virtual bool setCurrentDevice(std::uint32_t /*device*/) { return false; }

protected:
    // Tells every observer that the configuration changed.
    void configurationChanged();

private:
    std::mutex observersMutex_;
    std::vector<std::shared_ptr<dispatch::CallbackSlot<void()>>> observers_;
};

class MemoryCapture : public AudioCapture {
public:
    struct Options {
        bool granted = true;
        bool canStart = true;
        // What a start that cannot start says.
        std::string startError = "The microphone could not be started.";
        // WAV files: keep every channel (otherwise they are averaged into one).
        bool keepChannels = false;
        // Pace buffers as a microphone would; otherwise deliver them at once.
        bool realtime = false;
    };
    MemoryCapture(std::vector<float> samples, double sampleRate, Options options);
    MemoryCapture(std::vector<float> samples, double sampleRate) : MemoryCapture(std::move(samples), sampleRate, Options{}) {}
    // One vector per channel (cut to the shortest).
    struct Channels {
        std::vector<std::vector<float>> samples;
    };
    MemoryCapture(Channels channels, double sampleRate, Options options);
    ~MemoryCapture() override;
    // 16-bit PCM or 32-bit float WAV; channels are averaged. Throws zov::Error.
    static std::shared_ptr<MemoryCapture> fromWavFile(const std::filesystem::path& path, Options options);

    void requestAccess(std::function<void(bool)> done) override;
    double sampleRate() override { return sampleRate_; }
    Format format() override;
    bool start(std::size_t bufferFrames, OnBuffer onBuffer) override;
    std::string lastError() override;
    void stop() override;
    bool isRunning() override;
    bool setCurrentDevice(std::uint32_t device) override;
    // The device last chosen with setCurrentDevice; 0 before any.
    std::uint32_t currentDevice() const { return currentDevice_; }
    // Blocks until every sample has been delivered or the capture stopped.
    void waitUntilDrained();
    // The input device changes: the observers are told (on the caller's thread).
    void changeDevice() { configurationChanged(); }
    // From now on the input cannot start, for this reason.
    void refuseStart(std::string why);

private:
    std::vector<std::vector<float>> channels_;
    double sampleRate_;
    Options options_;
    std::mutex mutex_;
    std::condition_variable_any drained_;
    bool running_ = false;
    bool finished_ = true;
    std::shared_ptr<std::atomic<bool>> stopFlag_;
    std::thread thread_;
    std::atomic<std::uint32_t> currentDevice_{0};
};

// The process's capture (see the top of this file).
std::shared_ptr<AudioCapture> shared();
void setShared(std::shared_ptr<AudioCapture> capture);

// The capture a microphone scenario describes: a WAV file played at the pace
// of a microphone, every channel kept, or a JSON document {"wav": path,
// "granted": bool, "start_error": text (the input cannot start),
// "realtime": bool (default true)}. Throws zov::Error when it cannot be read.
std::shared_ptr<MemoryCapture> scenarioCapture(const std::filesystem::path& path);

}  // namespace zov::platform::audio_capture
