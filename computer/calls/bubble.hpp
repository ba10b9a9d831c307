#pragma once
// The camera bubble: a floating panel with the mirrored camera picture in a
// squircle, a control pill that slides in under it, a resize grip and the
// running time of the recording; the frosted backdrop; and the host's facade.
// Main thread only; motions run on the main clock.
#include "computer/calls/bubble_controls.hpp"
#include "computer/core/main_clock.hpp"
#include "platform/camera/camera.hpp"
#include "platform/desktop/panel.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zov::computer {

enum class BubbleMode { armed, recording };

// What the bubble reads from outside: the main clock (motions, timers), the
// wall clock in seconds since 1970 (the recording's time) and text widths.
struct BubbleEnvironment {
    std::shared_ptr<MainClock> clock;
    std::function<double()> wallNow;
    ActionCapsule::Measure measure;
    static BubbleEnvironment standard();
};

class BubbleView {
public:
    enum class Command { record, stop, cancel, restart, pauseToggle };
    struct Motion {
        double from = 0, to = 0, start = 0, duration = 0;
        double value(double t) const;
        void retarget(double target, double duration, bool animated, double t);
        bool ended(double t) const { return t >= start + duration; }
    };

    BubbleView(double width, BubbleShape shape, BubbleMode mode, bool frosted, bool clickZoom, BubbleEnvironment env);
    ~BubbleView();
    BubbleView(const BubbleView&) = delete;
    BubbleView& operator=(const BubbleView&) = delete;

    std::function<void(Command)> onCommand;
    std::function<void(double width, BubbleShape shape)> onGeometryChange;
    std::function<void(bool)> onFrostChange;
    std::function<void(bool)> onClickZoomChange;

    // The panel the view fills ("in a window"); resizing moves its frame.
    void setWindow(platform::desktop::Panel* panel);
    void attach(std::shared_ptr<platform::camera::CaptureSession> session);
    void detachCamera();
    void setMode(BubbleMode mode);
    void setRecording(double since);
    void setPaused(bool paused);
    void applySize(double width, BubbleShape shape, bool animated);
    void stopClock();

    // Sizes (points): the full pill P, the panel W x H, the bubble rectangle B.
    double fullPillWidth() const;
    platform::desktop::Size size() const { return size_; }
    platform::desktop::Rect bubbleRect() const;

    // Pointer, in view points (y up) or screen points where named.
    void mouseMoved(platform::desktop::Point view);
    void mouseExited();
    enum class Hit { none, view, pill };
    Hit hitTest(platform::desktop::Point view) const;
    void mouseDown(platform::desktop::Point view, platform::desktop::Point screen);
    void mouseDragged(platform::desktop::Point screen);
    void mouseUp();
    void setPillHovered(bool hovered) { pill_.setHovered(hovered); }
    // One pointer event of the panel, at a view point (and its screen point):
    // the bubble's own handling plus the pill's and its items' hover, and
    // presses on the pill's items, which act when released over them.
    void pointer(platform::desktop::PanelMouse kind, platform::desktop::Point view, platform::desktop::Point screen);

    // Click actions of the pill's buttons.
    void switchShape();
    void toggleFrost();
    void toggleZoom();

    void draw(cairo_t* cr, platform::desktop::Size size);

    // State, read by tests and the bubble.
    double bubbleWidth() const { return bubbleWidth_; }
    BubbleShape shape() const { return shape_; }
    double displayWidth() const { return displayWidth_; }
    double displayHeight() const { return displayHeight_; }
    BubbleMode mode() const { return mode_; }
    bool paused() const { return paused_; }
    bool isFrosted() const { return isFrosted_; }
    bool clickZoom() const { return clickZoom_; }
    bool pillShown() const { return pillShown_; }
    double previewOpacity() const { return paused_ ? 0.5 : 1; }
    const PillView& pill() const { return pill_; }
    const ActionCapsule& capsule() const { return action_; }
    const PillButton* pauseButton() const { return pauseButton_; }
    const PillButton* shapeButton() const { return shapeButton_; }
    const PillButton* frostButton() const { return frostButton_; }
    const PillButton* zoomButton() const { return zoomButton_; }
    const ResizeHandleView& resizeHandle() const { return resizeHandle_; }
    bool hasCamera() const { return camera_ != nullptr; }
    Motion pillAppear() const { return pillAppear_; }
    Motion pillExpansion() const { return pillExpansion_; }
    bool ticking() const { return tick_ && tick_->isActive(); }

private:
    void rebuildPill();
    void resizePanel();
    void layoutPieces();
    void layoutPill();
    void applyCollapseState(bool animated);
    void runPillMotion();
    void refreshClock();
    platform::desktop::Rect screenVisibleFrame() const;

