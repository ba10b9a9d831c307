#pragma once
// The page behind the caret, read from the screen's pixels (never our own
// panels): whether it is light, and its background colour right of the caret.
#include "platform/desktop/desktop.hpp"
#include "platform/graphics/graphics.hpp"

#include <functional>
#include <optional>

namespace zov::computer {

struct PageTone {
    // Main thread; `done` runs exactly once on the main thread (at once, before
    // returning, when there can be no answer).
    static void isLight(platform::desktop::Rect caret, std::function<void(std::optional<bool>)> done);
    // Any thread (blocking).
    static std::optional<platform::graphics::Color> color(platform::desktop::Rect caret);
    // The light test over a 16 x 4 picture of the sample area.
    static std::optional<bool> isLightNow(platform::desktop::Rect caret);
};

}  // namespace zov::computer
