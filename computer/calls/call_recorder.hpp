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

class CallRecorder : public CallRecording {
public:
    CallRecorder();
    ~CallRecorder() override;
    void start(std::uint32_t window, const std::filesystem::path& to) override;
    std::optional<std::string> stop() override;

    // The capture file for a destination: its last extension replaced by "capture.mp4".
    static std::filesystem::path capturePath(const std::filesystem::path& destination);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace zov::computer
