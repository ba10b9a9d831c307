#pragma once
// The inside of the caret pill: dithered sand computed pixel by pixel, a
// wobbling blob while closed that spreads into four voice-driven mounds as it
// opens, flattening under a sweeping band while the text is tidied. A pure
// function of its inputs.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace zov::computer {

struct SandField {
    static constexpr std::array<double, 16> bayer = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};

    // width x height pixels of red, green, blue and an unused fourth byte (255),
    // rows top to bottom.
    struct Bitmap {
        int width = 0, height = 0;
        std::vector<std::uint8_t> bytes;
    };

    // `width` and `height` in points (two pixels per point); `time` in seconds
    // since 1 January 2001.
    static std::optional<Bitmap> render(double width, double height, double spread, bool light, double time,
                                        bool command, const std::array<double, 4>& mounds, double think);
};

}  // namespace zov::computer
