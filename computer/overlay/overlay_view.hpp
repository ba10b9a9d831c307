#pragma once
// The overlay capsule: a translucent white capsule near the bottom of the
// screen that holds, by dictation phase, a live waveform between a cancel and a
// finish button, a shimmering "Tidying…" label beside a swinging brush, or a
// Record button. Drawn with Cairo into the 372 x 142-point capsule panel, in
// points with y downward; the components' repeating animations are computed
// from the time they came on screen when a frame is drawn. Main thread only.
#include "computer/overlay/caret_pill.hpp"
#include "platform/desktop/panel.hpp"
#include "platform/graphics/graphics.hpp"

#include <cairo.h>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zov::computer {

using platform::graphics::Color;

// The platform's standard red (the Record dot).
inline const Color systemRed = Color::bytes(255, 59, 48);

// Progress 0..1 of a state change made 30 ms after a component came on screen
// and animated `seconds` each way, forever: `t` is the time since it came on
// screen. Ease-in-out there and back when reversing, linear restarts otherwise.
double repeatingProgress(double t, double seconds, bool reverses);

// Our own glyphs for the cross and the paintbrush symbols, centred on (cx, cy),
// `size` points, stroke weight from `weight`; the brush turned `degrees`
// clockwise about its centre.
void drawCross(cairo_t* cr, double cx, double cy, double size, platform::graphics::Weight weight);
void drawBrush(cairo_t* cr, double cx, double cy, double size, platform::graphics::Weight weight, double degrees);
// The square box a glyph of `size` points takes.
double glyphBox(double size);

// A fully rounded capsule in (x, y, w, h).
void capsulePath(cairo_t* cr, double x, double y, double w, double h);

// The bar graph of recent levels, with pulsing placeholder bars while none
// has arrived.
class Waveform {
public:
    struct Bar {
        double x = 0, y = 0, width = 0, height = 0;  // within the W x H box, y down
        bool operator==(const Bar&) const = default;
    };
    Waveform(double barWidth, double spacing) : barWidth_(barWidth), spacing_(spacing) {}

    // The layout for W x H with the placeholder pulse at `pulse` (0 false, 1 true).
    static std::vector<Bar> layout(const std::vector<double>& levels, double W, double H, double barWidth,
                                   double spacing, double pulse);
    static int capacity(double W, double barWidth, double spacing);

    // Comes on screen at `now`: the pulse starts over.
    void appear(double now) { shown_ = now; }
    // New levels: each bar moves from its height at `now` to the new one in 0.08 s.
    void setLevels(const std::vector<double>& levels, double W, double H, double now);
    double pulse(double now) const { return repeatingProgress(now - shown_, 0.7, true); }
    // The bars as drawn at `now`.
    std::vector<Bar> bars(double W, double H, double now) const;
    // Black at 0.8 with levels, 0.35 for the placeholder.
    double barOpacity() const { return levels_.empty() ? 0.35 : 0.8; }
    void draw(cairo_t* cr, double x, double y, double W, double H, double now) const;

private:
    double barWidth_, spacing_;
    std::vector<double> levels_;
    std::vector<double> from_;  // heights when the levels last changed
    double changed_ = -1e9, shown_ = 0;
};

// A one-line label across which a bright band sweeps left to right.
class ShimmerText {
public:
    explicit ShimmerText(std::string text, double size = 13) : text_(std::move(text)), size_(size) {}
    static inline const Color dim{0.604, 0.592, 0.561, 1};
    static inline const Color lit{0.788, 0.776, 0.741, 1};
    void appear(double now) { shown_ = now; }
    // Position of the band's brightest point, 0 (left edge) to 1 (right edge).
    double phase(double now) const { return repeatingProgress(now - shown_, 1.8, false); }
    // Ideal size of the text (one line).
    platform::desktop::Size size() const;
    void draw(cairo_t* cr, double x, double y, double now) const;
    const std::string& text() const { return text_; }

private:
    std::string text_;
    double size_;
    double shown_ = 0;
};