    BubbleEnvironment env_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    platform::desktop::Panel* window_ = nullptr;
    double bubbleWidth_;
    BubbleShape shape_;
    double displayWidth_, displayHeight_;
    BubbleMode mode_;
    bool paused_ = false;
    bool isFrosted_, clickZoom_;
    std::shared_ptr<platform::camera::CaptureSession> camera_;
    std::optional<platform::graphics::Image> lastFrame_;
    ResizeHandleView resizeHandle_;
    PillView pill_;
    std::vector<std::unique_ptr<PillButton>> buttons_;
    PillDivider divider_;
    PillButton *pauseButton_ = nullptr, *shapeButton_ = nullptr, *frostButton_ = nullptr, *zoomButton_ = nullptr;
    ActionCapsule action_;
    std::optional<double> recordingSince_;
    std::shared_ptr<TimerToken> tick_, resizeTimer_, pillTimer_;
    struct DragStart {
        platform::desktop::Point mouse, origin;
    };
    struct ResizeStart {
        platform::desktop::Point mouse;
        double width;
    };
    std::optional<DragStart> dragStart_;
    std::optional<ResizeStart> resizeStart_;
    Motion pillAppear_{0, 0, 0, 0};
    Motion pillExpansion_{1, 1, 0, 0};
    bool pillShown_ = false;
    platform::desktop::Size size_;
    std::optional<PillView::Item> pressed_;  // the pill item a press began on
    void trackHover(std::optional<platform::desktop::Point> view);
    std::optional<PillView::Item> pillItemAt(platform::desktop::Point view) const;
};

// The full-screen frosted backdrop under the bubble, one panel per screen.
class FrostOverlay {
public:
    static FrostOverlay& shared();
    bool isActive() const { return !windows_.empty(); }
    void setActive(bool active);
    void show();
    void hide();
    std::shared_ptr<MainClock> clock;  // the main clock unless set

private:
    std::vector<std::shared_ptr<platform::desktop::Panel>> windows_;
};

class CameraBubble {
public:
    using Shape = BubbleShape;
    using Mode = BubbleMode;
    static constexpr double pillReserve = 48, pillHeight = 42, shadowBelow = 36, shadowSide = 30;
    static constexpr double minWidth = 140, maxWidth = 500;

    // "square", "portrait", "landscape"; any other word gives no shape.
    static std::optional<Shape> shapeFrom(const std::string& word);
    static std::string word(Shape shape);
    static Shape next(Shape shape);
    static double height(Shape shape, double width);

    static CameraBubble& shared();
    BubbleEnvironment environment = BubbleEnvironment::standard();

    std::function<void()> onRecord, onStop, onCancel, onRestart, onPauseToggle;
    std::function<void(double width, const std::string& shape, platform::desktop::Point origin)> onGeometryChange;
    std::function<void(bool)> onFrostChange, onClickZoomChange;

    void show(std::shared_ptr<platform::camera::CaptureSession> session, double width, Shape shape,
              std::optional<platform::desktop::Point> origin, Mode mode, bool frosted, bool clickZoom);
    void hide();
    void attach(std::shared_ptr<platform::camera::CaptureSession> session);
    void setMode(Mode mode);
    void setRecording(double since);
    void setPaused(bool paused);
    bool isVisible() const { return panel_ != nullptr; }
    std::optional<std::uint32_t> windowNumber() const;
    void hideFromAllCaptures();

    platform::desktop::Panel* panel() const { return panel_.get(); }
    BubbleView* view() const { return view_.get(); }

private:
    std::unique_ptr<platform::desktop::Panel> panel_;
    std::unique_ptr<BubbleView> view_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

struct ZovBubble {
    // startedAt: milliseconds since 1970; width in points.
    static void show(double startedAt, double width, CameraBubble::Shape shape);
    static void setPaused(bool paused);
    static void hide();
    // The geometry event of the panel now (nothing without a panel).
    static void report();
};

}  // namespace zov::computer
