#include "computer/calls/bubble.hpp"

#include "computer/core/answer.hpp"
#include "computer/core/squircle.hpp"
#include "platform/defaults/defaults.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace zov::computer {

namespace desk = platform::desktop;
namespace gfx = platform::graphics;
using nlohmann::json;

namespace {

const char* kLabelFont = "DejaVu Sans Mono";

desk::Rect grown(desk::Rect r, double by) { return {r.x - by, r.y - by, r.width + 2 * by, r.height + 2 * by}; }

// The main screen: the first one (it holds the menu bar).
std::optional<desk::Screen> mainScreen(const std::vector<desk::Screen>& screens) {
    if (screens.empty()) return std::nullopt;
    return screens.front();
}

void fillRect(cairo_t* cr, const gfx::Path& p, const gfx::Color& c, double alpha = 1) {
    cairo_new_path(cr);
    p.appendTo(cr);
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha * alpha);
    cairo_fill(cr);
}

}  // namespace

BubbleEnvironment BubbleEnvironment::standard() {
    BubbleEnvironment e;
    e.clock = MainClock::shared();
    e.wallNow = [] {
        using namespace std::chrono;
        return duration<double>(system_clock::now().time_since_epoch()).count();
    };
    e.measure = [](const std::string& s) { return gfx::textWidth(s, kLabelFont, 12, gfx::Weight::semibold); };
    return e;
}

// ---- Motion ----

double BubbleView::Motion::value(double t) const {
    if (!(duration > 0)) return to;
    const double p = std::clamp((t - start) / duration, 0.0, 1.0);
    const double inOut = p < 0.5 ? 4 * p * p * p : 1 - std::pow(2 - 2 * p, 3) / 2;
    const double out = 1 - std::pow(1 - p, 3);
    return from + (to - from) * (0.35 * inOut + 0.65 * out);
}

void BubbleView::Motion::retarget(double target, double d, bool animated, double t) {
    const double current = value(t);
    if (!animated) {
        from = to = target;
        duration = 0;
        return;
    }
    if (std::fabs(target - to) <= 0.0001) return;
    const double distance = std::fabs(target - current);
    from = current;
    to = target;
    start = t;
    duration = d * (distance < 1 ? std::max(distance, 0.4) : 1);
}

// ---- Bubble view ----

BubbleView::BubbleView(double width, BubbleShape shape, BubbleMode mode, bool frosted, bool clickZoom,
                       BubbleEnvironment env)
    : env_(std::move(env)),
      bubbleWidth_(width),
      shape_(shape),
      displayWidth_(width),
      displayHeight_(CameraBubble::height(shape, width)),
      mode_(mode),
      isFrosted_(frosted),
      clickZoom_(clickZoom),
      action_(env_.measure) {
    std::weak_ptr<bool> alive = alive_;
    pill_.onHoverChange = [this, alive] {
        if (alive.lock()) applyCollapseState(true);
    };
    rebuildPill();
    size_ = {std::max(displayWidth_, fullPillWidth() + 60), displayHeight_ + 84};
    layoutPieces();
}

BubbleView::~BubbleView() {
    for (auto* t : {&tick_, &resizeTimer_, &pillTimer_})
        if (*t) (*t)->cancel();
}

void BubbleView::setWindow(desk::Panel* panel) { window_ = panel; }

void BubbleView::attach(std::shared_ptr<platform::camera::CaptureSession> session) {
    camera_ = std::move(session);
    lastFrame_.reset();
}

void BubbleView::detachCamera() {
    camera_.reset();
    lastFrame_.reset();
}

void BubbleView::stopClock() {
    if (tick_) tick_->cancel();
    tick_.reset();
}

double BubbleView::fullPillWidth() const {
    double p = 12;
    for (const auto& item : pill_.order) {
        if (std::holds_alternative<PillButton*>(item)) p += 34;
        else if (std::holds_alternative<PillDivider*>(item)) p += 7;
        else p += std::get<ActionCapsule*>(item)->expandedWidth + 2;
    }
    return std::max(p, 46.0);
}

desk::Rect BubbleView::bubbleRect() const {
    return {std::round((size_.width - displayWidth_) / 2), 84, displayWidth_, displayHeight_};
}

