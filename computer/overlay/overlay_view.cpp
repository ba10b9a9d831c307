#include "computer/overlay/overlay_view.hpp"

#include "computer/overlay/timing.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zov::computer {

using platform::desktop::PanelMouse;
using platform::desktop::Point;
using platform::desktop::Rect;
using platform::desktop::Size;
using platform::graphics::Canvas;
using platform::graphics::Image;
using platform::graphics::Weight;

namespace {

constexpr double kRad = M_PI / 180;

void setColor(cairo_t* cr, const Color& c) { cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha); }

Color black(double alpha) { return {0, 0, 0, alpha}; }

// Stroke thickness of a glyph as a fraction of its point size.
double strokeFactor(Weight w) {
    switch (w) {
        case Weight::regular: return 0.09;
        case Weight::medium: return 0.105;
        case Weight::semibold: return 0.125;
        case Weight::bold: return 0.145;
        case Weight::heavy: return 0.175;
    }
    return 0.1;
}

// The system font of the capsule (the default sans when the name is empty).
const std::string kSystemFont;

}  // namespace

double repeatingProgress(double t, double seconds, bool reverses) {
    static const auto easeInOut = timingCurve(0.42, 0, 0.58, 1);
    if (!(t >= 0.03) || !(seconds > 0)) return 0;
    const double u = (t - 0.03) / seconds;
    const double k = std::floor(u), f = u - k;
    if (!reverses) return f;
    const double e = easeInOut(f);
    return std::fmod(k, 2) == 0 ? e : 1 - e;
}

double glyphBox(double size) { return size * 1.2; }

void drawCross(cairo_t* cr, double cx, double cy, double size, Weight weight) {
    const double half = size * 0.36;
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_move_to(cr, cx - half, cy - half);
    cairo_line_to(cr, cx + half, cy + half);
    cairo_move_to(cr, cx + half, cy - half);
    cairo_line_to(cr, cx - half, cy + half);
    cairo_set_line_width(cr, size * strokeFactor(weight));
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void drawBrush(cairo_t* cr, double cx, double cy, double size, Weight weight, double degrees) {
    // Drawn along a vertical axis, bristles up, then laid on the diagonal with
    // the bristles toward the upper right.
    const double s = glyphBox(size), L = s * 1.3;
    const double w = strokeFactor(weight) / strokeFactor(Weight::medium);
    const double top = -L / 2;
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_rotate(cr, (45 + degrees) * kRad);
    cairo_new_path(cr);
    // Bristles: a tuft narrowing to a soft tip.
    const double tuftEnd = top + 0.4 * L, tuft = 0.14 * s * w;
    cairo_move_to(cr, 0, top);
    cairo_curve_to(cr, tuft * 0.6, top + 0.12 * L, tuft, top + 0.24 * L, tuft, tuftEnd);
    cairo_line_to(cr, -tuft, tuftEnd);
    cairo_curve_to(cr, -tuft, top + 0.24 * L, -tuft * 0.6, top + 0.12 * L, 0, top);
    cairo_close_path(cr);
    // Ferrule.
    const double ferrule = 0.11 * s * w;
    cairo_rectangle(cr, -ferrule, tuftEnd + 0.025 * L, 2 * ferrule, 0.11 * L);
    // Handle, tapering to a rounded end.
    const double hStart = tuftEnd + 0.16 * L, hEnd = L / 2, h0 = 0.075 * s * w, h1 = 0.05 * s * w;
    cairo_move_to(cr, -h0, hStart);
    cairo_line_to(cr, h0, hStart);
    cairo_line_to(cr, h1, hEnd - h1);
    cairo_arc(cr, 0, hEnd - h1, h1, 0, M_PI);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_restore(cr);
}

void capsulePath(cairo_t* cr, double x, double y, double w, double h) {
    if (w >= h) return SquirclePill::path(cr, x, y, w, h);
    // Upright: the same outline with the axes swapped.
    cairo_matrix_t saved, swap;
    cairo_get_matrix(cr, &saved);
    cairo_matrix_init(&swap, 0, 1, 1, 0, 0, 0);
    cairo_transform(cr, &swap);
    SquirclePill::path(cr, y, x, h, w);
    cairo_set_matrix(cr, &saved);
}

// ---- Waveform ----

int Waveform::capacity(double W, double barWidth, double spacing) {
    const double n = (W + spacing) / (barWidth + spacing);
    if (!(n >= 1)) return 1;
    return static_cast<int>(std::min(n, 1e6));
}

std::vector<Waveform::Bar> Waveform::layout(const std::vector<double>& levels, double W, double H, double barWidth,
                                            double spacing, double pulse) {
    const std::size_t n = static_cast<std::size_t>(capacity(W, barWidth, spacing));
    const std::size_t first = levels.size() > n ? levels.size() - n : 0;
    const std::size_t count = levels.empty() ? std::min<std::size_t>(n, 12) : levels.size() - first;
    const double rowWidth = count * barWidth + (count - 1) * spacing;
    const double x0 = (W - rowWidth) / 2;
    std::vector<Bar> bars;
    bars.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        double h;
        if (levels.empty()) {
            h = H * (0.28 + 0.44 * pulse);
        } else {
            const double v = levels[first + i];
            h = std::max(H * (std::isfinite(v) ? v : 0), 3.0);
        }
        bars.push_back({x0 + i * (barWidth + spacing), (H - h) / 2, barWidth, h});
    }
    return bars;
}

