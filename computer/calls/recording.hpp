#pragma once
// What the call watcher needs of one recording of a call window.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace zov::computer {

// A failure to start, with the text the host is told.
class RecordingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CallRecording {
public:
    virtual ~CallRecording() = default;
    // Starts capturing the window into files beside `to`; throws RecordingError
    // (nothing running) or returns with the capture running.
    virtual void start(std::uint32_t window, const std::filesystem::path& to) = 0;
    // Ends the recording; absent when the destination is in place, else the
    // failure text. Never leaves the capture running. Blocks.
    virtual std::optional<std::string> stop() = 0;
    // Called (on any thread) when the capture stops by itself.
    std::function<void()> onStoppedByItself;
};

}  // namespace zov::computer