void BubbleView::rebuildPill() {
    pill_.order.clear();
    buttons_.clear();
    pauseButton_ = shapeButton_ = frostButton_ = zoomButton_ = nullptr;
    std::weak_ptr<bool> alive = alive_;
    auto command = [this, alive](Command c) {
        return [this, alive, c] {
            if (alive.lock() && onCommand) onCommand(c);
        };
    };
    auto add = [&](BubbleIcon icon, std::string help, std::function<void()> action) {
        buttons_.push_back(std::make_unique<PillButton>(icon, std::move(help), std::move(action)));
        buttons_.back()->isSecondary = true;
        pill_.order.push_back(buttons_.back().get());
        pill_.applyPalette();
        return buttons_.back().get();
    };
    const bool recording = mode_ == BubbleMode::recording;
    add(BubbleIcon::of(BubbleIcon::Kind::discard), recording ? "Discard" : "Close", command(Command::cancel));
    if (recording) {
        add(BubbleIcon::of(BubbleIcon::Kind::restart), "Restart", command(Command::restart));
        pauseButton_ = add(BubbleIcon::of(paused_ ? BubbleIcon::Kind::play : BubbleIcon::Kind::pause),
                           paused_ ? "Resume" : "Pause", command(Command::pauseToggle));
    }
    const BubbleShape nextShape = CameraBubble::next(shape_);
    shapeButton_ = add(BubbleIcon::ofShape(nextShape), "Switch to " + CameraBubble::word(nextShape), [this, alive] {
        if (alive.lock()) switchShape();
    });
    frostButton_ = add(BubbleIcon::of(BubbleIcon::Kind::frost), isFrosted_ ? "Clear background" : "Frost background",
                       [this, alive] {
                           if (alive.lock()) toggleFrost();
                       });
    frostButton_->isActive = isFrosted_;
    zoomButton_ = add(BubbleIcon::of(BubbleIcon::Kind::zoom), clickZoom_ ? "Click to zoom: on" : "Click to zoom: off",
                      [this, alive] {
                          if (alive.lock()) toggleZoom();
                      });
    zoomButton_->isActive = clickZoom_;
    pill_.order.push_back(&divider_);
    pill_.applyPalette();
    action_.configure(recording);
    action_.onClick = recording ? command(Command::stop) : command(Command::record);
    pill_.order.push_back(&action_);
    pill_.applyPalette();
    action_.setExpansion(pill_.expansion);
    applyCollapseState(false);
}

void BubbleView::resizePanel() {
    const double w = std::max(displayWidth_, fullPillWidth() + 60), h = displayHeight_ + 84;
    size_ = {w, h};
    if (window_) {
        const desk::Rect f = window_->frame();
        window_->setFrame({f.x, f.maxY() - h, w, h});
    }
    layoutPieces();
}

void BubbleView::layoutPieces() {
    const desk::Rect b = bubbleRect();
    resizeHandle_.frame = {b.maxX() - 28, b.minY(), 28, 28};
    layoutPill();
}

void BubbleView::layoutPill() {
    const double t = env_.clock->now();
    const double e = pillExpansion_.value(t);
    pill_.expansion = e;
    action_.setExpansion(e);
    const double f = std::clamp(e, 0.0, 1.0);
    const double s = std::clamp((f - 0.25) / 0.75, 0.0, 1.0);
    double x = 2 * e + 5;
    for (auto& item : pill_.order) {
        if (auto* b = std::get_if<PillButton*>(&item)) {
            const double w = (*b)->isSecondary ? 32 * f : 32;
            (*b)->frame = {x, 5, w, 32};
            (*b)->alpha = (*b)->isSecondary ? s : 1;
            x += w + 2 * e;
        } else if (auto* d = std::get_if<PillDivider*>(&item)) {
            (*d)->frame = {x + 2 * f, 13, f, 16};
            (*d)->alpha = s;
            x += 5 * f + 2 * e;
        } else {
            auto* c = std::get<ActionCapsule*>(item);
            const double w = c->width();
            c->frame = {x, 5, w, 32};
            x += w + 2 * e;
        }
    }
    const double m = 2 * e + 5;
    const double pw = std::max(x - 2 * e + m, 2 * m + 32);
    const double a = pillAppear_.value(t);
    const double k = window_ ? 2 : 2;  // panels here keep a backing scale of 2
    pill_.frame = {std::round(k * (size_.width - pw) / 2) / k, std::round(k * (36 + 4 * (1 - a))) / k, pw, 42};
    pill_.continuousCorners = pw > 48.3;
    pill_.alpha = a;
}

void BubbleView::applyCollapseState(bool animated) {
    const double target = fullPillWidth() <= bubbleWidth_ ? 1 : (pill_.isHovered ? 1 : 0);
    pillExpansion_.retarget(target, 0.26, animated && pillShown_, env_.clock->now());
    runPillMotion();
}

