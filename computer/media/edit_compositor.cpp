#include "computer/media/edit_compositor.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zov::computer {

using namespace platform::media;

EditInstruction::EditInstruction(double rangeStart, double rangeDuration, int screen_, std::optional<int> camera_,
                                 EditPlan plan_)
    : timeRangeStart(rangeStart), timeRangeDuration(rangeDuration), screen(screen_), camera(camera_),
      plan(std::move(plan_)) {
    requiredSourceTrackIDs.push_back(screen);
    if (camera) requiredSourceTrackIDs.push_back(*camera);
}

namespace {

bool usable(double v) { return std::isfinite(v) && std::fabs(v) < 1e7; }
bool usable(const Rect& r) { return usable(r.x) && usable(r.y) && usable(r.width) && usable(r.height); }

// Box sizes of three passes that together approximate a Gaussian of sigma.
std::array<int, 3> boxRadii(double sigma) {
    const double ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
    int wl = static_cast<int>(std::floor(ideal));
    if (wl % 2 == 0) --wl;
    const int wu = wl + 2;
    const double mIdeal = (12 * sigma * sigma - 3.0 * wl * wl - 4.0 * 3 * wl - 3.0 * 3) / (-4.0 * wl - 4);
    const int m = static_cast<int>(std::round(mIdeal));
    std::array<int, 3> r{};
    for (int i = 0; i < 3; ++i) r[i] = ((i < m ? wl : wu) - 1) / 2;
    return r;
}

// One box pass along a line of n pixels (4 channels, float), edges repeated.
void boxLine(const float* in, float* out, int n, int stride, int radius) {
    if (radius <= 0) {
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 4; ++c) out[i * stride + c] = in[i * stride + c];
        return;
    }
    const float scale = 1.0f / static_cast<float>(2 * radius + 1);
    auto at = [&](int i, int c) { return in[std::clamp(i, 0, n - 1) * stride + c]; };
    for (int c = 0; c < 4; ++c) {
        float sum = 0;
        for (int i = -radius; i <= radius; ++i) sum += at(i, c);
        for (int i = 0; i < n; ++i) {
            out[i * stride + c] = sum * scale;
            sum += at(i + radius + 1, c) - at(i - radius, c);
        }
    }
}

}  // namespace

void blurRegion(Frame& picture, int x, int y, int w, int h, double sigma, const Rect& bounds) {
    // Work on the region grown by three sigmas, cut to the bounds, whose
    // edge pixels repeat outward.
    const int bx0 = std::max(0, static_cast<int>(std::ceil(bounds.x - 1e-9)));
    const int by0 = std::max(0, static_cast<int>(std::ceil(bounds.y - 1e-9)));
    const int bx1 = std::min(picture.width, static_cast<int>(std::floor(bounds.maxX() + 1e-9)));
    const int by1 = std::min(picture.height, static_cast<int>(std::floor(bounds.maxY() + 1e-9)));
    const int reach = static_cast<int>(std::ceil(3 * sigma)) + 1;
    const int x0 = std::max(bx0, x - reach), y0 = std::max(by0, y - reach);
    const int x1 = std::min(bx1, x + w + reach), y1 = std::min(by1, y + h + reach);
    const int W = x1 - x0, H = y1 - y0;
    if (W <= 0 || H <= 0) return;
    std::vector<float> a(static_cast<std::size_t>(W) * H * 4), b(a.size());
    for (int j = 0; j < H; ++j) {
        const std::uint8_t* row = picture.data + static_cast<std::size_t>(y0 + j) * picture.stride + x0 * 4;
        for (int i = 0; i < W * 4; ++i) a[static_cast<std::size_t>(j) * W * 4 + i] = row[i];
    }
    const auto radii = boxRadii(sigma);
    for (int pass = 0; pass < 3; ++pass) {
        for (int j = 0; j < H; ++j) boxLine(&a[static_cast<std::size_t>(j) * W * 4], &b[static_cast<std::size_t>(j) * W * 4], W, 4, radii[pass]);
        for (int i = 0; i < W; ++i) boxLine(&b[static_cast<std::size_t>(i) * 4], &a[static_cast<std::size_t>(i) * 4], H, W * 4, radii[pass]);
    }
    const int rx0 = std::max(x, x0), ry0 = std::max(y, y0), rx1 = std::min(x + w, x1), ry1 = std::min(y + h, y1);
    for (int j = ry0; j < ry1; ++j) {
        std::uint8_t* row = picture.data + static_cast<std::size_t>(j) * picture.stride;
        for (int i = rx0; i < rx1; ++i)
            for (int c = 0; c < 4; ++c) {
                const float v = a[(static_cast<std::size_t>(j - y0) * W + (i - x0)) * 4 + c];
                row[i * 4 + c] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
            }
    }
}

std::optional<Rect> EditCompositor::cameraRect(const EditPlan& p, double outputMs) {
    const double sx = p.screen.width / std::max(p.crop.width, 1.0);
    const double sy = p.screen.height / std::max(p.crop.height, 1.0);
    std::optional<Rect> r;
    if (p.cameraMode == "own" && p.bubble) {
        r = p.bubble;
    } else if (p.cameraMode == "recorded") {
        auto q = p.place(p.sourceMs(outputMs));
        if (!q) return std::nullopt;
        r = Rect{p.screen.x + sx * (q->x * p.natural.width - p.crop.x),
                 p.screen.y + sy * (q->y * p.natural.height - p.crop.y), sx * p.natural.width * q->width,
                 sy * p.natural.height * q->height};
    }
    if (!r || !(r->width > 4) || !(r->height > 4) || !usable(*r)) return std::nullopt;
    return r;
}

