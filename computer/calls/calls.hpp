#pragma once
// Meeting detection, call recording and the camera bubble as the router reaches them.
#include "computer/calls/desktop_calls.hpp"

#include <optional>
#include <string>

namespace zov::computer {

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