void Waveform::setLevels(const std::vector<double>& levels, double W, double H, double now) {
    from_.clear();
    for (const Bar& b : bars(W, H, now)) from_.push_back(b.height);
    levels_ = levels;
    changed_ = now;
}

std::vector<Waveform::Bar> Waveform::bars(double W, double H, double now) const {
    auto out = layout(levels_, W, H, barWidth_, spacing_, pulse(now));
    const double k = std::clamp((now - changed_) / 0.08, 0.0, 1.0);
    if (k >= 1) return out;
    // Bars are matched by position from the left; new ones start at their height.
    for (std::size_t i = 0; i < out.size() && i < from_.size(); ++i) {
        out[i].height = from_[i] + (out[i].height - from_[i]) * k;
        out[i].y = (H - out[i].height) / 2;
    }
    return out;
}

void Waveform::draw(cairo_t* cr, double x, double y, double W, double H, double now) const {
    cairo_save(cr);
    cairo_rectangle(cr, x, y, W, H);
    cairo_clip(cr);
    setColor(cr, black(barOpacity()));
    for (const Bar& b : bars(W, H, now)) {
        capsulePath(cr, x + b.x, y + b.y, b.width, b.height);
        cairo_fill(cr);
    }
    cairo_restore(cr);
}

// ---- ShimmerText ----

Size ShimmerText::size() const {
    Image scratch(1, 1);
    Canvas c(scratch);
    platform::graphics::selectFont(c.cr(), kSystemFont, size_, Weight::medium);
    cairo_text_extents_t ext;
    cairo_text_extents(c.cr(), text_.c_str(), &ext);
    cairo_font_extents_t font;
    cairo_font_extents(c.cr(), &font);
    return {ext.x_advance, font.ascent + font.descent};
}

void ShimmerText::draw(cairo_t* cr, double x, double y, double now) const {
    const Size box = size();
    const double p = phase(now);
    cairo_save(cr);
    platform::graphics::selectFont(cr, kSystemFont, size_, Weight::medium);
    cairo_font_extents_t font;
    cairo_font_extents(cr, &font);
    cairo_new_path(cr);
    cairo_move_to(cr, x, y + font.ascent);
    cairo_text_path(cr, text_.c_str());
    const double left = x + (p - 1) * box.width;
    cairo_pattern_t* band = cairo_pattern_create_linear(left, 0, left + 2 * box.width, 0);
    for (auto [at, c] : {std::pair{0.35, dim}, std::pair{0.5, lit}, std::pair{0.65, dim}})
        cairo_pattern_add_color_stop_rgba(band, at, c.red, c.green, c.blue, c.alpha);
    cairo_pattern_set_extend(band, CAIRO_EXTEND_PAD);
    cairo_set_source(cr, band);
    cairo_fill(cr);
    cairo_pattern_destroy(band);
    cairo_restore(cr);
}

