#include "platform/graphics/graphics.hpp"

#include <fontconfig/fontconfig.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

namespace zov::platform::graphics {

Image::Image(int width, int height)
    : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(width, 1), std::max(height, 1))) {}
Image::Image(cairo_surface_t* adopted) : surface_(adopted) {}
Image::Image(const Image& other) : surface_(cairo_surface_reference(other.surface_)) {}
Image& Image::operator=(const Image& other) {
    if (this != &other) {
        cairo_surface_t* old = surface_;
        surface_ = cairo_surface_reference(other.surface_);
        if (old) cairo_surface_destroy(old);
    }
    return *this;
}
Image::Image(Image&& other) noexcept : surface_(std::exchange(other.surface_, nullptr)) {}
Image& Image::operator=(Image&& other) noexcept {
    std::swap(surface_, other.surface_);
    return *this;
}
Image::~Image() {
    if (surface_) cairo_surface_destroy(surface_);
}

int Image::width() const { return cairo_image_surface_get_width(surface_); }
int Image::height() const { return cairo_image_surface_get_height(surface_); }

Image Image::fromRgbx(int width, int height, const std::uint8_t* bytes) {
    Image out(width, height);
    cairo_surface_flush(out.surface_);
    unsigned char* data = cairo_image_surface_get_data(out.surface_);
    const int stride = cairo_image_surface_get_stride(out.surface_);
    for (int y = 0; y < out.height(); ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < out.width(); ++x) {
            const std::uint8_t* p = bytes + 4 * (static_cast<std::size_t>(y) * width + x);
            row[x] = 0xFF000000u | (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
        }
    }
    cairo_surface_mark_dirty(out.surface_);
    return out;
}

std::optional<Image> Image::readPng(const std::filesystem::path& path) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return std::nullopt;
    }
    // Repainted into ARGB32 whatever format the file decoded to.
    Image img(cairo_image_surface_get_width(s), cairo_image_surface_get_height(s));
    {
        Canvas c(img);
        cairo_set_source_surface(c.cr(), s, 0, 0);
        cairo_paint(c.cr());
    }
    cairo_surface_destroy(s);
    return img;
}

Image Image::clone() const {
    Image out(width(), height());
    Canvas c(out);
    cairo_set_operator(c.cr(), CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(c.cr(), surface_, 0, 0);
    cairo_paint(c.cr());
    return out;
}

std::array<std::uint8_t, 4> Image::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width() || y >= height()) return {0, 0, 0, 0};
    cairo_surface_flush(surface_);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    std::uint32_t v = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride)[x];
    std::uint8_t a = v >> 24;
    auto un = [a](std::uint32_t c) -> std::uint8_t {
        if (a == 0) return 0;
        return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (c * 255 + a / 2) / a));
    };
    return {un((v >> 16) & 0xFF), un((v >> 8) & 0xFF), un(v & 0xFF), a};
}

Image Image::scaled(double x, double y, double w, double h, int width, int height) const {
    Image out(width, height);
    if (!(w > 0) || !(h > 0)) return out;
    Canvas c(out);
    cairo_scale(c.cr(), out.width() / w, out.height() / h);
    cairo_set_source_surface(c.cr(), surface_, -x, -y);
    cairo_pattern_set_filter(cairo_get_source(c.cr()), CAIRO_FILTER_BILINEAR);
    cairo_pattern_set_extend(cairo_get_source(c.cr()), CAIRO_EXTEND_PAD);
    cairo_paint(c.cr());
    return out;
}

bool Image::writePng(const std::filesystem::path& path) const {
    return cairo_surface_write_to_png(surface_, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

Canvas::Canvas(Image& image) : cr_(cairo_create(image.surface())) {}
Canvas::~Canvas() {
    cairo_destroy(cr_);
}
void Canvas::setColor(const Color& c) { cairo_set_source_rgba(cr_, c.red, c.green, c.blue, c.alpha); }

namespace {
std::mutex fontMutex;

cairo_font_weight_t cairoWeight(Weight w) {
    return w == Weight::regular || w == Weight::medium ? CAIRO_FONT_WEIGHT_NORMAL : CAIRO_FONT_WEIGHT_BOLD;
}
}  // namespace

bool fontInstalled(const std::string& family) {
    if (family.empty()) return false;
    std::lock_guard lock(fontMutex);
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(""));
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* set = FcFontList(nullptr, pattern, os);
    bool found = set && set->nfont > 0;
    if (set) FcFontSetDestroy(set);
    FcObjectSetDestroy(os);
    FcPatternDestroy(pattern);
    return found;
}

void selectFont(cairo_t* cr, const std::string& family, double size, Weight weight) {
    const std::string face = fontInstalled(family) ? family : std::string("DejaVu Sans");
    cairo_select_font_face(cr, face.c_str(), CAIRO_FONT_SLANT_NORMAL, cairoWeight(weight));
    cairo_set_font_size(cr, size);
    // Unhinted metrics: widths scale with the size instead of snapping to pixels.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
}

double textWidth(const std::string& text, const std::string& family, double size, Weight weight) {
    Image scratch(1, 1);
    Canvas c(scratch);
    selectFont(c.cr(), family, size, weight);
    cairo_text_extents_t ext;
    cairo_text_extents(c.cr(), text.c_str(), &ext);
    return ext.x_advance;
}

void blur(Image& image, double radius) {
    if (!(radius > 0.5)) return;
    const int w = image.width(), h = image.height();
    cairo_surface_flush(image.surface());
    unsigned char* data = cairo_image_surface_get_data(image.surface());
    const int stride = cairo_image_surface_get_stride(image.surface());
    // Three box passes of this half-width approach a Gaussian of sigma radius/2.
    const int r = std::max(1, static_cast<int>(std::lround(radius / 2)));
    std::vector<std::uint32_t> line(std::max(w, h));
    auto pass = [&](bool horizontal) {
        const int n = horizontal ? w : h, m = horizontal ? h : w;
        for (int j = 0; j < m; ++j) {
            auto at = [&](int i) -> std::uint32_t& {
                int x = horizontal ? i : j, y = horizontal ? j : i;
                return reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride)[x];
            };
            for (int i = 0; i < n; ++i) line[i] = at(i);
            // A running sum over the window [i - r, i + r], zeros outside.
            int sum[4] = {0, 0, 0, 0};
            auto add = [&](int k, int sign) {
                if (k < 0 || k >= n) return;
                for (int c = 0; c < 4; ++c) sum[c] += sign * static_cast<int>((line[k] >> (8 * c)) & 0xFF);
            };
            for (int k = 0; k <= r; ++k) add(k, 1);
            for (int i = 0; i < n; ++i) {
                std::uint32_t out = 0;
                for (int c = 0; c < 4; ++c) out |= static_cast<std::uint32_t>(sum[c] / (2 * r + 1)) << (8 * c);
                at(i) = out;
                add(i + r + 1, 1);
                add(i - r, -1);
            }
        }
    };
    for (int k = 0; k < 3; ++k) {
        pass(true);
        pass(false);
    }
    cairo_surface_mark_dirty(image.surface());
}

}  // namespace zov::platform::graphics
