#include "computer/calls/call_button.hpp"

#include "platform/desktop/desktop.hpp"
#include "platform/graphics/graphics.hpp"
#include "platform/graphics/path.hpp"

#include <cmath>
#include <cstdio>

namespace zov::computer {

namespace desk = platform::desktop;
namespace gfx = platform::graphics;

namespace {
constexpr double kHeight = 22;
const char* kFont = "DejaVu Sans Mono";
}  // namespace

CallButtonView::CallButtonView(std::shared_ptr<MainClock> clock, Measure measure)
    : clock_(std::move(clock)), measure_(std::move(measure)) {}

CallButtonView::~CallButtonView() {
    if (tick_) tick_->cancel();
}

std::string CallButtonView::elapsedLabel(double seconds) {
    long long s = 0;
    if (std::isfinite(seconds) && seconds > 0) s = seconds >= 9.2e18 ? 9200000000000000000LL : static_cast<long long>(seconds);
    char buf[64];
    if (s >= 3600) std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
    else std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
    return buf;
}

std::string CallButtonView::label() const {
    switch (state_.kind) {
        case State::Kind::idle: return "Record";
        case State::Kind::starting: return "Starting\u2026";
        case State::Kind::saving: return "Saving\u2026";
        case State::Kind::recording: return elapsedLabel(clock_->now() - state_.since);
    }
    return "";
}

double CallButtonView::fittingWidth() const { return std::ceil(measure_(label())) + 34; }

void CallButtonView::setState(State state) {
    state_ = state;
    onRedraw();
    if (tick_) tick_->cancel();
    tick_.reset();
    if (state_.kind == State::Kind::recording) tick_ = clock_->every(0.5, [this] { onRedraw(); });
}

void CallButtonView::mouseEntered() {
    hovering_ = true;
    onRedraw();
}

void CallButtonView::mouseExited() {
    hovering_ = false;
    onRedraw();
}

void CallButtonView::mouseDown(desk::Point at) {
    pressing_ = true;
    dragging_ = false;
    downAt_ = at;
    onRedraw();
}

void CallButtonView::mouseDragged(desk::Point at) {
    if (!downAt_) return;
    const double dx = at.x - downAt_->x, dy = at.y - downAt_->y;
    if (!dragging_ && std::hypot(dx, dy) < 4) return;
    dragging_ = true;
    pressing_ = false;
    onDrag(dx, dy);
    downAt_ = at;
}

void CallButtonView::mouseUp(desk::Point) {
    const bool wasDrag = dragging_;
    pressing_ = false;
    dragging_ = false;
    downAt_.reset();
    onRedraw();
    if (!wasDrag) onPress();
}

void CallButtonView::draw(cairo_t* cr, desk::Size b) const {
    // The capsule: label colour at low alpha while pressed or hovered, a thin outline.
    const double fillAlpha = pressing_ ? 0.16 : hovering_ ? 0.09 : 0;
    const double r = b.height / 2 - 0.5;
    auto capsule = gfx::Path::roundedRect(0.5, 0.5, b.width - 1, b.height - 1, r);
    capsule.appendTo(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.85 * fillAlpha);
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.1);
    cairo_set_line_width(cr, 0.5);
    cairo_stroke(cr);
    // The mark: a circle, or a rounded square (stop) while recording. Drawn in
    // a top-left space, so y is measured down from the top.
    const double y = (b.height - 9) / 2;
    auto mark = state_.kind == State::Kind::recording ? gfx::Path::roundedRect(11, y, 9, 9, 2.2)
                                                      : gfx::Path::ellipseIn(11, y, 9, 9);
    mark.appendTo(cr);
    cairo_set_source_rgb(cr, 1.0, 59 / 255.0, 48 / 255.0);
    cairo_fill(cr);
    gfx::selectFont(cr, kFont, 12, gfx::Weight::medium);
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    const double textHeight = fe.ascent + fe.descent;
    cairo_move_to(cr, 26, (b.height - textHeight) / 2 + fe.ascent);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.85);
    cairo_show_text(cr, label().c_str());
}