void BubbleView::runPillMotion() {
    layoutPill();
    if (pillTimer_ && pillTimer_->isActive()) return;
    const double t = env_.clock->now();
    if (pillAppear_.ended(t) && pillExpansion_.ended(t)) return;
    std::weak_ptr<bool> alive = alive_;
    pillTimer_ = env_.clock->every(1.0 / 120, [this, alive] {
        if (!alive.lock()) return;
        layoutPill();
        const double now = env_.clock->now();
        if (pillAppear_.ended(now) && pillExpansion_.ended(now)) {
            pillTimer_->cancel();
            pillTimer_.reset();
            layoutPill();
        }
    });
}

void BubbleView::refreshClock() {
    if (!recordingSince_ || paused_) return;
    if (action_.setTime(Elapsed::string(*recordingSince_, env_.wallNow()))) {
        resizePanel();
        applyCollapseState(false);
    }
}

void BubbleView::setMode(BubbleMode mode) {
    if (mode == mode_) return;
    mode_ = mode;
    if (mode == BubbleMode::armed) {
        recordingSince_.reset();
        stopClock();
    }
    rebuildPill();
    resizePanel();
}

void BubbleView::setRecording(double since) {
    recordingSince_ = since;
    setMode(BubbleMode::recording);
    refreshClock();
    stopClock();
    std::weak_ptr<bool> alive = alive_;
    tick_ = env_.clock->every(0.5, [this, alive] {
        if (alive.lock()) refreshClock();
    });
}

void BubbleView::setPaused(bool paused) {
    paused_ = paused;
    if (pauseButton_) {
        pauseButton_->setIcon(BubbleIcon::of(paused ? BubbleIcon::Kind::play : BubbleIcon::Kind::pause));
        pauseButton_->help = paused ? "Resume" : "Pause";
    }
}

void BubbleView::applySize(double width, BubbleShape shape, bool animated) {
    const double w = std::clamp(width, CameraBubble::minWidth, CameraBubble::maxWidth);
    bubbleWidth_ = w;
    shape_ = shape;
    const double h = CameraBubble::height(shape, w);
    if (resizeTimer_) resizeTimer_->cancel();
    resizeTimer_.reset();
    if (animated && window_) {
        const double oldW = displayWidth_, oldH = displayHeight_, started = env_.clock->now();
        std::weak_ptr<bool> alive = alive_;
        resizeTimer_ = env_.clock->every(1.0 / 120, [=, this] {
            if (!alive.lock()) return;
            const double p = std::min((env_.clock->now() - started) / 0.2, 1.0);
            const double q = 1 - std::pow(1 - p, 3);
            displayWidth_ = oldW + (w - oldW) * q;
            displayHeight_ = oldH + (h - oldH) * q;
            resizePanel();
            if (p >= 1) {
                resizeTimer_->cancel();
                resizeTimer_.reset();
                applyCollapseState(true);
            }
        });
        return;
    }
    displayWidth_ = w;
    displayHeight_ = h;
    resizePanel();
    applyCollapseState(window_ != nullptr);
}

void BubbleView::mouseMoved(desk::Point p) {
    const desk::Rect b = bubbleRect();
    const bool animated = window_ != nullptr;
    const double t = env_.clock->now();
    const bool insideB = p.x >= b.minX() && p.x <= b.maxX() && p.y >= b.minY() && p.y <= b.maxY();
    if (insideB) {
        if (!pillShown_) {
            pillShown_ = true;
            pillAppear_.retarget(1, 0.2, animated, t);
        }
    } else if (pillShown_) {
        const desk::Rect& pf = pill_.frame;
        const bool inColumn = p.x >= pf.minX() && p.x <= pf.maxX() && p.y >= pf.minY() && p.y <= b.minY();
        if (!inColumn) {
            pillShown_ = false;
            pillAppear_.retarget(0, 0.16, animated, t);
        }
    }
    runPillMotion();
}

void BubbleView::mouseExited() {
    pillShown_ = false;
    pillAppear_.retarget(0, 0.16, window_ != nullptr, env_.clock->now());
    runPillMotion();
}

BubbleView::Hit BubbleView::hitTest(desk::Point p) const {
    const desk::Rect& pf = pill_.frame;
    if (pillShown_ && p.x >= pf.minX() && p.x < pf.maxX() && p.y >= pf.minY() && p.y < pf.maxY()) return Hit::pill;
    const desk::Rect b = bubbleRect();
    if (p.x >= b.minX() && p.x < b.maxX() && p.y >= b.minY() && p.y < b.maxY()) return Hit::view;
    return Hit::none;
}

