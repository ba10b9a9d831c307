#include "computer/overlay/overlay_controller.hpp"

#include "computer/core/dictation_log.hpp"
#include "computer/core/main_thread.hpp"
#include "computer/overlay/page_tone.hpp"
#include "platform/dispatch/queues.hpp"
#include "platform/text/text.hpp"

#include <cmath>
#include <cstdio>

namespace zov::computer {

using platform::desktop::Panel;

DictationOverlayController::CaretProvider DictationOverlayController::caretProvider;
DictationOverlayController::StyleProvider DictationOverlayController::styleProvider;
DictationOverlayController::IndexProvider DictationOverlayController::indexProvider;
DictationOverlayController::TextProvider DictationOverlayController::textProvider;
std::optional<std::pair<double, double>> DictationOverlayController::lineEdges;
std::weak_ptr<DictationOverlayController> DictationOverlayController::current;
DictationOverlayController::Rect DictationOverlayController::pillFrame;
std::function<bool()> DictationOverlayController::idleAllowed = [] { return true; };

namespace {

bool hostFrontmost() { return DictationOverlayController::frontmostBundle() == kHostAppBundle; }

// Cancels a timer and lets its token go on a later turn, so that a timer may
// end itself from inside its own firing.
void retire(std::shared_ptr<TimerToken>& token) {
    if (!token) return;
    token->cancel();
    MainClock::shared()->after(0, [t = std::move(token)] {});
    token.reset();
}

}  // namespace

// ---- Lookups ----

std::string DictationOverlayController::frontmostBundle() {
    auto a = platform::desktop::shared()->frontmostApplication();
    return a && a->bundleIdentifier ? *a->bundleIdentifier : std::string();
}

void DictationOverlayController::caretNow(std::function<void(std::optional<Rect>)> done) {
    const std::string b = frontmostBundle();
    if (!caretProvider) return done(CaretLocator::caretRect());
    caretProvider(b, [done](std::optional<Rect> r) { done(r ? r : CaretLocator::caretRect()); });
}

void DictationOverlayController::styleNow(std::function<void(std::optional<CaretTextStyle>)> done) {
    auto fallback = [done] {
        platform::dispatch::ThreadPool::shared().post([done] {
            auto style = CaretLocator::textStyle();
            onMainThread([done, style] { done(style); });
        });
    };
    const std::string b = frontmostBundle();
    if (!styleProvider) return fallback();
    styleProvider(b, [done, fallback](std::optional<CaretTextStyle> s) {
        if (s) return done(s);
        fallback();
    });
}

void DictationOverlayController::caretIndex(std::function<void(std::optional<std::int64_t>)> done) {
    const std::string b = frontmostBundle();
    if (!indexProvider) return done(CaretLocator::caretIndex());
    indexProvider(b, [done](std::optional<std::int64_t> i) { done(i ? i : CaretLocator::caretIndex()); });
}

void DictationOverlayController::text(std::int64_t from, std::function<void(std::optional<std::string>)> done) {
    const std::string b = frontmostBundle();
    if (!textProvider) return done(CaretLocator::text(from));
    textProvider(b, from, [done, from](std::optional<std::string> t) { done(t ? t : CaretLocator::text(from)); });
}

std::optional<std::pair<double, double>> DictationOverlayController::edgesNow() {
    if (hostFrontmost() && lineEdges) return lineEdges;
    return CaretLocator::fieldEdges();
}

// ---- Controller ----

std::shared_ptr<DictationOverlayController> DictationOverlayController::create() {
    return std::shared_ptr<DictationOverlayController>(new DictationOverlayController());
}

void DictationOverlayController::buildCaret() {
    if (caretPanel_) return;
    caretPanel_ = std::make_unique<Panel>("caret pill", Rect{0, 0, 140, 72});
    std::weak_ptr<DictationOverlayController> w = weak();
    caretPanel_->setContent([w](cairo_t* cr, platform::desktop::Size size) {
        if (auto self = w.lock()) self->caretModel_.draw(cr, size.width, size.height, MainClock::shared()->now());
    });
    // A tap: pressed and released on the pill as drawn.
    Panel* panel = caretPanel_.get();
    auto pressed = std::make_shared<bool>(false);
    caretPanel_->setMouseHandler([w, panel, pressed](platform::desktop::PanelMouse kind, Point at) {
        auto self = w.lock();
        if (!self) return;
        const Rect f = panel->frame();
        const bool on = self->caretModel_.hits(at.x - f.x, f.maxY() - at.y, f.width, f.height);
        if (kind == platform::desktop::PanelMouse::down) *pressed = on;
        if (kind != platform::desktop::PanelMouse::up) return;
        if (std::exchange(*pressed, false) && on) self->tapPill();
    });
}

void DictationOverlayController::build() {
    if (panel_) return;
    panel_ = std::make_unique<Panel>("overlay capsule", Rect{0, 0, 372, 142});
    std::weak_ptr<DictationOverlayController> w = weak();
    auto run = [w](std::function<void()> DictationOverlayController::*action) {
        return [w, action] {
            if (auto self = w.lock()) ((*self).*action)();
        };
    };
    view_ = std::make_unique<DictationOverlayView>(model_, run(&DictationOverlayController::onFinish),
                                                   run(&DictationOverlayController::onCancel),
                                                   run(&DictationOverlayController::onRecord),
                                                   [] { return MainClock::shared()->now(); });
    DictationOverlayView* view = view_.get();
    Panel* panel = panel_.get();
    panel_->setContent([view](cairo_t* cr, platform::desktop::Size) { view->draw(cr, MainClock::shared()->now()); });
    // Pointer events arrive in screen points (y upward); the view's are y downward.
    panel_->setMouseHandler([view, panel](platform::desktop::PanelMouse kind, Point at) {
        const Rect f = panel->frame();
        view->mouse(kind, {at.x - f.x, f.maxY() - at.y});
    });
}

void DictationOverlayController::tapPill() {
    if (idleMode_)
        onStart();
    else
        onFinish();
}

void DictationOverlayController::appearanceTest() {
    caretModel_.onLightPage =
        text::toLower(platform::desktop::shared()->appearanceName()).find("dark") == std::string::npos;
}

void DictationOverlayController::pageToneCheck(Rect r) {
    std::weak_ptr<DictationOverlayController> w = weak();
    PageTone::isLight(r, [w](std::optional<bool> light) {
        if (!light) return;
        if (auto self = w.lock()) self->caretModel_.onLightPage = *light;
    });
}

void DictationOverlayController::findCaret(const std::function<void(std::optional<Rect>)>& done) {
    const std::string b = frontmostBundle();
    if (!caretProvider) return done(CaretLocator::caretRect());
    caretProvider(b, [done](std::optional<Rect> r) { done(r ? r : CaretLocator::caretRect()); });
}

void DictationOverlayController::show(DictationPhase phase) {
    ++showTicket_;
    if (phase == DictationPhase::ready) return hide();
    if (phase == DictationPhase::tidying) {
        hideCaret(false, false);
        build();
        model_.setPhase(DictationPhase::tidying);
        auto d = platform::desktop::shared();
        auto screens = d->screens();
        const Point mouse = d->mouseLocation();
        const platform::desktop::Screen* screen = nullptr;
        for (auto& s : screens)
            if (s.frame.contains(mouse)) {
                screen = &s;
                break;
            }
        if (!screen && !screens.empty()) screen = &screens.front();
        if (screen)
            panel_->setFrameOrigin(
                {screen->visibleFrame.midX() - panel_->frame().width * 0.5, screen->visibleFrame.minY() + 12});
        if (!panel_->isVisible()) view_->appear();
        panel_->orderFrontRegardless();
        return;
    }
    if (caretMode_ && caretVisible()) {
        model_.setPhase(DictationPhase::listening);
        caretModel_.phase = DictationPhase::listening;
        return;
    }
    if (idleMode_ && caretVisible()) return openFromBall();
    const std::string b = frontmostBundle();
    auto accessibility = [this, b] {
        if (auto r = CaretLocator::caretRect()) {
            DictationLog::write("pill: at caret in " + b);
            popBallThenOpen(*r);
        } else {
            DictationLog::write("pill: under field or pointer (no caret from " + b + ")");
            showAtCaret(CaretLocator::fallbackAnchor());
        }
    };
    if (!caretProvider) return accessibility();
    const long ticket = showTicket_;
    std::weak_ptr<DictationOverlayController> w = weak();
    caretProvider(b, [w, ticket, b](std::optional<Rect> r) {
        auto self = w.lock();
        if (!self || self->showTicket_ != ticket) {
            DictationLog::write("pill: late caret answer dropped (already hidden)");
            return;
        }
        if (r) {
            DictationLog::write("pill: at caret from " + b + " itself");
            self->popBallThenOpen(*r);
            return;
        }
        if (auto rr = CaretLocator::caretRect()) {
            DictationLog::write("pill: at caret in " + b);
            self->popBallThenOpen(*rr);
        } else {
            DictationLog::write("pill: under field or pointer (no caret from " + b + ")");
            self->showAtCaret(CaretLocator::fallbackAnchor());
        }
    });
}

void DictationOverlayController::popBallThenOpen(Rect r) {
    missingLooks_ = 0;
    hiddenForNoCaret_ = false;
    if (hideWork_) hideWork_->cancel();
    hideWork_.reset();
    if (panel_) panel_->orderOut();
    buildCaret();
    idleMode_ = false;
    caretMode_ = true;
    caretModel_.phase = DictationPhase::listening;
    caretModel_.levels.clear();
    caretModel_.think = 0;
    caretModel_.growLeft = true;
    appearanceTest();
    pageToneCheck(r);
    // Open but invisible, without animation.
    caretModel_.shown = false;
    caretModel_.setOpen(true);
    caretModel_.spread = 0;
    caretModel_.settleSprings();
    lineLeft_ = lineStart(r);
    lastCaret_ = r;
    placeCaret(r, false);
    anchor_ = r;
    caretModel_.startClock();
    caretPanel_->orderFrontRegardless();
    std::weak_ptr<DictationOverlayController> w = weak();
    MainClock::shared()->after(0, [w] {
        if (auto self = w.lock(); self && self->caretMode_) self->caretModel_.shown = true;
    });
    DictationLog::write("pill: springs in at the line's start");
    startFollow();
}

void DictationOverlayController::showAtCaret(Rect r) {
    if (hideWork_) hideWork_->cancel();
    hideWork_.reset();
    if (panel_) panel_->orderOut();
    buildCaret();
    caretMode_ = true;
    caretModel_.phase = DictationPhase::listening;
    caretModel_.levels = model_.levels();
    caretModel_.think = 0;
    caretModel_.growLeft = false;
    idleMode_ = false;
    placeCaret(r, false);
    appearanceTest();
    pageToneCheck(r);
    caretModel_.setOpen(false);
    caretModel_.spread = 0;
    caretModel_.startClock();
    caretModel_.shown = true;
    caretPanel_->orderFrontRegardless();
    std::weak_ptr<DictationOverlayController> w = weak();
    MainClock::shared()->after(0.18, [w] {
        if (auto self = w.lock(); self && self->caretMode_) self->caretModel_.setOpen(true);
    });
    anchor_ = r;
    startFollow();
}

void DictationOverlayController::startFollow() {
    retire(follow_);
    std::weak_ptr<DictationOverlayController> w = weak();
    follow_ = MainClock::shared()->every(0.04, [w] {
        if (auto self = w.lock()) self->checkCaretMoved();
    });
}

void DictationOverlayController::hide() {
    ++showTicket_;
    if (panel_) panel_->orderOut();
    if (caretMode_) hideCaret(true, caretModel_.command);
    if (!idleMode_ && !hideWork_ && caretVisible()) {
        retire(follow_);
        caretModel_.shown = false;
        caretPanel_->orderOut();
        caretModel_.stopClock();
    }
    model_.setLevels({});
    model_.setPhase(DictationPhase::listening);
}

void DictationOverlayController::hideCaret(bool animated, bool quick) {
    retire(follow_);
    if (!caretMode_) return;
    caretMode_ = false;
    if (hideWork_) hideWork_->cancel();
    std::weak_ptr<DictationOverlayController> w = weak();
    auto finish = [w] {
        auto self = w.lock();
        if (!self || self->caretMode_) return;
        self->caretPanel_->orderOut();
        self->caretModel_.stopClock();
        self->hideWork_.reset();
    };
    if (animated && caretVisible()) {
        if (quick) {
            idleArmed_ = false;
            caretModel_.setOpen(false);
            caretModel_.shown = false;
            hideWork_ = MainClock::shared()->after(0.35, finish);
        } else {
            caretModel_.setOpen(false);
            hideWork_ = MainClock::shared()->after(0.5, [w, finish] {
                auto self = w.lock();
                if (!self) return;
                self->idleArmed_ = false;
                self->caretModel_.shown = false;
                MainClock::shared()->after(0.3, finish);
            });
        }
        return;
    }
    if (caretPanel_) caretPanel_->orderOut();
    caretModel_.shown = false;
}

void DictationOverlayController::setPhase(DictationPhase phase) {
    model_.setPhase(phase);
    if (!caretMode_) return;
    if (phase == DictationPhase::ready) return hideCaret(true, false);
    if (phase == DictationPhase::listening) {
        caretModel_.phase = DictationPhase::listening;
        return;
    }
    caretModel_.phase = DictationPhase::tidying;
    const long ticket = showTicket_;
    std::weak_ptr<DictationOverlayController> w = weak();
    MainClock::shared()->after(20, [w, ticket] {
        auto self = w.lock();
        if (!self || self->showTicket_ != ticket || !self->caretMode_ ||
            self->caretModel_.phase != DictationPhase::tidying)
            return;
        DictationLog::write("pill: still thinking after 20s, closed");
        self->hide();
    });
}

void DictationOverlayController::setCommand(bool on, bool now) {
    if (!now && !on && caretModel_.command && caretVisible()) {
        std::weak_ptr<DictationOverlayController> w = weak();
        MainClock::shared()->after(1.2, [w] {
            if (auto self = w.lock(); self && !self->caretVisible()) self->caretModel_.command = false;
        });
        return;
    }
    caretModel_.command = on;
}

void DictationOverlayController::update(const std::vector<double>& levels, const std::vector<double>& bands) {
    model_.setLevels(levels);
    caretModel_.levels = levels;
    if (!bands.empty()) caretModel_.bandDB = bands;
}

void DictationOverlayController::dissolveIntoEdits() {
    if (caretMode_ && caretVisible()) caretModel_.shown = false;
}

std::optional<double> DictationOverlayController::lineStart(Rect r) {
    if (hostFrontmost() && lineEdges) return lineEdges->first;
    if (auto x = CaretLocator::lineStartX(r.minX())) return x;
    if (auto e = CaretLocator::fieldEdges()) return e->first;
    return std::nullopt;
}

void DictationOverlayController::placeCaret(Rect r, bool animated) {
    if (!caretPanel_) return;
    current = weak();
    Point o;
    if (caretModel_.growLeft) {
        double x = r.minX() - 2;
        if (caretMode_ && lineLeft_ && *lineLeft_ <= r.minX() + 1) {
            const platform::desktop::Screen* screen = nullptr;
            auto screens = platform::desktop::shared()->screens();
            for (auto& s : screens)
                if (s.frame.insetBy(-1, -1).contains({r.minX(), r.midY()})) {
                    screen = &s;
                    break;
                }
            x = *lineLeft_ - 4;
            if (screen && *lineLeft_ - 4 - 50 < screen->visibleFrame.minX()) x = *lineLeft_ + 43;
        }
        const double y = r.minY() - 12.75;
        o = {std::round(x + 24 - 140), std::round(y - 36)};
        pillFrame = {x - 43, y - 8.75, 43, 17.5};
    } else {
        const double x = r.midX(), y = r.minY() - (0.35 * r.height + 9) - 8;
        o = {std::round(x - 70), std::round(y - 36)};
        pillFrame = {x - 21.5, y - 8.75, 43, 17.5};
    }
    const Point p = caretPanel_->origin();
    if (std::abs(p.x - o.x) <= 0.5 && std::abs(p.y - o.y) <= 0.5) return;
    if (animated) {
        glideTarget_ = o;
        if (!glideTimer_) {
            glideLast_ = MainClock::shared()->now();
            std::weak_ptr<DictationOverlayController> w = weak();
            glideTimer_ = MainClock::shared()->every(1.0 / 120, [w] {
                if (auto self = w.lock()) self->glideStep();
            });
        }
        return;
    }
    retire(glideTimer_);
    glideTarget_.reset();
    caretPanel_->setFrameOrigin(o);
}

void DictationOverlayController::glideStep() {
    if (!caretPanel_ || !glideTarget_) {
        retire(glideTimer_);
        return;
    }
    const double now = MainClock::shared()->now();
    const double dt = now - glideLast_;
    glideLast_ = now;
    const double k = dt < 0.05 ? 1 - std::exp(-22 * dt) : 0.6671289163019205;
    const Point p = caretPanel_->origin(), t = *glideTarget_;
    const Point next{p.x + k * (t.x - p.x), p.y + k * (t.y - p.y)};
    if (std::abs(t.x - next.x) < 0.4 && std::abs(t.y - next.y) < 0.4) {
        caretPanel_->setFrameOrigin(t);
        retire(glideTimer_);
        glideTarget_.reset();
    } else {
        caretPanel_->setFrameOrigin(next);
    }
}

void DictationOverlayController::checkCaretMoved() {
    if (!caretMode_ || lookingForCaret_) return;
    lookingForCaret_ = true;
    const std::string b = frontmostBundle();
    std::weak_ptr<DictationOverlayController> w = weak();
    findCaret([w, b](std::optional<Rect> r) {
        auto self = w.lock();
        if (!self) return;
        if (self->caretMode_) self->followTo(r, b);
        self->lookingForCaret_ = false;
    });
}

void DictationOverlayController::followTo(std::optional<Rect> r, const std::string& b) {
    if (!r) {
        if (++missingLooks_ == 8 && caretModel_.shown) {
            hiddenForNoCaret_ = true;
            caretModel_.shown = false;
            DictationLog::write("pill: no caret, hidden");
        }
        return;
    }
    missingLooks_ = 0;
    if (hiddenForNoCaret_) {
        hiddenForNoCaret_ = false;
        anchor_ = *r;
        lastCaret_ = *r;
        lineLeft_ = lineStart(*r);
        placeCaret(*r, false);
        caretModel_.shown = true;
        DictationLog::write("pill: caret back, shown");
        return;
    }
    const double t = std::max(anchor_.height, 10.0) * 0.6;
    const Rect prev = lastCaret_.value_or(*r);
    lastCaret_ = *r;
    const bool changedLine = std::abs(r->midY() - anchor_.midY()) > t;
    const double dx = r->midX() - prev.midX();
    const bool jumped = dx > 160 || dx < -40;
    auto accessibilityLineStart = [&]() -> std::optional<double> {
        if (auto x = CaretLocator::lineStartX(r->minX())) return x;
        if (auto e = CaretLocator::fieldEdges()) return e->first;
        return std::nullopt;
    };
    bool reanchor = false;
    if (b != kHostAppBundle) {
        if (changedLine || jumped) {
            reanchor = true;
            lineLeft_ = accessibilityLineStart();
        }
    } else if (changedLine || jumped) {
        reanchor = true;
        lineLeft_ = lineEdges ? std::optional<double>(lineEdges->first) : accessibilityLineStart();
    } else if (lineEdges && std::abs(lineEdges->first - lineLeft_.value_or(0)) > 6) {
        reanchor = true;
        lineLeft_ = lineEdges->first;
    }
    if (reanchor) {
        anchor_ = *r;
        char line[128];
        std::snprintf(line, sizeof line, "pill: follows to the line at y %.0f, starting x %.0f", r->minY(),
                      lineLeft_.value_or(-1));
        DictationLog::write(line);
    }
    placeCaret(*r, true);
}

// ---- The waiting ball ----

void DictationOverlayController::startIdleBall() {
    if (idleTimer_) return;
    std::weak_ptr<DictationOverlayController> w = weak();
    clickMonitor_ = platform::desktop::shared()->addGlobalMonitor(2, [w] {
        if (auto self = w.lock()) self->idleArmed_ = true;
    });
    idleTimer_ = MainClock::shared()->every(0.08, [w] {
        if (auto self = w.lock()) self->idlePoll();
    });
}

void DictationOverlayController::idlePoll() {
    if (caretMode_ || idleLooking_) return;
    if (!idleAllowed || !idleAllowed() || !idleArmed_) return hideBall();
    idleLooking_ = true;
    std::weak_ptr<DictationOverlayController> w = weak();
    findCaret([w](std::optional<Rect> r) {
        auto self = w.lock();
        if (!self) return;
        if (!self->caretMode_) {
            if (r)
                self->showBall(*r);
            else
                self->hideBall();
        }
        self->idleLooking_ = false;
    });
}

void DictationOverlayController::hideBall() {
    if (!idleMode_) return;
    idleMode_ = false;
    caretModel_.shown = false;
    std::weak_ptr<DictationOverlayController> w = weak();
    MainClock::shared()->after(0.3, [w] {
        auto self = w.lock();
        if (!self || self->idleMode_ || self->caretMode_) return;
        if (self->caretPanel_) self->caretPanel_->orderOut();
        self->caretModel_.stopClock();
    });
}

void DictationOverlayController::showBall(Rect r) {
    buildCaret();
    const bool fresh = !(idleMode_ && caretVisible());
    idleMode_ = true;
    caretModel_.growLeft = true;
    caretModel_.setOpen(false);
    caretModel_.phase = DictationPhase::listening;
    caretModel_.levels.clear();
    if (fresh) {
        caretModel_.spread = 0;
        appearanceTest();
        pageToneCheck(r);
        placeCaret(r, false);
        caretModel_.startClock();
        caretModel_.shown = true;
        caretPanel_->orderFrontRegardless();
    } else {
        // Small moves jump, large ones glide.
        placeCaret(r, std::abs(r.midX() - anchor_.midX()) > 120 || std::abs(r.midY() - anchor_.midY()) > 60);
    }
    anchor_ = r;
}

void DictationOverlayController::openFromBall() {
    idleMode_ = false;
    caretMode_ = true;
    caretModel_.phase = DictationPhase::listening;
    caretModel_.growLeft = true;
    if (hideWork_) hideWork_->cancel();
    hideWork_.reset();
    caretModel_.setOpen(true);
    DictationLog::write("pill: opened from the waiting ball");
    const Rect at = anchor_;
    std::weak_ptr<DictationOverlayController> w = weak();
    MainClock::shared()->after(0.22, [w, at] {
        if (auto self = w.lock(); self && self->caretMode_) self->placeCaret(at, true);
    });
    startFollow();
}

}  // namespace zov::computer
