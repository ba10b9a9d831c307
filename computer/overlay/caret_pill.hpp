#pragma once
// The caret pill: a 12-point dot that opens into a 43 x 17.5-point pill of
// sand following the voice, glowing while the text is tidied. The model keeps
// the switches the controller sets and the motion of the per-frame step; the
// drawing renders it into the 140 x 72-point pill panel.
#include "computer/overlay/main_clock.hpp"
#include "platform/graphics/graphics.hpp"

#include <array>
#include <cairo.h>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zov::computer {

enum class DictationPhase { listening, tidying, ready };

// The overlay capsule's model: what the capsule view draws. Observers hear of
// each change before the new value is stored.
class DictationOverlayModel {
public:
    const std::vector<double>& levels() const { return levels_; }
    DictationPhase phase() const { return phase_; }
    void setLevels(std::vector<double> levels) {
        for (auto& o : levelObservers_) o(levels);
        levels_ = std::move(levels);
    }
    void setPhase(DictationPhase phase) {
        for (auto& o : phaseObservers_) o(phase);
        phase_ = phase;
    }
    void observeLevels(std::function<void(const std::vector<double>&)> o) { levelObservers_.push_back(std::move(o)); }
    void observePhase(std::function<void(DictationPhase)> o) { phaseObservers_.push_back(std::move(o)); }

private:
    std::vector<double> levels_;
    DictationPhase phase_ = DictationPhase::listening;
    std::vector<std::function<void(const std::vector<double>&)>> levelObservers_;
    std::vector<std::function<void(DictationPhase)>> phaseObservers_;
};

// A damped spring moving a value toward its target, integrated on the clock.
struct Spring {
    double response = 0.5, damping = 1;
    double value = 0, velocity = 0, target = 0;
    void set(double t) { target = t; }
    void jump(double t) { target = value = t; velocity = 0; }
    void advance(double dt);
};

class CaretPillModel {
public:
    CaretPillModel();

    std::vector<double> levels;
    DictationPhase phase = DictationPhase::listening;
    bool openWide = false, openTall = false, shown = false;
    bool onLightPage = true, growLeft = false, command = false;
    double spread = 0;
    std::vector<double> bandDB;
    std::array<double, 4> bandFloor = {-90, -90, -90, -90};
    std::array<double, 4> bandPeak = {-40, -40, -40, -40};
    std::array<double, 4> mound = {0, 0, 0, 0};
    std::array<double, 4> moundSpeed = {0, 0, 0, 0};
    std::optional<double> thinkStart;
    double think = 0;
    long tick = 0;

    bool open() const { return openWide; }
    void setOpen(bool value) {
        openTall = value;
        openWide = value;
    }

    // Frame clock: 60 ticks a second on the main clock, each one evaluation
    // (the per-frame step and the springs).
    void startClock();
    void stopClock();
    bool clockRunning() const { return clock_ != nullptr; }

    // One evaluation at `now` (the main clock's seconds): the per-frame
    // step, then the springs of size, scale and opacity advanced to now.
    void evaluate(double now);
    void step(double now);
    // Skips the springs to their targets (an opening without animation).
    void settleSprings();

    // Current pill geometry from the springs.
    double width() const { return widthSpring_.value; }
    double height() const { return heightSpring_.value; }
    double scale() const { return scaleSpring_.value; }
    double opacity() const { return opacitySpring_.value; }

    // Draws the pill into a context of the panel's size in points (140 x 72).
    void draw(cairo_t* cr, double panelWidth, double panelHeight, double now) const;
    // Whether a point of the panel (points, y downward) lies on the pill as drawn.
    bool hits(double x, double y, double panelWidth, double panelHeight) const;

private:
    void targetSprings();
    Spring widthSpring_{0.5, 0.66, 12, 0, 12};
    Spring heightSpring_{0.38, 0.55, 12, 0, 12};
    Spring scaleSpring_{0.36, 0.6, 0.15, 0, 0.15};
    Spring opacitySpring_{0.36, 0.6, 0, 0, 0};
    std::optional<double> lastEvaluation_;
    std::shared_ptr<TimerToken> clock_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The pill outline: ends of continuous curvature rather than half circles.
struct SquirclePill {
    static void path(cairo_t* cr, double x, double y, double w, double h);
};

// Accent colours of the pill outside and inside voice-command mode.
inline const platform::graphics::Color brandBlueDark = platform::graphics::Color::bytes(122, 200, 240);
inline const platform::graphics::Color commandViolet = platform::graphics::Color::bytes(180, 156, 248);

}  // namespace zov::computer