void EditCompositor::startRequest(const CompositionRequest& request) {
    auto* instruction = dynamic_cast<const EditInstruction*>(request.instruction);
    if (!instruction || !request.output || !request.output->data)
        throw PlatformError("EditBaker", 1, "The operation couldn’t be completed. (EditBaker error 1.)");
    const EditPlan& p = instruction->plan;
    Frame out = *request.output;
    const double H = out.height;
    cairo_surface_t* target = frameSurface(out, false);
    cairo_t* cr = cairo_create(target);
    const RGB bg = p.background.value_or(RGB{});
    cairo_set_source_rgb(cr, bg.red, bg.green, bg.blue);
    cairo_paint(cr);

    const Frame* screen = request.sourceFrame(instruction->screen);
    const double SW = p.screen.width, SH = p.screen.height;
    if (screen && usable(p.screen) && usable(p.crop) && SW > 0 && SH > 0 && SW <= 32767 && SH <= 32767) {
        const double sx = SW / std::max(p.crop.width, 1.0), sy = SH / std::max(p.crop.height, 1.0);
        cairo_surface_t* src = frameSurface(*screen, true);
        // The placed picture, in its own SW x SH space.
        cairo_pattern_t* picture = cairo_pattern_create_for_surface(src);
        cairo_matrix_t m;
        cairo_matrix_init(&m, 1 / sx, 0, 0, 1 / sy, p.crop.x, p.crop.y);
        cairo_pattern_set_matrix(picture, &m);
        cairo_pattern_set_filter(picture, CAIRO_FILTER_GOOD);

        // Blur regions need the picture on its own first.
        std::vector<std::pair<std::array<int, 4>, double>> regions;
        for (const auto& b : p.blur) {
            const double rx = b.rect.x * SW, ry = b.rect.y * SH;
            const double x0 = std::max(rx, 0.0), y0 = std::max(ry, 0.0);
            const double x1 = std::min(rx + b.rect.width * SW, SW), y1 = std::min(ry + b.rect.height * SH, SH);
            if (!(x1 - x0 > 1 && y1 - y0 > 1) || !std::isfinite(b.strength)) continue;
            const int ix = static_cast<int>(std::floor(x0)), iy = static_cast<int>(std::floor(y0));
            regions.push_back({{ix, iy, static_cast<int>(std::ceil(x1)) - ix, static_cast<int>(std::ceil(y1)) - iy},
                               std::max(b.strength * 0.5, 1.0)});
        }
        cairo_surface_t* layer = nullptr;
        cairo_pattern_t* placed = nullptr;
        if (!regions.empty()) {
            layer = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(std::ceil(SW)),
                                               static_cast<int>(std::ceil(SH)));
            cairo_t* lc = cairo_create(layer);
            cairo_set_source(lc, picture);
            cairo_rectangle(lc, 0, 0, SW, SH);
            cairo_fill(lc);
            cairo_destroy(lc);
            cairo_surface_flush(layer);
            Frame f{cairo_image_surface_get_width(layer), cairo_image_surface_get_height(layer),
                    cairo_image_surface_get_stride(layer), cairo_image_surface_get_data(layer)};
            for (const auto& [r, sigma] : regions) blurRegion(f, r[0], r[1], r[2], r[3], sigma, Rect{0, 0, SW, SH});
            cairo_surface_mark_dirty(layer);
            placed = cairo_pattern_create_for_surface(layer);
        } else {
            placed = cairo_pattern_reference(picture);
        }
        cairo_save(cr);
        cairo_translate(cr, p.screen.x, p.screen.y);
        cairo_set_source(cr, placed);
        std::shared_ptr<const Mask> mask;
        if (p.cornerRadius > 0.5) mask = masks_.mask(SW, SH, p.cornerRadius, 0, true);
        if (mask) {
            paintThroughMask(cr, *mask, 0, 0);
        } else if (!(p.cornerRadius > 0.5)) {
            cairo_rectangle(cr, 0, 0, SW, SH);
            cairo_fill(cr);
        }
        cairo_restore(cr);
        cairo_pattern_destroy(placed);
        cairo_pattern_destroy(picture);
        if (layer) cairo_surface_destroy(layer);
        cairo_surface_destroy(src);
    }

    const Frame* camera = instruction->camera ? request.sourceFrame(*instruction->camera) : nullptr;
    if (camera) {
        if (auto r = cameraRect(p, request.compositionTime * 1000)) {
            const double cw = std::round(r->width), ch = std::round(r->height);
            const double f = p.crop.width >= 1 ? p.screen.width / p.crop.width : p.screen.width;
            const double radius = p.cameraMode == "own" && p.cornerShare ? std::min(cw, ch) * *p.cornerShare
                                                                         : p.corner * p.natural.width * f;
            if (cw <= 32767 && ch <= 32767)
                if (auto mask = masks_.mask(cw, ch, radius, 0.6, true))
                    drawMirroredCover(cr, *camera, std::round(r->x), std::round(r->y), cw, ch, *mask);
        }
    }
    (void)H;
    cairo_destroy(cr);
    cairo_surface_flush(target);
    cairo_surface_destroy(target);
}

}  // namespace zov::computer