std::optional<PillView::Item> BubbleView::pillItemAt(desk::Point p) const {
    const desk::Point local{p.x - pill_.frame.x, p.y - pill_.frame.y};
    auto inside = [&](const desk::Rect& f) {
        return local.x >= f.minX() && local.x < f.maxX() && local.y >= f.minY() && local.y < f.maxY();
    };
    for (const auto& item : pill_.order) {
        if (auto* b = std::get_if<PillButton*>(&item); b && inside((*b)->frame)) return item;
        if (auto* c = std::get_if<ActionCapsule*>(&item); c && inside((*c)->frame)) return item;
    }
    return std::nullopt;
}

// Each tracking area on its own: the pill's over its frame, each button's and
// the capsule's over their bounds; nullopt when the pointer left the panel.
void BubbleView::trackHover(std::optional<desk::Point> p) {
    const desk::Rect& pf = pill_.frame;
    const bool overPill = p && p->x >= pf.minX() && p->x < pf.maxX() && p->y >= pf.minY() && p->y < pf.maxY();
    if (overPill != pill_.isHovered) pill_.setHovered(overPill);  // may resize the pill and its items
    const std::optional<PillView::Item> under = overPill ? pillItemAt(*p) : std::nullopt;
    for (auto& item : pill_.order) {
        const bool hovered = under && *under == item;
        if (auto* b = std::get_if<PillButton*>(&item)) (*b)->setHovering(hovered);
        else if (auto* c = std::get_if<ActionCapsule*>(&item)) (*c)->hovering = hovered;
    }
}

void BubbleView::pointer(desk::PanelMouse kind, desk::Point view, desk::Point screen) {
    switch (kind) {
        case desk::PanelMouse::entered:
        case desk::PanelMouse::moved:
            mouseMoved(view);
            trackHover(view);
            break;
        case desk::PanelMouse::exited:
            mouseExited();
            trackHover(std::nullopt);
            break;
        case desk::PanelMouse::down:
            pressed_.reset();
            if (hitTest(view) == Hit::pill) pressed_ = pillItemAt(view);  // swallowed: no drag from the pill
            else if (hitTest(view) == Hit::view) mouseDown(view, screen);
            break;
        case desk::PanelMouse::dragged:
            if (!pressed_) mouseDragged(screen);
            break;
        case desk::PanelMouse::up:
            if (pressed_) {
                const auto item = *pressed_;
                pressed_.reset();
                // The release point in the pressed item's bounds, wherever the pointer went.
                const desk::Point local{view.x - pill_.frame.x, view.y - pill_.frame.y};
                if (auto* b = std::get_if<PillButton*>(&item))
                    (*b)->mouseUp({local.x - (*b)->frame.x, local.y - (*b)->frame.y});
                else if (auto* c = std::get_if<ActionCapsule*>(&item))
                    (*c)->mouseUp({local.x - (*c)->frame.x, local.y - (*c)->frame.y});
            } else {
                mouseUp();
            }
            break;
    }
}

void BubbleView::mouseDown(desk::Point view, desk::Point screen) {
    if (!window_) return;
    const desk::Rect b = bubbleRect();
    if (view.x >= b.maxX() - 32 && view.x <= b.maxX() && view.y >= b.minY() && view.y <= b.minY() + 32) {
        resizeStart_ = ResizeStart{screen, bubbleWidth_};
        resizeHandle_.setActive(true);
        return;
    }
    dragStart_ = DragStart{screen, window_->origin()};
}

desk::Rect BubbleView::screenVisibleFrame() const {
    auto screens = desk::shared()->screens();
    if (window_) {
        const desk::Rect f = window_->frame();
        double best = 0;
        std::optional<desk::Rect> chosen;
        for (const auto& s : screens) {
            const desk::Rect i = s.frame.intersection(f);
            if (i.width * i.height > best) {
                best = i.width * i.height;
                chosen = s.visibleFrame;
            }
        }
        if (chosen) return *chosen;
    }
    auto main = mainScreen(screens);
    return main ? main->visibleFrame : desk::Rect{};
}

void BubbleView::mouseDragged(desk::Point m) {
    if (resizeStart_) {
        applySize(resizeStart_->width + std::max(m.x - resizeStart_->mouse.x, resizeStart_->mouse.y - m.y), shape_,
                  false);
        return;
    }
    if (!dragStart_ || !window_) return;
    double x = dragStart_->origin.x + (m.x - dragStart_->mouse.x);
    double y = dragStart_->origin.y + (m.y - dragStart_->mouse.y);
    if (!desk::shared()->screens().empty()) {
        const desk::Rect v = screenVisibleFrame();
        x = std::max(v.minX() - size_.width + 60, std::min(v.maxX() - 60, x));
        y = std::max(v.minY() - size_.height + 60, std::min(v.maxY() - 60, y));
    }
    window_->setFrameOrigin({x, y});
}

