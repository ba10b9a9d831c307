#include "computer/calls/bubble_controls.hpp"

#include <algorithm>
#include <cmath>

namespace zov::computer {

namespace gfx = platform::graphics;

BubblePalette::Pill BubblePalette::pill(bool) {
    return {{1, 1, 1, 0.93}, {0, 0, 0, 0.1},  {0, 0, 0, 0.45}, {0, 0, 0, 0.85},
            {0, 0, 0, 0.07}, {0, 0, 0, 0.2}, {0, 0, 0, 0.12}, {0, 0, 0, 0.9}};
}

double BubbleIcon::span() const { return kind == Kind::restart || kind == Kind::stop ? 14 : 16; }

void BubbleIcon::draw(cairo_t* cr, double x, double y, const gfx::Color& tint) const {
    const bool big = kind == Kind::discard || kind == Kind::restart || kind == Kind::pause || kind == Kind::play;
    const double box = big ? 24 : 16;
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, span() / box, span() / box);
    cairo_set_source_rgba(cr, tint.red, tint.green, tint.blue, tint.alpha);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    auto stroke = [&](const gfx::Path& p, double width) {
        cairo_new_path(cr);
        p.appendTo(cr);
        cairo_set_line_width(cr, width);
        cairo_stroke(cr);
    };
    auto fill = [&](const gfx::Path& p) {
        cairo_new_path(cr);
        p.appendTo(cr);
        cairo_fill(cr);
    };
    auto line = [](double x0, double y0, double x1, double y1) {
        gfx::Path p;
        p.moveTo(x0, y0);
        p.lineTo(x1, y1);
        return p;
    };
    switch (kind) {
        case Kind::shape:
            if (shape == BubbleShape::square) stroke(gfx::Path::roundedRect(3, 3, 10, 10, 1.5), 1.5);
            else if (shape == BubbleShape::portrait) stroke(gfx::Path::roundedRect(4, 1, 8, 14, 1.5), 1.5);
            else stroke(gfx::Path::roundedRect(1, 4, 14, 8, 1.5), 1.5);
            break;
        case Kind::discard:
            stroke(line(18, 6, 6, 18), 2);
            stroke(line(6, 6, 18, 18), 2);
            break;
        case Kind::restart: {
            gfx::Path p;
            p.moveTo(3, 12);
            p.appendSVGArc(12, 3, 9, true, false);
            p.appendSVGArc(5.26, 5.74, 9.75, false, false);
            p.lineTo(3, 8);
            stroke(p, 2);
            gfx::Path q;
            q.moveTo(3, 3);
            q.lineTo(3, 8);
            q.lineTo(8, 8);
            stroke(q, 2);
            break;
        }
        case Kind::pause:
            stroke(gfx::Path::roundedRect(6, 4, 4, 16, 0), 2);
            stroke(gfx::Path::roundedRect(14, 4, 4, 16, 0), 2);
            break;
        case Kind::play: {
            gfx::Path p;
            p.moveTo(5, 3);
            p.lineTo(19, 12);
            p.lineTo(5, 21);
            p.close();
            stroke(p, 2);
            break;
        }
        case Kind::stop: fill(gfx::Path::roundedRect(2, 2, 12, 12, 2.5)); break;
        case Kind::record: fill(gfx::Path::ellipseIn(3, 3, 10, 10)); break;
        case Kind::frost: {
            stroke(gfx::Path::roundedRect(2, 2, 12, 12, 2.5), 1.5);
            const double dots[6][2] = {{4.7, 4.9}, {8.3, 4.2}, {10.3, 6.9}, {5.9, 7.7}, {8.9, 9.7}, {4.3, 10.3}};
            for (auto& d : dots) fill(gfx::Path::ellipseIn(d[0], d[1], 1.4, 1.4));
            break;
        }
        case Kind::zoom:
            stroke(gfx::Path::ellipseIn(2.5, 2.5, 9, 9), 1.5);
            stroke(line(10.4, 10.4, 14, 14), 1.5);
            stroke(line(7, 5, 7, 9), 1.5);
            stroke(line(5, 7, 9, 7), 1.5);
            break;
    }
    cairo_restore(cr);
}

PillButton::PillButton(BubbleIcon i, std::string h, std::function<void()> a)
    : icon(i), help(std::move(h)), action(std::move(a)) {}

gfx::Color PillButton::background() const {
    if (isRed) return hovering ? BubblePalette::redHover() : BubblePalette::red();
    if (isActive) return palette.activeBackground;
    return hovering ? palette.hoverBackground : gfx::Color{0, 0, 0, 0};
}

gfx::Color PillButton::iconTint() const {
    if (isRed) return {1, 1, 1, 1};
    if (isActive) return palette.activeIcon;
    return hovering ? palette.iconHovered : palette.icon;
}

void PillButton::mouseUp(platform::desktop::Point p) {
    if (p.x >= 0 && p.y >= 0 && p.x <= frame.width && p.y <= frame.height && action) action();
}

ActionCapsule::ActionCapsule(Measure measure) : measure_(std::move(measure)) {}

void ActionCapsule::mouseUp(platform::desktop::Point p) {
    if (p.x >= 0 && p.y >= 0 && p.x <= frame.width && p.y <= frame.height && onClick) onClick();
}

void ActionCapsule::configure(bool rec) {
    recording = rec;
    help = rec ? "Stop & send" : "Start recording";
    if (!rec) {
        label.clear();
        expandedWidth = 32;
    }
}

bool ActionCapsule::setTime(const std::string& text) {
    if (!recording || text == label) return false;
    const double before = expandedWidth;
    label = text;
    expandedWidth = std::ceil(measure_(text)) + 11 + 7 + 32;
    return std::fabs(expandedWidth - before) > 0.5;
}

void ActionCapsule::setExpansion(double e) { expansion_ = e; }

double ActionCapsule::labelAlpha() const { return std::clamp((expansion_ - 0.55) / 0.45, 0.0, 1.0); }

double ActionCapsule::width() const { return 32 + (expandedWidth - 32) * std::clamp(expansion_, 0.0, 1.0); }

void PillView::setHovered(bool hovered) {
    isHovered = hovered;
    if (onHoverChange) onHoverChange();
}

void PillView::applyPalette() {
    const auto palette = BubblePalette::pill(false);
    for (auto& item : order)
        if (auto* b = std::get_if<PillButton*>(&item)) (*b)->palette = palette;
}

void ResizeHandleView::draw(cairo_t* cr, double x, double y) const {
    const double w = frame.width - 8;
    const double u = w / 12;
    cairo_save(cr);
    cairo_translate(cr, x + 4, y + 4);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, 1);
    for (int pass = 0; pass < 2; ++pass) {
        // A soft dark copy one point lower stands in for the shadow.
        if (pass == 0) cairo_set_source_rgba(cr, 0, 0, 0, 0.6 * 0.5 * alpha);
        else cairo_set_source_rgba(cr, 1, 1, 1, 0.95 * alpha);
        const double dy = pass == 0 ? 1 : 0;
        for (int k : {1, 5, 9}) {
            cairo_move_to(cr, 11 * u, k * u + dy);
            cairo_line_to(cr, k * u, 11 * u + dy);
        }
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}

}  // namespace zov::computer
