#pragma once
// Meeting detection, call recording and the camera bubble as the router reaches
// them. Not available in this build yet: the watch and the bubble do nothing,
// recording answers that it is not available.
#include "computer/core/params.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace zov::computer {

class DesktopCalls {
public:
    // Main thread only.
    static DesktopCalls& shared();
    void watch();
    ComputerOutcome startRecording(const std::string& path, std::optional<std::uint32_t> window);
    void stopRecording();
    bool watching() const { return watching_; }

private:
    bool watching_ = false;
};

struct CameraBubble {
    enum class Shape { square, portrait, landscape };
    // "square", "portrait", "landscape"; any other word gives no shape.
    static std::optional<Shape> shapeFrom(const std::string& word);
};

struct ZovBubble {
    // startedAt: milliseconds since 1970; width in points.
    static void show(double startedAt, double width, CameraBubble::Shape shape);
    static void setPaused(bool paused);
    static void hide();
};

}  // namespace zov::computer
