#pragma once
// Floating panels that never take the keyboard focus: the overlay's pill and
// capsule and the in-text effects. Nothing reaches a real screen here: each
// panel keeps its frame, alpha and content, show, move and hide are recorded
// in a process-wide list, and the content renders into an image on request.
#include "platform/desktop/desktop.hpp"
#include "platform/graphics/graphics.hpp"

#include <functional>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zov::platform::desktop {

inline constexpr std::uint64_t kNonactivatingPanelMask = 128;
inline constexpr int kFloatingWindowLevel = 3;
// All spaces (1) + stationary (16) + full-screen auxiliary (256).
inline constexpr std::uint64_t kOverlayCollectionBehavior = 273;

struct PanelEvent {
    std::string panel;
    std::string kind;  // "show", "move", "hide", "order" (above a window)
    Rect frame;
    double alpha = 1;
    std::uint32_t above = 0;  // the window an "order" placed the panel above
};

inline constexpr int kNormalWindowLevel = 0;
// Sharing types: none leaves the panel out of every capture and screenshot.
enum class SharingType { none = 0, readOnly = 1 };

// Pointer events delivered to a panel, at screen points (origin bottom-left, y up).
enum class PanelMouse { down, dragged, up, entered, exited, moved };

class Panel {
public:
    // Draws the content in points into a context already scaled to pixels.
    using Draw = std::function<void(cairo_t* cr, Size size)>;

    // `contentRect` in screen coordinates (origin bottom-left, y upward).
    Panel(std::string name, Rect contentRect, std::uint64_t styleMask = kNonactivatingPanelMask);

    const std::string& name() const { return name_; }
    std::uint64_t styleMask() const { return styleMask_; }
    int level = kFloatingWindowLevel;
    std::uint64_t collectionBehavior = kOverlayCollectionBehavior;
    bool ignoresMouseEvents = false;
    bool opaque = false;
    bool hasShadow = false;
    bool hidesOnDeactivate = false;
    SharingType sharingType = SharingType::readOnly;
    // A panel of ours is never key.
    bool canBecomeKey() const { return false; }
    // The panel's window-server number, unique in the process.
    std::uint32_t windowNumber() const { return number_; }

    // The frame now (between its start and end while an animation runs).
    Rect frame() const;
    Point origin() const {
        Rect f = frame();
        return {f.x, f.y};
    }
    void setFrameOrigin(Point origin);
    void setFrame(Rect frame);
    bool isVisible() const { return visible_; }
    void orderFrontRegardless();
    void orderOut();
    // Shows the panel directly above the window `windowNumber` in its level.
    void orderAbove(std::uint32_t windowNumber);
    // The window the panel was last ordered above (0 when ordered front or out).
    std::uint32_t orderedAbove() const { return above_; }

    using MouseHandler = std::function<void(PanelMouse, Point)>;
    void setMouseHandler(MouseHandler handler) { mouse_ = std::move(handler); }
    // Hands a pointer event to the panel's handler (nothing without one).
    void deliverMouse(PanelMouse kind, Point screen) {
        if (mouse_) mouse_(kind, screen);
    }

    double alphaValue() const { return alpha_; }
    // Sets the alpha at once, ending an alpha animation.
    void setAlphaValue(double alpha) {
        alpha_ = alpha;
        fadeClock_ = nullptr;
    }
    // Alpha rises from 0 to 1 over `duration` seconds, easing in (t squared),
    // read at the times `clock` gives.
    void fadeIn(double duration, std::function<double()> clock);
    // The alpha at the clock's current time (alphaValue() when not fading).
    double currentAlpha() const;
    // Moves the frame and the alpha to new values over `duration` seconds of
    // `clock`, along `curve` (progress 0..1 to eased 0..1; linear when empty).
    // The end frame is recorded as a move at once.
    void animate(std::optional<Rect> toFrame, double toAlpha, double duration, std::function<double()> clock,
                 std::function<double(double)> curve = {});

    void setContent(Draw draw) { draw_ = std::move(draw); }
    // The content at `scale` pixels per point over a transparent background.
    graphics::Image render(double scale = 2) const;
    bool writePng(const std::filesystem::path& path, double scale = 2) const;

private:
    void record(const char* kind) const;
    std::string name_;
    std::uint32_t number_;
    std::uint32_t above_ = 0;
    MouseHandler mouse_;
    std::uint64_t styleMask_;
    Rect frame_;
    bool visible_ = false;
    double alpha_ = 1;
    double fadeStart_ = 0, fadeDuration_ = 0;
    double alphaFrom_ = 0, alphaTo_ = 1;
    std::optional<Rect> frameFrom_;
    std::function<double()> fadeClock_;
    std::function<double(double)> curve_;
    double progress() const;
    Draw draw_;
};

// Every show, move (while shown), order and hide of every panel so far, in
// order. With ZOV_PANEL_LOG naming a file, each is also appended to it as one
// JSON line {"panel", "kind", "frame": [x, y, w, h], "above"} (end-to-end tests).
std::vector<PanelEvent> panelEvents();
void clearPanelEvents();

// Haptic taps: generic 0, alignment 1, level change 2. The process's performer
// records what it was asked (no haptic device is reachable here).
class HapticPerformer {
public:
    virtual ~HapticPerformer() = default;
    virtual void perform(int pattern) = 0;
};
class RecordingHapticPerformer : public HapticPerformer {
public:
    void perform(int pattern) override;
    std::vector<int> performed() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<int> performed_;
};
std::shared_ptr<HapticPerformer> hapticPerformer();
void setHapticPerformer(std::shared_ptr<HapticPerformer> performer);

}  // namespace zov::platform::desktop
