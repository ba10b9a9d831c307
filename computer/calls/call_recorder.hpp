#pragma once
// One recording of a call window: capture (window picture, system sound and
// microphone) into a capture file beside the destination, then the microphone
// alone to "mic.m4a" and all sound mixed into the destination.
#include "computer/calls/recording.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zov::computer {

inline constexpr const char* kWindowUnavailableText =
    "The call window isn't available to record. Check Screen Recording for Zov in System Settings \u203a Privacy & "
    "Security.";

struct CaptureSize {
    int width = 0, height = 0;
    bool operator==(const CaptureSize&) const = default;
};

class CallRecorder : public CallRecording {
public:
    CallRecorder();
    ~CallRecorder() override;
    void start(std::uint32_t window, const std::filesystem::path& to) override;
    std::optional<std::string> stop() override;

    // The capture file for a destination: its last extension replaced by "capture.mp4".
    static std::filesystem::path capturePath(const std::filesystem::path& destination);
    // Pixels of the capture of a window: at most 2560 wide, the window's
    // aspect, both even.
    static CaptureSize captureSize(double widthPoints, double heightPoints, double scale);
    // The capture's second audio track (the microphone) alone as an M4A file;
    // nothing when the capture has fewer than two. Throws on failure.
    // After capture: the microphone file, then the mix into the destination
    // (the capture deleted), or on a failed mix the capture renamed to the
    // destination. A failure text only when neither leaves a file there.
    static std::optional<std::string> finish(const std::filesystem::path& capture,
                                             const std::filesystem::path& destination);
    static void exportMic(const std::filesystem::path& capture, const std::filesystem::path& to);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace zov::computer
