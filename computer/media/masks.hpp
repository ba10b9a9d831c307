#pragma once
// Rounded masks of the two video compositors, drawn once per size and kept
// in a small cache guarded by one lock.
#include "platform/media/composition.hpp"

#include <cairo.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zov::computer {

// An 8-bit alpha picture: 255 inside the outline, 0 outside. A mask without
// a surface is plain white (nothing cut away).
struct Mask {
    int width = 0, height = 0;
    cairo_surface_t* surface = nullptr;
    Mask() = default;
    Mask(const Mask&) = delete;
    Mask& operator=(const Mask&) = delete;
    ~Mask() {
        if (surface) cairo_surface_destroy(surface);
    }
};

class MaskCache {
public:
    static constexpr std::size_t kLimit = 32;
    // "WxHrR" (and "sS" with the smoothing's shortest text when asked),
    // whole numbers by truncation; nullopt when a number is not finite or
    // lies outside the 64-bit range.
    static std::optional<std::string> key(double w, double h, double r, std::optional<double> smoothing);

    // The mask for a w x h outline of corner radius r: a squircle of the
    // given smoothing when it is above 0, else a plain rounded rectangle.
    // `keyed` adds the smoothing to the key. Null when the key is unusable
    // (the caller leaves the layer out).
    std::shared_ptr<const Mask> mask(double w, double h, double r, double smoothing, bool keyed);

    std::size_t size() const;
    bool contains(const std::string& key) const;

private:
    mutable std::mutex lock_;
    std::map<std::string, std::shared_ptr<const Mask>> masks_;
};

// A Cairo surface over a BGRA frame's pixels (no copy); `opaque` ignores
// the alpha bytes. The caller destroys it.
cairo_surface_t* frameSurface(const platform::media::Frame& frame, bool opaque);

// The camera picture mirrored left to right, scaled to cover a w x h
// rectangle at (x, y) (aspect kept, centred) and cut by the mask.
void drawMirroredCover(cairo_t* cr, const platform::media::Frame& camera, double x, double y, double w, double h,
                       const Mask& mask);

// Paints the current source through the mask at (x, y), or a plain
// rectangle for a white mask.
void paintThroughMask(cairo_t* cr, const Mask& mask, double x, double y);

}  // namespace zov::computer