void BubbleView::mouseUp() {
    if (resizeStart_) {
        resizeStart_.reset();
        resizeHandle_.setActive(false);
        if (onGeometryChange) onGeometryChange(bubbleWidth_, shape_);
        return;
    }
    if (dragStart_) {
        dragStart_.reset();
        if (onGeometryChange) onGeometryChange(bubbleWidth_, shape_);
    }
}

void BubbleView::switchShape() {
    const BubbleShape next = CameraBubble::next(shape_);
    applySize(bubbleWidth_, next, true);
    const BubbleShape after = CameraBubble::next(next);
    if (shapeButton_) {
        shapeButton_->setIcon(BubbleIcon::ofShape(after));
        shapeButton_->help = "Switch to " + CameraBubble::word(after);
    }
    if (onGeometryChange) onGeometryChange(bubbleWidth_, next);
}

void BubbleView::toggleFrost() {
    isFrosted_ = !isFrosted_;
    if (isFrosted_ != FrostOverlay::shared().isActive()) FrostOverlay::shared().setActive(isFrosted_);
    if (frostButton_) {
        frostButton_->isActive = isFrosted_;
        frostButton_->help = isFrosted_ ? "Clear background" : "Frost background";
    }
    if (onFrostChange) onFrostChange(isFrosted_);
}

void BubbleView::toggleZoom() {
    clickZoom_ = !clickZoom_;
    if (zoomButton_) {
        zoomButton_->isActive = clickZoom_;
        zoomButton_->help = clickZoom_ ? "Click to zoom: on" : "Click to zoom: off";
    }
    if (onClickZoomChange) onClickZoomChange(clickZoom_);
}

void BubbleView::draw(cairo_t* cr, desk::Size size) {
    const double H = size.height;
    // Rectangles are in view points (y up); Cairo's space runs down.
    auto top = [&](const desk::Rect& r) { return H - r.y - r.height; };
    const desk::Rect b = bubbleRect();
    // The camera: mirrored, filling the squircle (aspect fill), dimmed while paused.
    cairo_save(cr);
    cairo_translate(cr, b.x, top(b));
    cairo_new_path(cr);
    Squircle::path(displayWidth_, displayHeight_, 16, 0.6).appendTo(cr);
    cairo_clip(cr);
    if (camera_) {
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        if (auto frame = camera_->nextFrame()) lastFrame_ = std::move(frame);
        if (lastFrame_) {
            const double iw = lastFrame_->width(), ih = lastFrame_->height();
            const double k = std::max(displayWidth_ / iw, displayHeight_ / ih);
            cairo_translate(cr, displayWidth_ / 2, displayHeight_ / 2);
            cairo_scale(cr, -k, k);
            cairo_set_source_surface(cr, lastFrame_->surface(), -iw / 2, -ih / 2);
            cairo_paint_with_alpha(cr, previewOpacity());
        }
    }
    cairo_restore(cr);
    resizeHandle_.draw(cr, resizeHandle_.frame.x, top(resizeHandle_.frame));

    if (pill_.alpha <= 0) return;
    const desk::Rect& pf = pill_.frame;
    cairo_save(cr);
    cairo_push_group(cr);
    cairo_translate(cr, pf.x, top(pf));
    const auto palette = BubblePalette::pill(false);
    auto capsule = gfx::Path::roundedRect(0, 0, pf.width, pf.height, 21);
    fillRect(cr, capsule, palette.background);
    cairo_new_path(cr);
    capsule.appendTo(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.1);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    auto itemTop = [&](const desk::Rect& r) { return pf.height - r.y - r.height; };
    for (auto& item : pill_.order) {
        if (auto* bp = std::get_if<PillButton*>(&item)) {
            const PillButton& btn = **bp;
            if (btn.frame.width <= 0 || btn.alpha <= 0) continue;
            cairo_push_group(cr);
            const double y = itemTop(btn.frame);
            fillRect(cr, gfx::Path::roundedRect(btn.frame.x, y, btn.frame.width, 32, std::min(btn.frame.width / 2, 16.0)),
                     btn.background());
            const double span = btn.icon.span();
            btn.icon.draw(cr, std::round(btn.frame.x + (btn.frame.width - span) / 2), std::round(y + (32 - span) / 2),
                          btn.iconTint());
            cairo_pop_group_to_source(cr);
            cairo_paint_with_alpha(cr, btn.alpha);
        } else if (auto* dp = std::get_if<PillDivider*>(&item)) {
            const PillDivider& d = **dp;
            fillRect(cr, gfx::Path::roundedRect(d.frame.x, itemTop(d.frame), d.frame.width, 16, 0), palette.divider,
                     d.alpha);
        } else {
            const ActionCapsule& c = *std::get<ActionCapsule*>(item);
            const double y = itemTop(c.frame);
            fillRect(cr, gfx::Path::roundedRect(c.frame.x, y, c.frame.width, 32, 16), c.background());
            const double span = c.icon().span();
            c.icon().draw(cr, std::round(c.frame.maxX() - 32 + (32 - span) / 2), std::round(y + (32 - span) / 2),
                          {1, 1, 1, 1});
            if (c.recording && !c.label.empty() && c.labelAlpha() > 0) {
                const double t = std::max(0.0, c.expandedWidth - 11 - 7 - 32);
                cairo_save(cr);
                cairo_rectangle(cr, c.frame.maxX() - 32 - 7 - t, y, t, 32);
                cairo_clip(cr);
                gfx::selectFont(cr, kLabelFont, 12, gfx::Weight::semibold);
                cairo_font_extents_t fe;
                cairo_font_extents(cr, &fe);
                cairo_move_to(cr, c.frame.maxX() - 32 - 7 - t, y + std::round((32 - (fe.ascent + fe.descent)) / 2) + fe.ascent);
                cairo_set_source_rgba(cr, 1, 1, 1, c.labelAlpha());
                cairo_show_text(cr, c.label.c_str());
                cairo_restore(cr);
            }
        }
    }
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, pill_.alpha);
    cairo_restore(cr);
}

