#pragma once
// Microphone capture: permission, the input format, and buffers delivered on
// the capture's own thread while it runs.
//
// Backends: MemoryCapture plays samples from an array or a WAV file, as if they
// came from a microphone. Without one set, the shared capture has no input and
// does not start.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <vector>

namespace zov::platform::audio_capture {

struct Buffer {
    double sampleRate = 16000;
    // One vector of float samples per channel, all the same length.
    std::vector<std::vector<float>> channels;
    std::size_t frames() const { return channels.empty() ? 0 : channels.front().size(); }
};

class AudioCapture {
public:
    using OnBuffer = std::function<void(const Buffer&)>;
    virtual ~AudioCapture() = default;
    // Asks for microphone access; `done` may run on any thread.
    virtual void requestAccess(std::function<void(bool granted)> done) = 0;
    virtual double sampleRate() = 0;
    // Starts delivering buffers of `bufferFrames` frames (the last may be shorter)
    // on the capture's own thread. False when the input cannot start.
    virtual bool start(std::size_t bufferFrames, OnBuffer onBuffer) = 0;
    // After stop() returns no more buffers are delivered. Safe to call when stopped.
    virtual void stop() = 0;
    virtual bool isRunning() = 0;
    // Points the input at an audio device (its id in the audio-device layer).
    // False when this input has no unit whose device can be chosen.
    virtual bool setCurrentDevice(std::uint32_t /*device*/) { return false; }
};

class MemoryCapture : public AudioCapture {
public:
    struct Options {
        bool granted = true;
        bool canStart = true;
        // Pace buffers as a microphone would; otherwise deliver them at once.
        bool realtime = false;
    };
    MemoryCapture(std::vector<float> samples, double sampleRate, Options options);
    MemoryCapture(std::vector<float> samples, double sampleRate) : MemoryCapture(std::move(samples), sampleRate, Options{}) {}
    ~MemoryCapture() override;
    // 16-bit PCM or 32-bit float WAV; channels are averaged. Throws zov::Error.
    static std::shared_ptr<MemoryCapture> fromWavFile(const std::filesystem::path& path, Options options);

    void requestAccess(std::function<void(bool)> done) override;
    double sampleRate() override { return sampleRate_; }
    bool start(std::size_t bufferFrames, OnBuffer onBuffer) override;
    void stop() override;
    bool isRunning() override;
    bool setCurrentDevice(std::uint32_t device) override;
    // The device last chosen with setCurrentDevice; 0 before any.
    std::uint32_t currentDevice() const { return currentDevice_; }
    // Blocks until every sample has been delivered or the capture stopped.
    void waitUntilDrained();

private:
    std::vector<float> samples_;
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

std::shared_ptr<AudioCapture> shared();
void setShared(std::shared_ptr<AudioCapture> capture);

}  // namespace zov::platform::audio_capture
