#pragma once
// Capture from a PulseAudio source: a microphone, or the monitor of a sink
// (what the computer plays). Buffers come on the client's own thread.
// Configuration changes are told when the recorded source goes away, the
// stream is moved to another source, or (recording the default source) the
// server's default source changes.
#include "platform/audio_capture/audio_capture.hpp"

#include <string>

namespace zov::platform::audio_capture {

class PulseCapture : public AudioCapture {
public:
    // The monitor of the server's default sink.
    static constexpr const char* kDefaultMonitor = "@DEFAULT_MONITOR@";

    struct Options {
        // A source name; empty: the server's default source (the microphone).
        std::string source;
        // 0: the source's own rate and channel count.
        double sampleRate = 48000;
        int channels = 2;
        // How the stream is named to the server.
        std::string streamName = "Zov capture";
    };
    explicit PulseCapture(Options options);
    ~PulseCapture() override;

    // A server answers where libpulse looks (PULSE_SERVER, the user's runtime
    // folder, a system-wide server); none is ever spawned.
    static bool serverAvailable();

    // PulseAudio asks no permission: always granted.
    void requestAccess(std::function<void(bool)> done) override;
    double sampleRate() override { return format().sampleRate; }
    // The format recorded: the options', each 0 filled from the source's own
    // (asked of the server; {0, 0} when it cannot be asked).
    Format format() override;
    // False when no server answers or the source cannot be recorded.
    bool start(std::size_t bufferFrames, OnBuffer onBuffer) override;
    std::string lastError() override;
    void stop() override;
    bool isRunning() override;

    struct Impl;

private:
    Options options_;
    std::mutex mutex_;
    std::string lastError_ = "The microphone could not be started.";
    std::unique_ptr<Impl> impl_;
};

}  // namespace zov::platform::audio_capture