// ---- Frost overlay ----

FrostOverlay& FrostOverlay::shared() {
    static auto* overlay = new FrostOverlay();
    return *overlay;
}

void FrostOverlay::setActive(bool active) {
    if (active == isActive()) return;
    if (active) show();
    else hide();
}

void FrostOverlay::show() {
    auto c = clock ? clock : MainClock::shared();
    auto desktop = desk::shared();
    const bool dark = desktop->appearanceName() == "NSAppearanceNameDarkAqua";
    for (const auto& s : desktop->screens()) {
        auto w = std::make_shared<desk::Panel>("frost", s.frame, 0);
        w->level = desk::kFloatingWindowLevel;
        w->collectionBehavior = 0x111;
        w->ignoresMouseEvents = true;
        w->setContent([dark](cairo_t* cr, desk::Size) {
            cairo_set_source_rgba(cr, dark ? 0 : 1, dark ? 0 : 1, dark ? 0 : 1, dark ? 0.4 : 0.32);
            cairo_paint(cr);
        });
        w->setAlphaValue(0);
        w->orderFrontRegardless();
        w->animate(std::nullopt, 1, 0.25, [c] { return c->now(); }, [](double t) { return 1 - (1 - t) * (1 - t); });
        windows_.push_back(std::move(w));
    }
}

void FrostOverlay::hide() {
    auto fading = std::move(windows_);
    windows_.clear();
    auto c = clock ? clock : MainClock::shared();
    for (auto& w : fading)
        w->animate(std::nullopt, 0, 0.25, [c] { return c->now(); }, [](double t) { return 1 - (1 - t) * (1 - t); });
    c->after(0.25, [fading] {
        for (auto& w : fading) w->orderOut();
    });
}

// ---- Camera bubble ----

std::optional<CameraBubble::Shape> CameraBubble::shapeFrom(const std::string& word) {
    if (word == "square") return Shape::square;
    if (word == "portrait") return Shape::portrait;
    if (word == "landscape") return Shape::landscape;
    return std::nullopt;
}

std::string CameraBubble::word(Shape s) {
    switch (s) {
        case Shape::square: return "square";
        case Shape::portrait: return "portrait";
        case Shape::landscape: return "landscape";
    }
    return "square";
}

CameraBubble::Shape CameraBubble::next(Shape s) {
    switch (s) {
        case Shape::square: return Shape::portrait;
        case Shape::portrait: return Shape::landscape;
        case Shape::landscape: return Shape::square;
    }
    return Shape::square;
}

double CameraBubble::height(Shape s, double w) {
    switch (s) {
        case Shape::square: return w;
        case Shape::portrait: return std::round(w * 1.58);
        case Shape::landscape: return std::round(w * 9 / 16);
    }
    return w;
}

