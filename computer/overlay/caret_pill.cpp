#include "computer/overlay/caret_pill.hpp"

#include "computer/overlay/sand_field.hpp"

#include <algorithm>
#include <cmath>

namespace zov::computer {

using platform::graphics::Color;
using platform::graphics::Image;

void Spring::advance(double dt) {
    if (!(dt > 0)) return;
    const double omega = 2 * M_PI / response;
    const double k = omega * omega, c = 2 * damping * omega;
    const int steps = std::max(1, static_cast<int>(std::ceil(std::min(dt, 1.0) * 240)));
    const double h = std::min(dt, 1.0) / steps;
    for (int i = 0; i < steps; ++i) {
        velocity += (-k * (value - target) - c * velocity) * h;
        value += velocity * h;
    }
    if (std::abs(value - target) < 1e-4 && std::abs(velocity) < 1e-3) {
        value = target;
        velocity = 0;
    }
}

CaretPillModel::CaretPillModel() = default;

void CaretPillModel::startClock() {
    if (clock_) return;
    std::weak_ptr<bool> alive = alive_;
    clock_ = MainClock::shared()->every(1.0 / 60, [this, alive] {
        if (alive.expired()) return;
        ++tick;
        evaluate(MainClock::shared()->now());
    });
}

void CaretPillModel::stopClock() {
    if (clock_) clock_->cancel();
    clock_.reset();
}

void CaretPillModel::step(double now) {
    const bool tidying = phase == DictationPhase::tidying;
    double target = 0;
    if (tidying) {
        if (!thinkStart) thinkStart = now;
        target = std::clamp((now - *thinkStart - 0.3) / 0.6, 0.0, 1.0);
    } else {
        thinkStart.reset();
    }
    think += (target - think) * 0.12;

    const double e = tidying || levels.empty() ? 0 : std::min(1.7 * levels.back(), 1.0);
    const double f = tidying ? 0.1 : 0, z = tidying ? 0.7 : 0.8, s = tidying ? 0.06 : 0.16;
    static constexpr double weights[4] = {1.0, 0.8, 0.55, 0.45};
    for (int i = 0; i < 4; ++i) {
        double a = 0;
        if (tidying) {
            a = f;
        } else if (!bandDB.empty()) {
            if (i < static_cast<int>(bandDB.size())) {
                const double d = bandDB[i];
                bandFloor[i] = d < bandFloor[i] ? d : bandFloor[i] + 0.02;
                bandPeak[i] = bandPeak[i] < d ? d : bandPeak[i] - 0.03;
                const double n = (d - bandFloor[i] - 6) / std::max(bandPeak[i] - bandFloor[i], 18.0);
                a = std::min(2.2 * e, 1.0) * std::clamp(n, 0.0, 1.0);
            } else {
                a = f;
            }
        } else {
            const std::size_t m = std::min<std::size_t>(levels.size(), 4);
            if (m > 0) {
                const double* L = levels.data() + (levels.size() - m);
                a = std::min(1.7 * L[m - 1 - (i % m)], 1.0) * weights[i];
            }
        }
        moundSpeed[i] = z * (moundSpeed[i] + s * (a - mound[i]));
        mound[i] = std::clamp(mound[i] + moundSpeed[i], 0.0, 1.15);
    }
    spread += ((openWide ? 1.0 : 0.0) - spread) * 0.11;
}

void CaretPillModel::targetSprings() {
    widthSpring_.set(openWide ? 43 : 12);
    heightSpring_.set(openTall ? 17.5 : 12);
    scaleSpring_.set(shown ? 1 : 0.15);
    opacitySpring_.set(shown ? 1 : 0);
}

void CaretPillModel::evaluate(double now) {
    step(now);
    targetSprings();
    const double dt = lastEvaluation_ ? now - *lastEvaluation_ : 0;
    lastEvaluation_ = now;
    for (Spring* sp : {&widthSpring_, &heightSpring_, &scaleSpring_, &opacitySpring_}) sp->advance(dt);
}

void CaretPillModel::settleSprings() {
    targetSprings();
    for (Spring* sp : {&widthSpring_, &heightSpring_, &scaleSpring_, &opacitySpring_}) sp->jump(sp->target);
}

void SquirclePill::path(cairo_t* cr, double x, double y, double w, double h) {
    const double e = std::clamp((w / std::max(h, 0.01) - 1) / 1.5, 0.0, 1.0);
    const double r = std::min(std::min(w, h) * 0.5 * (1 + 0.4 * e), w * 0.5);
    const double c = r * (0.4477 + (0.32 - 0.4477) * e);
    const double k = h * (0.2239 + (0.18 - 0.2239) * e);
    const double minX = x, maxX = x + w, minY = y, maxY = y + h, midY = y + h / 2;
    cairo_new_path(cr);
    cairo_move_to(cr, minX + r, minY);
    cairo_line_to(cr, maxX - r, minY);
    cairo_curve_to(cr, maxX - c, minY, maxX, minY + k, maxX, midY);
    cairo_curve_to(cr, maxX, maxY - k, maxX - c, maxY, maxX - r, maxY);
    cairo_line_to(cr, minX + r, maxY);
    cairo_curve_to(cr, minX + c, maxY, minX, maxY - k, minX, midY);
    cairo_curve_to(cr, minX, minY + k, minX + c, minY, minX + r, minY);
    cairo_close_path(cr);
}

namespace {
// A blurred, offset copy of the pill's shape in one colour, under what follows.
void shadow(cairo_t* cr, double x, double y, double w, double h, const Color& color, double radius, double dy) {
    if (!(color.alpha > 0)) return;
    double sx = 1, sy = 1;
    cairo_user_to_device_distance(cr, &sx, &sy);
    cairo_surface_t* target = cairo_get_target(cr);
    Image layer(cairo_image_surface_get_width(target), cairo_image_surface_get_height(target));
    {
        platform::graphics::Canvas c(layer);
        cairo_scale(c.cr(), sx, sy);
        SquirclePill::path(c.cr(), x, y + dy, w, h);
        c.setColor(color);
        cairo_fill(c.cr());
    }
    platform::graphics::blur(layer, radius * sx);
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_set_source_surface(cr, layer.surface(), 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
}
}  // namespace

bool CaretPillModel::hits(double px, double py, double panelWidth, double panelHeight) const {
    const double w = width(), h = height(), s = scale();
    if (!(opacity() > 0.001) || !(s > 0)) return false;
    const double cx = growLeft ? panelWidth - 24 - w / 2 : panelWidth / 2;
    const double pw = w * s, ph = h * s;
    Image scratch(1, 1);
    platform::graphics::Canvas c(scratch);
    SquirclePill::path(c.cr(), cx - pw / 2, panelHeight - 36 - ph / 2, pw, ph);
    return cairo_in_fill(c.cr(), px, py);
}

void CaretPillModel::draw(cairo_t* cr, double panelWidth, double panelHeight, double now) const {
    const double w = width(), h = height(), s = scale();
    if (!(opacity() > 0.001) || !(s > 0)) return;
    const double cx = growLeft ? panelWidth - 24 - w / 2 : panelWidth / 2;
    const double cy = panelHeight - 36;
    const double pw = w * s, ph = h * s, x = cx - pw / 2, y = cy - ph / 2;

    cairo_push_group(cr);
    const double wave = std::sin(2.6 * now);
    const Color tint = command ? commandViolet : brandBlueDark;
    auto tinted = [&](double alpha) { return Color{tint.red, tint.green, tint.blue, std::clamp(alpha, 0.0, 1.0)}; };
    shadow(cr, x, y, pw, ph, {0, 0, 0, 0.18}, 1.5, 1);
    shadow(cr, x, y, pw, ph, {0, 0, 0, 0.3}, 9, 5);
    shadow(cr, x, y, pw, ph, tinted((0.75 + 0.25 * wave) * think), 2.5 + (0.5 + 0.5 * wave) * 1.5 * think, 0);
    shadow(cr, x, y, pw, ph, tinted((0.55 + 0.3 * wave) * think), 8 + (0.5 + 0.5 * wave) * 5 * think, 0);

    if (auto sand = SandField::render(w, h, spread, onLightPage, now, command, mound, think)) {
        Image picture = Image::fromRgbx(sand->width, sand->height, sand->bytes.data());
        cairo_save(cr);
        SquirclePill::path(cr, x, y, pw, ph);
        cairo_clip(cr);
        cairo_translate(cr, x, y);
        cairo_scale(cr, pw / sand->width, ph / sand->height);
        cairo_set_source_surface(cr, picture.surface(), 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    SquirclePill::path(cr, x, y, pw, ph);
    cairo_set_line_width(cr, 0.5);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(cr, 10);
    if (onLightPage)
        cairo_set_source_rgba(cr, 1, 1, 1, 0.08);
    else
        cairo_set_source_rgba(cr, 0, 0, 0, 0.08);
    cairo_stroke(cr);
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, opacity());
}

}  // namespace zov::computer
