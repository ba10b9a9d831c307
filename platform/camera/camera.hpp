#pragma once
// The camera as a capture session: here a video clip the desktop names plays
// as the camera (in a loop); without one there is no camera.
#include "platform/desktop/desktop.hpp"
#include "platform/graphics/graphics.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

namespace zov::platform::camera {

class CaptureSession {
public:
    // The default camera's session, or nullptr when there is no camera or its
    // picture cannot be read.
    static std::shared_ptr<CaptureSession> openDefault(desktop::Desktop& desktop);
    ~CaptureSession();

    void startRunning();
    void stopRunning();
    bool isRunning() const;
    // The next picture while running (the clip starts over at its end).
    std::optional<graphics::Image> nextFrame();
    int width() const;
    int height() const;

private:
    CaptureSession() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    mutable std::mutex mutex_;
    bool running_ = false;
};

}  // namespace zov::platform::camera