// ---- SweepingBrush ----

void SweepingBrush::draw(cairo_t* cr, double cx, double cy, double now) const {
    const double box = glyphBox(12);
    cairo_save(cr);
    // The swing turns about the middle of the box's top edge.
    cairo_translate(cr, cx, cy - box / 2);
    cairo_rotate(cr, swing(now) * kRad);
    cairo_translate(cr, -cx, -(cy - box / 2));
    setColor(cr, black(0.7));
    drawBrush(cr, cx, cy, 12, Weight::medium, 135);
    cairo_restore(cr);
}

// ---- Buttons and backdrop ----

bool HoverCircleButton::hit(double x, double y, Point p) const {
    const double dx = p.x - (x + kSize / 2), dy = p.y - (y + kSize / 2);
    return dx * dx + dy * dy <= kSize * kSize / 4;
}

void HoverCircleButton::draw(cairo_t* cr, double x, double y) const {
    if (hovering) {
        cairo_new_path(cr);
        cairo_arc(cr, x + kSize / 2, y + kSize / 2, kSize / 2, 0, 2 * M_PI);
        setColor(cr, black(0.07));
        cairo_fill(cr);
    }
    const Color tint = black(hovering ? 0.85 : 0.45);
    setColor(cr, tint);
    if (content) content(cr, x + kSize / 2, y + kSize / 2, tint);
}

bool HoverCapsuleButton::hit(double x, double y, Point p) const {
    const Size s = size();
    if (!(p.x >= x && p.x <= x + s.width && p.y >= y && p.y <= y + s.height)) return false;
    const double r = std::min(s.width, s.height) / 2;
    const double cx = std::clamp(p.x, x + r, x + s.width - r), cy = std::clamp(p.y, y + r, y + s.height - r);
    return (p.x - cx) * (p.x - cx) + (p.y - cy) * (p.y - cy) <= r * r;
}

void HoverCapsuleButton::draw(cairo_t* cr, double x, double y) const {
    const Size s = size();
    if (hovering) {
        capsulePath(cr, x, y, s.width, s.height);
        setColor(cr, black(0.07));
        cairo_fill(cr);
    }
    if (content) content(cr, x + horizontalPadding, y, height);
}

void VisualEffectCapsule::draw(cairo_t* cr, double x, double y, double w, double h) {
    cairo_save(cr);
    capsulePath(cr, x, y, w, h);
    setColor(cr, tint);
    cairo_fill(cr);
    cairo_restore(cr);
}

// ---- The view ----

DictationOverlayView::DictationOverlayView(DictationOverlayModel& model, std::function<void()> onFinish,
                                           std::function<void()> onCancel, std::function<void()> onRecord,
                                           std::function<double()> clock)
    : model_(model),
      onFinish_(std::move(onFinish)),
      onCancel_(std::move(onCancel)),
      onRecord_(std::move(onRecord)),
      clock_(std::move(clock)) {
    makeRow(model_.phase());
    std::weak_ptr<bool> alive = alive_;
    model_.observePhase([this, alive](DictationPhase phase) {
        if (!alive.expired() && phase != row_) makeRow(phase);
    });
    model_.observeLevels([this, alive](const std::vector<double>& levels) {
        if (!alive.expired() && row_ == DictationPhase::listening) waveform_.setLevels(levels, 104, 24, clock_());
    });
}

