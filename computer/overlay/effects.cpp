#include "computer/overlay/effects.hpp"
#include "computer/overlay/timing.hpp"

#include "computer/overlay/main_clock.hpp"
#include "computer/overlay/overlay_controller.hpp"
#include "platform/coreml/capabilities.hpp"
#include "platform/text/text.hpp"

#include <algorithm>
#include <cmath>
#include <random>

namespace zov::computer {

using platform::desktop::Panel;
using platform::desktop::Rect;
using platform::graphics::Color;

std::vector<EffectPanel> DictationHighlight::panels;
std::vector<EffectPanel> WordBounce::panels;
std::vector<EffectPanel> WordExit::ghosts;

namespace {

const Color kHighlight = Color::bytes(122, 200, 240);

std::function<double()> clockNow() {
    return [] { return MainClock::shared()->now(); };
}

void removePanel(std::vector<EffectPanel>& registry, const EffectPanel& panel) {
    panel->orderOut();
    std::erase_if(registry, [&](const EffectPanel& p) { return p.get() == panel.get(); });
}

Rect unionOf(const Rect& a, const Rect& b) {
    const double x0 = std::min(a.minX(), b.minX()), y0 = std::min(a.minY(), b.minY());
    const double x1 = std::max(a.maxX(), b.maxX()), y1 = std::max(a.maxY(), b.maxY());
    return {x0, y0, x1 - x0, y1 - y0};
}

bool isWhitespaceText(const std::string& s) {
    auto u = text::toUtf32(s);
    return !u.empty() && text::isWhitespace(u[0]);
}

}  // namespace

EffectPanel makeEffectPanel(const std::string& name, Rect rect) {
    auto p = std::make_shared<Panel>(name, rect);
    p->ignoresMouseEvents = true;
    return p;
}

void DictationHighlight::present(Rect rect, double opacity, double hold, double fade) {
    auto panel = makeEffectPanel("highlight", rect.insetBy(-3, -2));
    panel->setContent([opacity](cairo_t* cr, platform::desktop::Size size) {
        const double r = std::min({4.0, size.width / 2, size.height / 2});
        cairo_new_path(cr);
        cairo_arc(cr, r, r, r, M_PI, 1.5 * M_PI);
        cairo_arc(cr, size.width - r, r, r, 1.5 * M_PI, 2 * M_PI);
        cairo_arc(cr, size.width - r, size.height - r, r, 0, 0.5 * M_PI);
        cairo_arc(cr, r, size.height - r, r, 0.5 * M_PI, M_PI);
        cairo_close_path(cr);
        cairo_set_source_rgba(cr, kHighlight.red, kHighlight.green, kHighlight.blue, opacity);
        cairo_fill(cr);
    });
    panel->setAlphaValue(1);
    panel->orderFrontRegardless();
    panels.push_back(panel);
    MainClock::shared()->after(hold, [panel, fade] {
        panel->animate(std::nullopt, 0, fade, clockNow(), timingCurve(0.42, 0, 1, 1));
        MainClock::shared()->after(fade, [panel] { removePanel(panels, panel); });
    });
}

void DictationHighlight::show(Rect rect, double fadeOut) { present(rect, 0.3, 0, fadeOut); }
void DictationHighlight::flash(Rect rect) { present(rect, 0.3, 0.12, 0.35); }
void DictationHighlight::pulse(Rect rect) {
    present(rect, 0.38, 0.02, 0.09);
    MainClock::shared()->after(0.11, [rect] { present(rect, 0.38, 0.02, 0.09); });
}

void DictationHighlight::swoosh(Rect target) {
    const Rect P = DictationOverlayController::pillFrame;
    if (P.width <= 0 || target.width <= 0) return;
    // Too small to hold the particles' start range: no effect at all.
    if (P.width < 8 || P.height < 6) return;
    if (auto c = DictationOverlayController::current.lock(); c && c->caretMode() && c->caretModel().shown)
        c->caretModel().shown = false;
    const Rect F = unionOf(P, target).insetBy(-40, -40);
    auto panel = makeEffectPanel("particles", F);

    struct Particle {
        double size, x0, y0, x1, y1, cx, cy, delay;
    };
    static std::mt19937 random{std::random_device{}()};
    auto u = [](double a, double b) { return std::uniform_real_distribution<double>(a, b)(random); };
    std::vector<Particle> particles;
    for (int i = 0; i < 44; ++i) {
        Particle p;
        p.size = u(1.2, 2.2);
        p.x0 = P.minX() + u(4, P.width - 4) - F.minX();
        p.y0 = P.minY() + u(2, P.height - 4) - F.minY();
        p.x1 = target.minX() + u(0, target.width) - F.minX();
        p.y1 = target.minY() + u(0, target.height) - F.minY();
        p.cx = (p.x0 + p.x1) / 2 + u(-20, 20);
        p.cy = std::max(p.y0, p.y1) + u(18, 46);
        p.delay = (i % 11) * 0.012;
        particles.push_back(p);
    }
    const double start = MainClock::shared()->now();
    auto ease = timingCurve(0.5, 0, 0.3, 1);
    panel->setContent([particles, start, ease](cairo_t* cr, platform::desktop::Size size) {
        const double now = MainClock::shared()->now();
        for (const auto& p : particles) {
            const double e = (now - start - p.delay) / 0.34;
            if (e < 0 || e > 1) continue;
            const double opacity = e < 0.15 ? e / 0.15 : e <= 0.8 ? 1 : (1 - e) / 0.2;
            const double k = ease(e);
            const double x = (1 - k) * (1 - k) * p.x0 + 2 * (1 - k) * k * p.cx + k * k * p.x1;
            const double y = (1 - k) * (1 - k) * p.y0 + 2 * (1 - k) * k * p.cy + k * k * p.y1;
            cairo_arc(cr, x, size.height - y, p.size / 2, 0, 2 * M_PI);
            cairo_set_source_rgba(cr, kHighlight.red, kHighlight.green, kHighlight.blue, opacity);
            cairo_fill(cr);
        }
    });
    panel->orderFrontRegardless();
    panels.push_back(panel);
    MainClock::shared()->after(0.34 + 0.2, [panel] { removePanel(panels, panel); });
}

const std::array<WordBounce::Frame, 23>& WordBounce::frames() {
    static const std::array<Frame, 23> table = [] {
        std::array<Frame, 23> f{};
        for (int j = 0; j < 23; ++j) {
            const double t = j / 22.0 * 0.55;
            f[j] = {11 * std::exp(-6.5 * t) * std::cos(15 * t), 9 * std::exp(-6 * t) * std::sin(19 * t),
                    1 - 0.5 * std::exp(-8 * t) * std::cos(12 * t)};
        }
        return f;
    }();
    return table;
}

EffectPanel WordBounce::play(const std::string& word, Rect rect, const CaretTextStyle& style, double interval) {
    using platform::graphics::textWidth;
    const auto& font = style.font;
    const double w = textWidth(word, font.name, font.size, font.weight);
    if (!(w > 0) || rect.height <= 4) return nullptr;
    double asc = 0, desc = 0;
    {
        platform::graphics::Image scratch(1, 1);
        platform::graphics::Canvas c(scratch);
        platform::graphics::selectFont(c.cr(), font.name, font.size, font.weight);
        cairo_font_extents_t fe;
        cairo_font_extents(c.cr(), &fe);
        asc = fe.ascent;
        desc = -fe.descent;
    }
    const double lineH = asc - desc, h = rect.height;
    auto panel = makeEffectPanel("bounce", {rect.minX() - 2, rect.minY() - 6, w + 8, h + 22});

    struct Letter {
        std::string text;
        double x0, width;
        double begin;
    };
    const double t0 = MainClock::shared()->now();
    std::vector<Letter> letters;
    std::string before;
    std::size_t n = 0;
    for (const auto& g : text::graphemes(word)) {
        const std::size_t i = n++;
        if (!isWhitespaceText(g)) {
            const double x0 = textWidth(before, font.name, font.size, font.weight);
            const double x1 = textWidth(before + g, font.name, font.size, font.weight);
            letters.push_back({g, x0, std::max(x1 - x0, 1.0) + 2, t0 + interval * static_cast<double>(i)});
        }
        before += g;
    }
    panel->setContent([letters, style, w, h, lineH, asc](cairo_t* cr, platform::desktop::Size size) {
        const double H = size.height;
        // The cover hides the application's own drawing of the word meanwhile.
        const auto& bg = style.background;
        cairo_set_source_rgba(cr, bg.red, bg.green, bg.blue, bg.alpha);
        cairo_rectangle(cr, 2, H - 6 - h, w + 3, h);
        cairo_fill(cr);
        const double now = MainClock::shared()->now();
        const auto& table = frames();
        for (const auto& l : letters) {
            if (now < l.begin) continue;
            const double pos = std::min((now - l.begin) / popSeconds, 1.0) * 22;
            const int a = std::min(static_cast<int>(pos), 21);
            const double k = pos - a;
            auto mix = [&](double Frame::*f) { return table[a].*f + (table[a + 1].*f - table[a].*f) * k; };
            const double boxMinY = 6 + (h - lineH) / 2;
            const double ax = l.x0 + 2 + l.width / 2, ay = H - (boxMinY + 0.2 * lineH);
            cairo_save(cr);
            cairo_translate(cr, ax, ay);
            cairo_translate(cr, 0, mix(&Frame::rise));
            cairo_rotate(cr, mix(&Frame::wobble) * M_PI / 180);
            cairo_scale(cr, mix(&Frame::scale), mix(&Frame::scale));
            platform::graphics::selectFont(cr, style.font.name, style.font.size, style.font.weight);
            cairo_set_source_rgba(cr, style.color.red, style.color.green, style.color.blue, style.color.alpha);
            cairo_move_to(cr, -l.width / 2, -0.8 * lineH + asc);
            cairo_show_text(cr, l.text.c_str());
            cairo_restore(cr);
        }
    });
    panel->orderFrontRegardless();
    panels.push_back(panel);
    MainClock::shared()->after(interval * static_cast<double>(n) + popSeconds + 0.03,
                               [panel] { removePanel(panels, panel); });
    return panel;
}

void WordBounce::cancel(const EffectPanel& panel) {
    if (panel) removePanel(panels, panel);
}

void WordExit::play(const std::string& removed, std::function<void(bool)> done) {
    if (!platform::coreml::isOperatingSystemAtLeast(15, 2)) return done(false);
    const auto chars = text::graphemes(removed);
    const auto n = static_cast<std::int64_t>(chars.size());
    std::vector<Rect> located;
    std::int64_t e = 0;
    while (e <= n) {
        std::int64_t end = e;
        while (end < n && chars[end] != " ") ++end;
        const std::int64_t L = end - e;
        if (L > 0) {
            const std::int64_t back = n - e;
            auto fc = CaretLocator::focusedCaret();
            if (fc && fc->second >= back) {
                auto B = CaretLocator::bounds(fc->first, {fc->second - back, L});
                if (B && B->height <= 40)
                    if (auto S = CaretLocator::cocoa({B->minX(), B->minY(), std::max(B->width, 2.0), B->height}))
                        located.push_back(*S);
            }
        }
        e = end + 1;
    }
    auto screens = platform::desktop::shared()->screens();
    if (located.empty() || screens.empty()) return done(false);
    Rect U = located.front();
    for (auto& r : located) U = unionOf(U, r);
    const double top = screens.front().frame.maxY();
    const double scale = screens.front().scale > 0 ? screens.front().scale : 2;
    auto launch = [located, top, scale, done] {
        auto desktop = platform::desktop::shared();
        std::vector<std::pair<Rect, platform::graphics::Image>> shots;
        for (const auto& r : located) {
            const Rect C = r.insetBy(-1, -1);
            auto image = desktop->captureScreen({C.minX(), top - C.maxY(), C.width, C.height},
                                                std::max(1, static_cast<int>(C.width * scale)),
                                                std::max(1, static_cast<int>(C.height * scale)));
            if (!image) return done(false);
            shots.emplace_back(C, *image);
        }
        const std::size_t m = shots.size();
        for (std::size_t k = 0; k < m; ++k) {
            const Rect G = shots[k].first;
            auto ghost = makeEffectPanel("ghost", G);
            ghost->setContent([image = shots[k].second](cairo_t* cr, platform::desktop::Size size) {
                cairo_scale(cr, size.width / image.width(), size.height / image.height());
                cairo_set_source_surface(cr, image.surface(), 0, 0);
                cairo_paint(cr);
            });
            ghost->orderFrontRegardless();
            ghosts.push_back(ghost);
            const double f = k % 2 == 0 ? 0.55 : 0.7;
            const Rect target{G.midX() - f * G.width / 2 + (k == m - 1 ? 8 : 0),
                              G.midY() - f * G.height / 2 + (k % 2 == 0 ? 14 : -12), f * G.width, f * G.height};
            MainClock::shared()->after(0.03 + 0.05 * static_cast<double>(k), [ghost, target] {
                ghost->animate(target, 0, 0.32, clockNow(), timingCurve(0.3, 0.7, 0.2, 1));
                MainClock::shared()->after(0.32, [ghost] { removePanel(ghosts, ghost); });
            });
        }
        done(true);
    };
    if (U.height <= 40) {
        DictationHighlight::pulse(U);
        MainClock::shared()->after(0.17, launch);
        return;
    }
    launch();
}

}  // namespace zov::computer
