#include "computer/calls/call_recorder.hpp"

#include "platform/desktop/desktop.hpp"

namespace zov::computer {

struct CallRecorder::State {};

CallRecorder::CallRecorder() : state_(std::make_shared<State>()) {}
CallRecorder::~CallRecorder() = default;

std::filesystem::path CallRecorder::capturePath(const std::filesystem::path& destination) {
    auto p = destination;
    p.replace_extension("capture.mp4");
    return p;
}

void CallRecorder::start(std::uint32_t, const std::filesystem::path&) { throw RecordingError(kWindowUnavailableText); }

std::optional<std::string> CallRecorder::stop() { return std::string("Not recording."); }

}  // namespace zov::computer
