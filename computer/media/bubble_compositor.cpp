#include "computer/media/bubble_compositor.hpp"

#include <algorithm>
#include <cmath>

namespace zov::computer {

using namespace platform::media;

std::vector<std::vector<double>> placementRows(const std::vector<std::vector<double>>& rows) {
    std::vector<std::vector<double>> kept;
    for (const auto& r : rows)
        if (r.size() > 5) kept.push_back(r);
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a[0] < b[0]; });
    return kept;
}

std::optional<PlaceRect> rowPlace(const std::vector<std::vector<double>>& rows, double ms) {
    if (rows.empty()) return std::nullopt;
    const std::vector<double>* chosen = &rows.front();
    for (const auto& r : rows)
        if (r[0] <= ms) chosen = &r;
    const auto& r = *chosen;
    if (!(r[5] > 0)) return std::nullopt;
    return PlaceRect{r[1], r[2], r[3], r[4]};
}

BubbleInstruction::BubbleInstruction(double rangeStart, double rangeDuration, int screen_, std::optional<int> camera_,
                                     const std::vector<std::vector<double>>& rows, double corner_)
    : timeRangeStart(rangeStart),
      timeRangeDuration(rangeDuration),
      screen(screen_),
      camera(camera_),
      places(placementRows(rows)),
      corner(corner_) {
    requiredSourceTrackIDs.push_back(screen);
    if (camera) requiredSourceTrackIDs.push_back(*camera);
}

std::optional<PlaceRect> BubbleInstruction::place(double ms) const {
    if (places.empty()) return PlaceRect{0.82, 0.7, 0.15, 0.2667};
    return rowPlace(places, ms);
}

namespace {
// Whole pixels, halves away from zero; nullopt when not a usable number.
std::optional<double> roundedPixels(double v) {
    if (!std::isfinite(v) || std::fabs(v) > 1e9) return std::nullopt;
    return std::round(v);
}
}  // namespace

void BubbleCompositor::startRequest(const CompositionRequest& request) {
    auto* instruction = dynamic_cast<const BubbleInstruction*>(request.instruction);
    if (!instruction || !request.output || !request.output->data)
        throw PlatformError("CameraBaker", 1, "The operation couldn’t be completed. (CameraBaker error 1.)");
    const Frame& out = *request.output;
    const double W = out.width, H = out.height;
    cairo_surface_t* target = frameSurface(out, false);
    cairo_t* cr = cairo_create(target);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);

    if (const Frame* screen = request.sourceFrame(instruction->screen); screen && screen->width > 0 && screen->height > 0) {
        const double w = screen->width, h = screen->height;
        const double s = std::min(W / w, H / h);
        cairo_save(cr);
        cairo_translate(cr, (W - w * s) / 2, (H - h * s) / 2);
        cairo_scale(cr, s, s);
        cairo_surface_t* src = frameSurface(*screen, true);
        cairo_set_source_surface(cr, src, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_rectangle(cr, 0, 0, w, h);
        cairo_fill(cr);
        cairo_restore(cr);
        cairo_surface_destroy(src);
    }

    const Frame* camera = instruction->camera ? request.sourceFrame(*instruction->camera) : nullptr;
    if (camera) {
        if (auto place = instruction->place(request.compositionTime * 1000)) {
            auto bw = roundedPixels(std::max(place->width * W, 8.0));
            auto bh = roundedPixels(std::max(place->height * H, 8.0));
            std::optional<double> bx, by;
            if (bw && bh) {
                bx = roundedPixels(std::min(std::max(place->x * W, 0.0), W - *bw));
                const double ty = std::min(std::max(place->y * H, 0.0), H - *bh);
                by = roundedPixels(H - ty - *bh);
            }
            // A layer whose numbers cannot be pixels is left out of this frame.
            if (bw && bh && bx && by && *bw <= 32767 && *bh <= 32767) {
                auto mask = masks_.mask(*bw, *bh, instruction->corner * W, 0.6, false);
                if (mask) drawMirroredCover(cr, *camera, *bx, H - *by - *bh, *bw, *bh, *mask);
            }
        }
    }
    cairo_destroy(cr);
    cairo_surface_flush(target);
    cairo_surface_destroy(target);
}

}  // namespace zov::computer
