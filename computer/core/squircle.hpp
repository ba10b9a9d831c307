#pragma once
// The continuous-corner outline shared by the camera bubble and the video
// compositors, and the running-time text of recordings.
#include "platform/graphics/path.hpp"

#include <string>

namespace zov::computer {

struct Squircle {
    // The outline of a w x h rectangle whose corners are one cubic curve each,
    // in a space with the rectangle at 0..w, 0..h.
    static platform::graphics::Path path(double width, double height, double radius, double smoothing);
};

struct Elapsed {
    // "m:ss" below an hour, "h:mm:ss" from then on; dates in seconds. A
    // negative or non-finite difference reads "0:00"; one beyond the 64-bit
    // range is held at the largest count of seconds.
    static std::string string(double since, double now);
    static std::string string(double since);
};

}  // namespace zov::computer