void DictationOverlayView::makeRow(DictationPhase phase) {
    row_ = phase;
    pressed_ = Pressed::none;
    const double now = clock_();
    cancel_ = {[this] { onCancel_(); },
               [](cairo_t* cr, double cx, double cy, const Color&) { drawCross(cr, cx, cy, 11, Weight::heavy); }};
    finish_ = {[this] { onFinish_(); }, [](cairo_t* cr, double cx, double cy, const Color&) {
                   drawBrush(cr, cx, cy, 12, Weight::medium, 123);
               }};
    waveform_ = Waveform(2, 2);
    waveform_.setLevels(model_.levels(), 104, 24, now - 1);
    waveform_.appear(now);
    shimmer_ = ShimmerText("Tidying\u2026", 13);
    shimmer_.appear(now);
    brush_ = SweepingBrush();
    brush_.appear(now);
    const double textWidth = platform::graphics::textWidth("Record", kSystemFont, 13, Weight::medium);
    record_ = {[this] { onRecord_(); }, 34, 11, 9 + 6 + textWidth, [](cairo_t* cr, double x, double y, double h) {
                   cairo_new_path(cr);
                   cairo_arc(cr, x + 4.5, y + h / 2, 4.5, 0, 2 * M_PI);
                   setColor(cr, systemRed);
                   cairo_fill(cr);
                   platform::graphics::selectFont(cr, kSystemFont, 13, Weight::medium);
                   cairo_font_extents_t font;
                   cairo_font_extents(cr, &font);
                   cairo_move_to(cr, x + 15, y + h / 2 + (font.ascent - font.descent) / 2);
                   setColor(cr, black(0.8));
                   cairo_show_text(cr, "Record");
               }};
}

void DictationOverlayView::appear() {
    const double now = clock_();
    waveform_.appear(now);
    shimmer_.appear(now);
    brush_.appear(now);
}

double DictationOverlayView::capsuleWidth() const {
    switch (row_) {
        case DictationPhase::listening: return 6 + 28 + 4 + 4 + 104 + 4 + 4 + 28 + 6;
        case DictationPhase::tidying: return 6 + 8 + shimmer_.size().width + 6 + 28 + 6;
        case DictationPhase::ready: return 3 + record_.size().width + 3;
    }
    return 0;
}

Rect DictationOverlayView::capsuleRect() const {
    const double w = capsuleWidth();
    return {(kPanelWidth - w) / 2, kPanelHeight - 36 - 40, w, 40};
}

Point DictationOverlayView::cancelOrigin() const {
    const Rect c = capsuleRect();
    return {c.x + 6, c.y + 6};
}
Point DictationOverlayView::waveformOrigin() const {
    const Rect c = capsuleRect();
    return {c.x + 6 + 28 + 4 + 4, c.y + 6 + 2};
}
Point DictationOverlayView::finishOrigin() const {
    const Rect c = capsuleRect();
    return {c.x + 6 + 28 + 4 + 4 + 104 + 4 + 4, c.y + 6};
}
Point DictationOverlayView::shimmerOrigin() const {
    const Rect c = capsuleRect();
    return {c.x + 6 + 8, c.y + 6 + (28 - shimmer_.size().height) / 2};
}
Point DictationOverlayView::brushCentre() const {
    const Rect c = capsuleRect();
    return {c.x + 6 + 8 + shimmer_.size().width + 6 + 14, c.y + 20};
}
Point DictationOverlayView::recordOrigin() const {
    const Rect c = capsuleRect();
    return {c.x + 3, c.y + 3};
}

void DictationOverlayView::drawRow(cairo_t* cr, double now) const {
    switch (row_) {
        case DictationPhase::listening: {
            const Point c = cancelOrigin(), w = waveformOrigin(), f = finishOrigin();
            cancel_.draw(cr, c.x, c.y);
            waveform_.draw(cr, w.x, w.y, 104, 24, now);
            finish_.draw(cr, f.x, f.y);
            break;
        }
        case DictationPhase::tidying: {
            const Point s = shimmerOrigin(), b = brushCentre();
            shimmer_.draw(cr, s.x, s.y, now);
            brush_.draw(cr, b.x, b.y, now);
            break;
        }
        case DictationPhase::ready: {
            const Point r = recordOrigin();
            record_.draw(cr, r.x, r.y);
            break;
        }
    }
}