CallButton::CallButton(std::shared_ptr<MainClock> clock, CallButtonView::Measure measure,
                       platform::defaults::UserDefaults* defaults)
    : clock_(clock), defaults_(defaults), view_(clock, std::move(measure)) {}

CallButtonView::Measure CallButton::defaultMeasure() {
    return [](const std::string& s) { return gfx::textWidth(s, kFont, 12, gfx::Weight::medium); };
}

desk::Point CallButton::offsetFor(const std::string& app) {
    if (defaults_) {
        if (auto stored = defaults_->object("zov.callButton." + app); stored && stored->is_object()) {
            auto x = stored->find("x"), y = stored->find("y");
            if (x != stored->end() && y != stored->end() && x->is_number() && y->is_number()) {
                double dx = x->get<double>(), dy = y->get<double>();
                if (std::isfinite(dx) && std::isfinite(dy)) return {dx, dy};
            }
        }
    }
    if (app == "microsoft_teams_desktop") return {84, 12};
    if (app == "facetime" || app == "whatsapp_desktop") return {76, 6};
    return {80, 3};
}

void CallButton::show(const std::string& app, desk::Rect over) {
    app_ = app;
    if (!panel_) {
        panel_ = std::make_unique<desk::Panel>("callButton", desk::Rect{0, 0, 96, kHeight});
        panel_->level = desk::kNormalWindowLevel;
        panel_->hasShadow = true;
        // All spaces (1), ignores cycle (64), full-screen auxiliary (256).
        panel_->collectionBehavior = 1 | 64 | 256;
        panel_->sharingType = desk::SharingType::none;
        panel_->setContent([this](cairo_t* cr, desk::Size size) { view_.draw(cr, size); });
        panel_->setMouseHandler([this](desk::PanelMouse kind, desk::Point at) {
            switch (kind) {
                case desk::PanelMouse::down: view_.mouseDown(at); break;
                case desk::PanelMouse::dragged: view_.mouseDragged(at); break;
                case desk::PanelMouse::up: view_.mouseUp(at); break;
                case desk::PanelMouse::entered: view_.mouseEntered(); break;
                case desk::PanelMouse::exited: view_.mouseExited(); break;
                case desk::PanelMouse::moved: break;
            }
        });
        view_.onPress = [this] { onPress(); };
        view_.onDrag = [this](double dx, double dy) { dragBy(dx, dy); };
    }
    view_.setState(view_.state());
    place(over, true);
}

void CallButton::place(desk::Rect over, bool visible) {
    if (!panel_ || !window) return;
    if (!visible) {
        panel_->orderOut();
        return;
    }
    auto screens = desk::shared()->screens();
    const double screenHeight = screens.empty() ? 0 : screens.front().frame.height;
    const desk::Point offset = dragBase_ ? *dragBase_ : offsetFor(app_);
    const double width = view_.fittingWidth();
    const desk::Rect frame{over.minX() + offset.x, screenHeight - (offset.y + over.minY()) - kHeight, width, kHeight};
    if (frame != lastFrame_) {
        panel_->setFrame(frame);
        lastFrame_ = frame;
    }
    const double now = clock_->now();
    if (panel_->isVisible() && now - lastOrder_ <= 0.4) return;
    panel_->orderAbove(*window);
    lastOrder_ = now;
}

void CallButton::hide() {
    if (panel_) panel_->orderOut();
}

void CallButton::dragBy(double dx, double dy) {
    const desk::Point base = dragBase_ ? *dragBase_ : offsetFor(app_);
    double x = base.x + dx, y = base.y - dy;
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    dragBase_ = desk::Point{x, y};
    if (defaults_) {
        try {
            defaults_->set("zov.callButton." + app_, {{"x", x}, {"y", y}});
        } catch (const std::exception&) {
            // An unwritable defaults file loses the stored place, not the drag.
        }
    }
}

}  // namespace zov::computer