CameraBubble& CameraBubble::shared() {
    static auto* bubble = new CameraBubble();
    return *bubble;
}

void CameraBubble::show(std::shared_ptr<platform::camera::CaptureSession> session, double width, Shape shape,
                        std::optional<desk::Point> origin, Mode mode, bool frosted, bool clickZoom) {
    if (panel_ && view_) {
        if (session) view_->attach(session);
        view_->setMode(mode);
        panel_->orderFrontRegardless();
        return;
    }
    auto view = std::make_unique<BubbleView>(std::clamp(width, minWidth, maxWidth), shape, mode, frosted, clickZoom,
                                             environment);
    const desk::Size size = view->size();
    auto panel = std::make_unique<desk::Panel>("cameraBubble", desk::Rect{0, 0, size.width, size.height});
    panel->level = 4;
    panel->collectionBehavior = 0x111;
    panel->hasShadow = false;
    BubbleView* v = view.get();
    panel->setContent([v](cairo_t* cr, desk::Size s) { v->draw(cr, s); });
    view->setWindow(panel.get());
    if (session) view->attach(session);
    std::weak_ptr<bool> alive = alive_;
    view->onCommand = [this, alive](BubbleView::Command c) {
        if (!alive.lock()) return;
        auto call = [](const std::function<void()>& f) {
            if (f) f();
        };
        switch (c) {
            case BubbleView::Command::record: call(onRecord); break;
            case BubbleView::Command::stop: call(onStop); break;
            case BubbleView::Command::cancel: call(onCancel); break;
            case BubbleView::Command::restart: call(onRestart); break;
            case BubbleView::Command::pauseToggle: call(onPauseToggle); break;
        }
    };
    desk::Panel* p = panel.get();
    view->onGeometryChange = [this, alive, p](double w, Shape s) {
        if (!alive.lock() || panel_.get() != p) return;
        if (onGeometryChange) onGeometryChange(w, word(s), p->origin());
    };
    view->onFrostChange = [this, alive](bool on) {
        if (alive.lock() && onFrostChange) onFrostChange(on);
    };
    view->onClickZoomChange = [this, alive](bool on) {
        if (alive.lock() && onClickZoomChange) onClickZoomChange(on);
    };
    panel->setMouseHandler([v, p](desk::PanelMouse kind, desk::Point screen) {
        v->pointer(kind, {screen.x - p->frame().x, screen.y - p->frame().y}, screen);
    });

    const auto screens = desk::shared()->screens();
    desk::Point place = origin.value_or(desk::Point{0, 0});
    if (!screens.empty()) {
        bool onScreen = false;
        if (origin) {
            const desk::Rect r = grown({origin->x, origin->y, size.width, size.height}, 1);
            for (const auto& s : screens)
                if (r.intersects(s.visibleFrame)) onScreen = true;
        }
        if (!onScreen) {
            const desk::Rect v = screens.front().visibleFrame;
            place = {v.maxX() - size.width - 16, v.minY() + 16 - 36};
        }
    }
    panel->setFrameOrigin(place);
    panel->orderFrontRegardless();
    panel_ = std::move(panel);
    view_ = std::move(view);
}

void CameraBubble::hide() {
    if (view_) {
        view_->detachCamera();
        view_->stopClock();
    }
    if (panel_) panel_->orderOut();
    view_.reset();
    panel_.reset();
    if (FrostOverlay::shared().isActive()) FrostOverlay::shared().hide();
}

void CameraBubble::attach(std::shared_ptr<platform::camera::CaptureSession> session) {
    if (view_) view_->attach(std::move(session));
}
void CameraBubble::setMode(Mode mode) {
    if (view_) view_->setMode(mode);
}
void CameraBubble::setRecording(double since) {
    if (view_) view_->setRecording(since);
}
void CameraBubble::setPaused(bool paused) {
    if (view_) view_->setPaused(paused);
}

std::optional<std::uint32_t> CameraBubble::windowNumber() const {
    if (!panel_) return std::nullopt;
    return panel_->windowNumber();
}

void CameraBubble::hideFromAllCaptures() {
    if (panel_) panel_->sharingType = desk::SharingType::none;
}

// ---- Host facade ----

namespace {
std::shared_ptr<platform::camera::CaptureSession> cachedCamera;

std::shared_ptr<platform::camera::CaptureSession> camera() {
    if (cachedCamera) return cachedCamera;
    auto session = platform::camera::CaptureSession::openDefault(*desk::shared());
    if (!session) return nullptr;
    session->startRunning();
    cachedCamera = session;
    return session;
}

void event(const char* action) { answer({{"event", "bubble"}, {"action", action}}); }
}  // namespace