namespace {
// `source` over a blurred black copy of itself moved `dy` points down.
Image withShadow(const Image& source, double alpha, double radius, double dy, double scale) {
    Image shade = source.clone();
    {
        Canvas c(shade);
        cairo_set_operator(c.cr(), CAIRO_OPERATOR_IN);
        cairo_set_source_rgba(c.cr(), 0, 0, 0, alpha);
        cairo_paint(c.cr());
    }
    platform::graphics::blur(shade, radius * scale);
    Image out(source.width(), source.height());
    Canvas c(out);
    cairo_set_source_surface(c.cr(), shade.surface(), 0, dy * scale);
    cairo_paint(c.cr());
    cairo_set_source_surface(c.cr(), source.surface(), 0, 0);
    cairo_paint(c.cr());
    return out;
}
}  // namespace

void DictationOverlayView::draw(cairo_t* cr, double now) const {
    double sx = 1, sy = 1;
    cairo_user_to_device_distance(cr, &sx, &sy);
    cairo_surface_t* target = cairo_get_target(cr);
    Image layer(cairo_image_surface_get_width(target), cairo_image_surface_get_height(target));
    {
        Canvas c(layer);
        cairo_matrix_t m;
        cairo_get_matrix(cr, &m);
        cairo_set_matrix(c.cr(), &m);
        const Rect cap = capsuleRect();
        cairo_save(c.cr());
        capsulePath(c.cr(), cap.x, cap.y, cap.width, cap.height);
        cairo_clip(c.cr());
        VisualEffectCapsule::draw(c.cr(), cap.x, cap.y, cap.width, cap.height);
        capsulePath(c.cr(), cap.x, cap.y, cap.width, cap.height);
        setColor(c.cr(), pill);
        cairo_fill(c.cr());
        cairo_restore(c.cr());
        drawRow(c.cr(), now);
        capsulePath(c.cr(), cap.x, cap.y, cap.width, cap.height);
        cairo_set_line_width(c.cr(), 1);
        cairo_set_line_cap(c.cr(), CAIRO_LINE_CAP_BUTT);
        cairo_set_line_join(c.cr(), CAIRO_LINE_JOIN_MITER);
        cairo_set_miter_limit(c.cr(), 10);
        setColor(c.cr(), black(0.1));
        cairo_stroke(c.cr());
    }
    Image result = withShadow(withShadow(layer, 0.14, 2, 1, sy), 0.3, 22, 10, sy);
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_set_source_surface(cr, result.surface(), 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
}

void DictationOverlayView::mouse(PanelMouse kind, Point at) {
    const bool listening = row_ == DictationPhase::listening, ready = row_ == DictationPhase::ready;
    const Point c = cancelOrigin(), f = finishOrigin(), r = recordOrigin();
    const bool onCancel = listening && cancel_.hit(c.x, c.y, at);
    const bool onFinish = listening && finish_.hit(f.x, f.y, at);
    const bool onRecord = ready && record_.hit(r.x, r.y, at);
    const bool inside = kind != PanelMouse::exited;
    cancel_.hovering = inside && onCancel;
    finish_.hovering = inside && onFinish;
    record_.hovering = inside && onRecord;
    const Pressed under = onCancel ? Pressed::cancel : onFinish ? Pressed::finish : onRecord ? Pressed::record
                                                                                            : Pressed::none;
    if (kind == PanelMouse::down) pressed_ = under;
    if (kind != PanelMouse::up) return;
    const Pressed pressed = std::exchange(pressed_, Pressed::none);
    if (pressed == Pressed::none || pressed != under) return;
    // The row may be replaced by the action; the button's action is copied first.
    auto action = pressed == Pressed::cancel ? cancel_.action : pressed == Pressed::finish ? finish_.action
                                                                                             : record_.action;
    if (action) action();
}

}  // namespace zov::computer
