#include "computer/media/masks.hpp"

#include "computer/core/squircle.hpp"
#include "computer/media/common.hpp"
#include "platform/base/util.hpp"
#include "platform/graphics/path.hpp"

#include <algorithm>
#include <cmath>

namespace zov::computer {

std::optional<std::string> MaskCache::key(double w, double h, double r, std::optional<double> smoothing) {
    auto W = media_jobs::wholeNumber(w), H = media_jobs::wholeNumber(h), R = media_jobs::wholeNumber(r);
    if (!W || !H || !R) return std::nullopt;
    std::string k = std::to_string(*W) + "x" + std::to_string(*H) + "r" + std::to_string(*R);
    if (smoothing) {
        if (!std::isfinite(*smoothing)) return std::nullopt;
        k += "s" + floatText(*smoothing);
    }
    return k;
}

std::shared_ptr<const Mask> MaskCache::mask(double w, double h, double r, double smoothing, bool keyed) {
    auto k = key(w, h, r, keyed ? std::optional<double>(smoothing) : std::nullopt);
    if (!k || !std::isfinite(r)) return nullptr;
    std::lock_guard<std::mutex> guard(lock_);
    if (auto it = masks_.find(*k); it != masks_.end()) return it->second;
    auto white = std::make_shared<Mask>();
    const long long pw = static_cast<long long>(w), ph = static_cast<long long>(h);
    if (pw < 1 || ph < 1 || pw > 32767 || ph > 32767) return white;  // not cached
    white->width = static_cast<int>(pw);
    white->height = static_cast<int>(ph);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, white->width, white->height);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return white;  // no bitmap: plain white, not cached
    }
    cairo_t* cr = cairo_create(s);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    auto outline = smoothing > 0 ? Squircle::path(w, h, r, smoothing) : platform::graphics::Path::roundedRect(0, 0, w, h, r);
    outline.appendTo(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    auto drawn = std::make_shared<Mask>();
    drawn->width = white->width;
    drawn->height = white->height;
    drawn->surface = s;
    if (masks_.size() > kLimit) masks_.clear();
    masks_[*k] = drawn;
    return drawn;
}

std::size_t MaskCache::size() const {
    std::lock_guard<std::mutex> guard(lock_);
    return masks_.size();
}

bool MaskCache::contains(const std::string& key) const {
    std::lock_guard<std::mutex> guard(lock_);
    return masks_.count(key) != 0;
}

cairo_surface_t* frameSurface(const platform::media::Frame& frame, bool opaque) {
    return cairo_image_surface_create_for_data(frame.data, opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32,
                                               frame.width, frame.height, frame.stride);
}

void drawMirroredCover(cairo_t* cr, const platform::media::Frame& camera, double x, double y, double w, double h,
                       const Mask& mask) {
    if (camera.width < 1 || camera.height < 1) return;
    const double cw = camera.width, ch = camera.height;
    const double k = std::max(w / cw, h / ch);
    const double dx = -(k * cw - w) / 2, dy = -(k * ch - h) / 2;
    cairo_surface_t* s = frameSurface(camera, true);
    cairo_pattern_t* p = cairo_pattern_create_for_surface(s);
    // Pattern space from the bubble's: mirrored, scaled by k, centred.
    cairo_matrix_t m;
    cairo_matrix_init(&m, -1 / k, 0, 0, 1 / k, cw + (dx + x) / k, -(dy + y) / k);
    cairo_pattern_set_matrix(p, &m);
    cairo_pattern_set_filter(p, CAIRO_FILTER_GOOD);
    cairo_save(cr);
    cairo_set_source(cr, p);
    paintThroughMask(cr, mask, x, y);
    cairo_restore(cr);
    cairo_pattern_destroy(p);
    cairo_surface_destroy(s);
}

void paintThroughMask(cairo_t* cr, const Mask& mask, double x, double y) {
    if (mask.surface) {
        cairo_mask_surface(cr, mask.surface, x, y);
    } else {
        cairo_rectangle(cr, x, y, mask.width, mask.height);
        cairo_fill(cr);
    }
}

}  // namespace zov::computer
