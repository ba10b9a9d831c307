#pragma once
// The floating record button kept near the top-left corner of the call window:
// its states and labels, its place relative to the window (remembered per
// meeting application), clicks and drags.
#include "computer/core/main_clock.hpp"
#include "platform/defaults/defaults.hpp"
#include "platform/desktop/panel.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zov::computer {

class CallButtonView {
public:
    struct State {
        enum class Kind { idle, starting, recording, saving };
        Kind kind = Kind::idle;
        double since = 0;  // recording start, seconds on the clock of `now`
        bool operator==(const State&) const = default;
        static State idle() { return {}; }
        static State starting() { return {Kind::starting, 0}; }
        static State recording(double since) { return {Kind::recording, since}; }
        static State saving() { return {Kind::saving, 0}; }
    };
    using Measure = std::function<double(const std::string&)>;

    CallButtonView(std::shared_ptr<MainClock> clock, Measure measure);
    ~CallButtonView();

    std::function<void()> onPress = [] {};
    std::function<void(double dx, double dy)> onDrag = [](double, double) {};
    // Called whenever the view wants redrawing (state, hover, press, tick).
    std::function<void()> onRedraw = [] {};

    const State& state() const { return state_; }
    void setState(State state);
    std::string label() const;
    double fittingWidth() const;
    bool hovering() const { return hovering_; }
    bool pressing() const { return pressing_; }
    bool dragging() const { return dragging_; }
    bool ticking() const { return tick_ && tick_->isActive(); }

    // Pointer handlers, points in screen coordinates.
    void mouseEntered();
    void mouseExited();
    void mouseDown(platform::desktop::Point at);
    void mouseDragged(platform::desktop::Point at);
    void mouseUp(platform::desktop::Point at);

    void draw(cairo_t* cr, platform::desktop::Size bounds) const;

    // "m:ss" / "h:mm:ss" of whole seconds (negative counts as 0).
    static std::string elapsedLabel(double seconds);

private:
    std::shared_ptr<MainClock> clock_;
    Measure measure_;
    State state_;
    std::shared_ptr<TimerToken> tick_;
    bool hovering_ = false, pressing_ = false, dragging_ = false;
    std::optional<platform::desktop::Point> downAt_;
};

class CallButton {
public:
    using State = CallButtonView::State;
    CallButton(std::shared_ptr<MainClock> clock, CallButtonView::Measure measure,
               platform::defaults::UserDefaults* defaults);

    std::optional<std::uint32_t> window;
    std::function<void()> onPress = [] {};

    const State& state() const { return view_.state(); }
    void setState(State state) { view_.setState(state); }

    void show(const std::string& app, platform::desktop::Rect over);
    void place(platform::desktop::Rect over, bool visible);
    void hide();

    platform::desktop::Panel* panel() const { return panel_.get(); }
    CallButtonView& view() { return view_; }
    const std::string& app() const { return app_; }
    // Offset of the button from the window's top-left corner for `app`.
    platform::desktop::Point offsetFor(const std::string& app);
    // One drag step of the view (screen points, y upward).
    void dragBy(double dx, double dy);

    static CallButtonView::Measure defaultMeasure();

private:
    std::shared_ptr<MainClock> clock_;
    platform::defaults::UserDefaults* defaults_;
    CallButtonView view_;
    std::unique_ptr<platform::desktop::Panel> panel_;
    std::string app_;
    double lastOrder_ = -1e300;
    platform::desktop::Rect lastFrame_;
    std::optional<platform::desktop::Point> dragBase_;
};

}  // namespace zov::computer
