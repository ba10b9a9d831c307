#include "platform/graphics/path.hpp"

#include <algorithm>
#include <cmath>

namespace zov::platform::graphics {

namespace {
constexpr double kPi = 3.141592653589793;
}

void Path::moveTo(double x, double y) {
    elements_.push_back({PathElement::Kind::move, {{x, y}}});
    current_ = start_ = {x, y};
}

void Path::lineTo(double x, double y) {
    elements_.push_back({PathElement::Kind::line, {{x, y}}});
    current_ = {x, y};
}

void Path::curveTo(double c1x, double c1y, double c2x, double c2y, double x, double y) {
    elements_.push_back({PathElement::Kind::curve, {{c1x, c1y}, {c2x, c2y}, {x, y}}});
    current_ = {x, y};
}

void Path::close() {
    elements_.push_back({PathElement::Kind::close, {}});
    current_ = start_;
}

void Path::addArc(double cx, double cy, double radius, double startDegrees, double endDegrees, bool clockwise) {
    double a0 = startDegrees * kPi / 180, a1 = endDegrees * kPi / 180;
    // Angles grow counter-clockwise in a y-up space; "clockwise" travels the other way.
    if (!clockwise) {
        while (a1 < a0) a1 += 2 * kPi;
    } else {
        while (a1 > a0) a1 -= 2 * kPi;
    }
    double sx = cx + radius * std::cos(a0), sy = cy + radius * std::sin(a0);
    if (elements_.empty()) moveTo(sx, sy);
    else if (std::hypot(sx - current_.x, sy - current_.y) > 1e-9) lineTo(sx, sy);
    double sweep = a1 - a0;
    int pieces = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / (kPi / 2) - 1e-9)));
    double step = sweep / pieces;
    double k = 4.0 / 3.0 * std::tan(step / 4);
    for (int i = 0; i < pieces; ++i) {
        double b0 = a0 + step * i, b1 = b0 + step;
        double x0 = cx + radius * std::cos(b0), y0 = cy + radius * std::sin(b0);
        double x1 = cx + radius * std::cos(b1), y1 = cy + radius * std::sin(b1);
        curveTo(x0 - k * radius * std::sin(b0), y0 + k * radius * std::cos(b0), x1 + k * radius * std::sin(b1),
                y1 - k * radius * std::cos(b1), x1, y1);
    }
}

void Path::appendSVGArc(double x1, double y1, double r, bool largeArc, bool sweep) {
    double x0 = current_.x, y0 = current_.y;
    double dx = x1 - x0, dy = y1 - y0;
    double d = std::sqrt(dx * dx + dy * dy);
    if (!(d > 0)) return;
    double R = std::max(r, d / 2);
    double h = std::sqrt(std::max(0.0, R * R - d * d / 4));
    double o = (largeArc != sweep) ? h : -h;
    double cx = (x0 + x1) / 2 - (dy / d) * o;
    double cy = (y0 + y1) / 2 + (dx / d) * o;
    double start = std::atan2(y0 - cy, x0 - cx) * 180 / kPi;
    double end = std::atan2(y1 - cy, x1 - cx) * 180 / kPi;
    addArc(cx, cy, R, start, end, !sweep);
}

Path Path::roundedRect(double x, double y, double w, double h, double r) {
    Path p;
    r = std::max(0.0, std::min({r, w / 2, h / 2}));
    p.moveTo(x + r, y);
    p.lineTo(x + w - r, y);
    p.addArc(x + w - r, y + r, r, -90, 0, false);
    p.lineTo(x + w, y + h - r);
    p.addArc(x + w - r, y + h - r, r, 0, 90, false);
    p.lineTo(x + r, y + h);
    p.addArc(x + r, y + h - r, r, 90, 180, false);
    p.lineTo(x, y + r);
    p.addArc(x + r, y + r, r, 180, 270, false);
    p.close();
    return p;
}

Path Path::ellipseIn(double x, double y, double w, double h) {
    // A circle scaled per axis: four quarter curves.
    const double k = 0.5522847498307936;
    double cx = x + w / 2, cy = y + h / 2, rx = w / 2, ry = h / 2;
    Path p;
    p.moveTo(cx + rx, cy);
    p.curveTo(cx + rx, cy + k * ry, cx + k * rx, cy + ry, cx, cy + ry);
    p.curveTo(cx - k * rx, cy + ry, cx - rx, cy + k * ry, cx - rx, cy);
    p.curveTo(cx - rx, cy - k * ry, cx - k * rx, cy - ry, cx, cy - ry);
    p.curveTo(cx + k * rx, cy - ry, cx + rx, cy - k * ry, cx + rx, cy);
    p.close();
    return p;
}

void Path::appendTo(cairo_t* cr) const {
    for (const auto& e : elements_) {
        switch (e.kind) {
            case PathElement::Kind::move: cairo_move_to(cr, e.points[0].x, e.points[0].y); break;
            case PathElement::Kind::line: cairo_line_to(cr, e.points[0].x, e.points[0].y); break;
            case PathElement::Kind::curve:
                cairo_curve_to(cr, e.points[0].x, e.points[0].y, e.points[1].x, e.points[1].y, e.points[2].x,
                               e.points[2].y);
                break;
            case PathElement::Kind::close: cairo_close_path(cr); break;
        }
    }
}

}  // namespace zov::platform::graphics