// A paintbrush swinging 16 degrees each way about the top of its box.
class SweepingBrush {
public:
    void appear(double now) { shown_ = now; }
    // Clockwise swing in degrees: -16 at rest, +16 at the far end.
    double swing(double now) const { return -16 + 32 * repeatingProgress(now - shown_, 0.95, true); }
    // Drawn centred on (cx, cy).
    void draw(cairo_t* cr, double cx, double cy, double now) const;

private:
    double shown_ = 0;
};

// A 28 x 28 round icon button whose circle darkens under the pointer.
struct HoverCircleButton {
    static constexpr double kSize = 28;
    std::function<void()> action;
    // Draws the content centred on (cx, cy) in the tint given.
    std::function<void(cairo_t*, double cx, double cy, const Color&)> content;
    bool hovering = false;
    // (x, y) is the square's top-left; the click target is the whole circle.
    bool hit(double x, double y, platform::desktop::Point p) const;
    void draw(cairo_t* cr, double x, double y) const;
};

// A capsule-shaped button around a label, darkening under the pointer.
struct HoverCapsuleButton {
    std::function<void()> action;
    double height = 0, horizontalPadding = 0;
    double contentWidth = 0;
    std::function<void(cairo_t*, double x, double y, double height)> content;
    bool hovering = false;
    platform::desktop::Size size() const { return {contentWidth + 2 * horizontalPadding, height}; }
    bool hit(double x, double y, platform::desktop::Point p) const;
    void draw(cairo_t* cr, double x, double y) const;
};

// The backdrop under the capsule's fill. No behind-window blur exists here:
// it is translucent white, in the light look whatever the system's appearance.
struct VisualEffectCapsule {
    static inline const Color tint{1, 1, 1, 0.6};
    static void draw(cairo_t* cr, double x, double y, double w, double h);
};

class DictationOverlayView {
public:
    static constexpr double kPanelWidth = 372, kPanelHeight = 142;
    // The capsule's fill.
    static inline const Color pill{1, 1, 1, 0.93};

    // Observes the model, which must outlive the view; `clock` gives the time.
    DictationOverlayView(DictationOverlayModel& model, std::function<void()> onFinish, std::function<void()> onCancel,
                         std::function<void()> onRecord, std::function<double()> clock);

    // The capsule in panel points (y downward).
    platform::desktop::Rect capsuleRect() const;
    void draw(cairo_t* cr, double now) const;
    // The panel came on screen: the shown row's animations start over.
    void appear();
    // A pointer event at panel points (y downward).
    void mouse(platform::desktop::PanelMouse kind, platform::desktop::Point at);

    // The buttons of the row shown (none of a kind that row lacks).
    const HoverCircleButton* cancelButton() const { return row_ == DictationPhase::listening ? &cancel_ : nullptr; }
    const HoverCircleButton* finishButton() const { return row_ == DictationPhase::listening ? &finish_ : nullptr; }
    const HoverCapsuleButton* recordButton() const { return row_ == DictationPhase::ready ? &record_ : nullptr; }
    const Waveform& waveform() const { return waveform_; }
    const ShimmerText& shimmer() const { return shimmer_; }
    const SweepingBrush& brush() const { return brush_; }
    // Top-left corners of the row's parts in panel points.
    platform::desktop::Point cancelOrigin() const;
    platform::desktop::Point waveformOrigin() const;
    platform::desktop::Point finishOrigin() const;
    platform::desktop::Point shimmerOrigin() const;
    platform::desktop::Point brushCentre() const;
    platform::desktop::Point recordOrigin() const;

private:
    void makeRow(DictationPhase phase);
    void drawRow(cairo_t* cr, double now) const;
    double capsuleWidth() const;
    DictationOverlayModel& model_;
    std::function<void()> onFinish_, onCancel_, onRecord_;
    std::function<double()> clock_;
    DictationPhase row_ = DictationPhase::listening;
    HoverCircleButton cancel_, finish_;
    Waveform waveform_{2, 2};
    ShimmerText shimmer_{"Tidying\u2026", 13};
    SweepingBrush brush_;
    HoverCapsuleButton record_;
    enum class Pressed { none, cancel, finish, record } pressed_ = Pressed::none;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zov::computer
