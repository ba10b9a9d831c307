#pragma once
// Window capture into an MPEG-4 file: the picture of one window as H.264, the
// sound the computer plays and the microphone as two AAC tracks (in that order).
//
// Here a window's picture is the video clip the desktop names for it (played in
// a loop, scaled to the stream's size) and the two sounds are audio-capture
// sources: the desktop's sound clips, else PulseAudio's default sink monitor
// and default source when a server runs. A missing clip gives black frames
// and a missing source silence.
#include "platform/audio_capture/audio_capture.hpp"
#include "platform/desktop/desktop.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zov::platform::screen_capture {

class CaptureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ShareableWindow {
    std::uint32_t windowID = 0;
    desktop::Rect frame;  // points
    std::string title;
    std::int32_t ownerPID = 0;
};

// Every window that may be captured, on- and off-screen. Throws CaptureError
// when screen capture is not allowed.
std::vector<ShareableWindow> shareableWindows(desktop::Desktop& desktop);

struct ContentFilter {
    ShareableWindow window;
    double pointPixelScale = 1;
};
// A filter over one window, with the scale of the screen that shows it.
ContentFilter filterForWindow(desktop::Desktop& desktop, const ShareableWindow& window);

struct StreamConfiguration {
    int width = 0, height = 0;            // pixels
    int minimumFrameIntervalValue = 1;    // seconds = value / timescale
    int minimumFrameIntervalTimescale = 30;
    bool showsCursor = false;
    bool capturesAudio = true;
    bool excludesCurrentProcessAudio = true;
    bool captureMicrophone = true;
};

struct RecordingOutputConfiguration {
    std::filesystem::path outputURL;
};

// Where the sounds come from; replaced in tests.
struct AudioSources {
    std::shared_ptr<audio_capture::AudioCapture> system;
    std::shared_ptr<audio_capture::AudioCapture> microphone;
};
// Sources from the desktop's sound clips (played at their own pace); where it
// names none, PulseAudio's when a server answers; else none.
AudioSources defaultAudioSources(desktop::Desktop& desktop);

struct StreamCallbacks {
    // The capture stopped by itself with this error text.
    std::function<void(const std::string&)> didStopWithError;
    // The file is closed (complete).
    std::function<void()> recordingDidFinish;
    // Writing failed with this error text; the file may be partial or missing.
    std::function<void(const std::string&)> recordingDidFail;
};

class Stream {
public:
    Stream(desktop::Desktop& desktop, ContentFilter filter, StreamConfiguration configuration, AudioSources sources,
           StreamCallbacks callbacks);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Throws CaptureError.
    void addRecordingOutput(const RecordingOutputConfiguration& output);
    // Opens the file and starts the picture and the sounds; throws CaptureError.
    void startCapture();
    // Ends capture; the file is finished on the stream's own thread and the
    // recording callbacks follow. `done` runs once capture has stopped.
    void stopCapture(std::function<void()> done = {});
    // For tests: ends capture as if the window had gone away.
    void failForTesting(const std::string& error);
    // Frames written so far.
    std::int64_t framesWritten() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace zov::platform::screen_capture