void ZovBubble::show(double startedAt, double width, CameraBubble::Shape shape) {
    auto& bubble = CameraBubble::shared();
    auto& defaults = platform::defaults::UserDefaults::standard();
    bubble.onStop = [] { event("stop"); };
    bubble.onCancel = [] { event("cancel"); };
    bubble.onRestart = [] { event("restart"); };
    bubble.onPauseToggle = [] { event("pause"); };
    bubble.onGeometryChange = [&defaults](double w, const std::string& word, desk::Point origin) {
        try {
            defaults.set("ZovBubble.origin", json::array({origin.x, origin.y}));
            defaults.set("ZovBubble.width", w);
            defaults.set("ZovBubble.shape", word);
        } catch (const std::exception&) {
            // Unwritable defaults lose the place, not the bubble.
        }
        report();
    };
    std::optional<desk::Point> savedOrigin;
    if (auto o = defaults.object("ZovBubble.origin"); o && o->is_array() && o->size() == 2 && (*o)[0].is_number() &&
                                                      (*o)[1].is_number()) {
        const double x = (*o)[0].get<double>(), y = (*o)[1].get<double>();
        if (std::isfinite(x) && std::isfinite(y)) savedOrigin = desk::Point{x, y};
    }
    double savedWidth = 0;
    if (auto w = defaults.object("ZovBubble.width"); w && w->is_number()) savedWidth = w->get<double>();
    if (!std::isfinite(savedWidth)) savedWidth = 0;
    std::optional<CameraBubble::Shape> savedShape;
    if (auto s = defaults.string("ZovBubble.shape")) savedShape = CameraBubble::shapeFrom(*s);

    bubble.show(camera(), savedWidth > 0 ? savedWidth : width, savedShape.value_or(shape), savedOrigin,
                BubbleMode::recording, false, false);
    auto* panel = bubble.panel();
    bool stays = false;
    const auto screens = desk::shared()->screens();
    if (savedOrigin && panel) {
        const desk::Rect f = panel->frame();
        const desk::Rect r = grown({savedOrigin->x, savedOrigin->y, f.width, f.height}, 1);
        for (const auto& s : screens)
            if (r.intersects(s.visibleFrame)) stays = true;
    }
    if (!stays && panel) {
        const desk::Point mouse = desk::shared()->mouseLocation();
        std::optional<desk::Screen> chosen;
        for (const auto& s : screens)
            if (s.frame.contains(mouse)) {
                chosen = s;
                break;
            }
        if (!chosen) chosen = mainScreen(screens);
        if (chosen) {
            const desk::Rect f = panel->frame();
            const double topEdge = std::min(chosen->frame.maxY() - chosen->topSafeAreaInset, chosen->visibleFrame.maxY());
            panel->setFrameOrigin({std::round(chosen->frame.midX() - f.width / 2), std::round(topEdge - 14 - f.height)});
        }
    }
    bubble.hideFromAllCaptures();
    bubble.setRecording(startedAt / 1000);
    report();
}

void ZovBubble::setPaused(bool paused) { CameraBubble::shared().setPaused(paused); }

void ZovBubble::hide() {
    CameraBubble::shared().hide();
    if (cachedCamera) cachedCamera->stopRunning();
    cachedCamera.reset();
}

void ZovBubble::report() {
    auto* panel = CameraBubble::shared().panel();
    if (!panel) return;
    const desk::Rect F = panel->frame();
    const auto screens = desk::shared()->screens();
    const double Ph = screens.empty() ? 0 : screens.front().frame.height;
    const desk::Rect R{F.minX() + CameraBubble::shadowSide, F.minY() + CameraBubble::shadowBelow + CameraBubble::pillReserve,
                       F.width - 2 * CameraBubble::shadowSide,
                       F.height - CameraBubble::shadowBelow - CameraBubble::pillReserve};
    desk::Rect S;
    bool found = false;
    for (const auto& s : screens)
        if (s.frame.intersects(R)) {
            S = s.frame;
            found = true;
            break;
        }
    if (!found && !screens.empty()) S = screens.front().frame;
    answer({{"event", "bubble"},
            {"action", "geometry"},
            {"x", R.minX() - S.minX()},
            {"y", (Ph - R.maxY()) - (Ph - S.maxY())},
            {"w", R.width},
            {"h", R.height},
            {"screenW", S.width},
            {"screenH", S.height}});
}

}  // namespace zov::computer
