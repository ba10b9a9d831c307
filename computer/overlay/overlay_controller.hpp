#pragma once
// The on-screen face of system dictation: the caret pill that opens under the
// focused field's caret and follows it line by line, and the overlay capsule.
// Main thread only. Placement decisions are written to the dictation log as
// lines beginning "pill: ".
//
// The static lookups choose between the host's own page (through the four
// provider slots the host bridge fills) and accessibility.
#include "computer/overlay/caret_locator.hpp"
#include "computer/overlay/caret_pill.hpp"
#include "computer/overlay/main_clock.hpp"
#include "computer/overlay/overlay_view.hpp"
#include "platform/desktop/desktop.hpp"
#include "platform/desktop/panel.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace zov::computer {

inline constexpr const char* kHostAppBundle = "company.halvern.zov";

class DictationOverlayController : public std::enable_shared_from_this<DictationOverlayController> {
public:
    using Rect = platform::desktop::Rect;
    using Point = platform::desktop::Point;

    // ---- Host-page providers and lookups ----
    using CaretProvider = std::function<void(const std::string& bundleId, std::function<void(std::optional<Rect>)>)>;
    using StyleProvider =
        std::function<void(const std::string& bundleId, std::function<void(std::optional<CaretTextStyle>)>)>;
    using IndexProvider =
        std::function<void(const std::string& bundleId, std::function<void(std::optional<std::int64_t>)>)>;
    using TextProvider = std::function<void(const std::string& bundleId, std::int64_t start,
                                            std::function<void(std::optional<std::string>)>)>;
    static CaretProvider caretProvider;
    static StyleProvider styleProvider;
    static IndexProvider indexProvider;
    static TextProvider textProvider;
    // Left and right screen x of the host page's current line; never cleared.
    static std::optional<std::pair<double, double>> lineEdges;

    static void caretNow(std::function<void(std::optional<Rect>)> done);
    // The style lookup through accessibility runs off the main thread; `done`
    // runs on the main queue.
    static void styleNow(std::function<void(std::optional<CaretTextStyle>)> done);
    static void caretIndex(std::function<void(std::optional<std::int64_t>)> done);
    static void text(std::int64_t from, std::function<void(std::optional<std::string>)> done);
    static std::optional<std::pair<double, double>> edgesNow();

    // The frontmost application's bundle identifier ("" when none).
    static std::string frontmostBundle();

    // ---- The controller ----
    static std::shared_ptr<DictationOverlayController> create();

    void show(DictationPhase phase = DictationPhase::listening);
    void hide();
    void setPhase(DictationPhase phase);
    void setCommand(bool on, bool now = false);
    void update(const std::vector<double>& levels, const std::vector<double>& bands = {});
    void dissolveIntoEdits();
    // The waiting ball: the closed pill at the caret while no dictation runs,
    // looked for every 0.08 s once started (nothing in this system starts it).
    void startIdleBall();
    // Asked before each waiting-ball lookup; answers true unless replaced.
    static std::function<bool()> idleAllowed;

    std::function<void()> onFinish = [] {};
    std::function<void()> onCancel = [] {};
    std::function<void()> onRecord = [] {};
    std::function<void()> onStart = [] {};
    // A tap on the pill.
    void tapPill();

    // The controller that placed its pill last, and the pill's own rectangle.
    static std::weak_ptr<DictationOverlayController> current;
    static Rect pillFrame;

    // ---- State, for the effects and for tests ----
    const CaretPillModel& caretModel() const { return caretModel_; }
    CaretPillModel& caretModel() { return caretModel_; }
    const DictationOverlayModel& model() const { return model_; }
    const platform::desktop::Panel* caretPanel() const { return caretPanel_.get(); }
    platform::desktop::Panel* caretPanel() { return caretPanel_.get(); }
    const platform::desktop::Panel* capsulePanel() const { return panel_.get(); }
    platform::desktop::Panel* capsulePanel() { return panel_.get(); }
    const DictationOverlayView* capsuleView() const { return view_.get(); }
    bool caretMode() const { return caretMode_; }
    bool idleMode() const { return idleMode_; }
    Rect anchor() const { return anchor_; }
    std::optional<double> lineLeft() const { return lineLeft_; }
    int missingLooks() const { return missingLooks_; }
    bool hiddenForNoCaret() const { return hiddenForNoCaret_; }
    bool gliding() const { return glideTimer_ != nullptr; }
    // The follow step (run by the 0.04-second follow timer).
    void checkCaretMoved();

private:
    DictationOverlayController() = default;
    void buildCaret();
    void build();
    bool caretVisible() const { return caretPanel_ && caretPanel_->isVisible(); }
    void appearanceTest();
    void pageToneCheck(Rect r);
    void popBallThenOpen(Rect r);
    void showAtCaret(Rect r);
    void hideCaret(bool animated, bool quick);
    void startFollow();
    std::optional<double> lineStart(Rect r);
    void placeCaret(Rect r, bool animated);
    void glideStep();
    void followTo(std::optional<Rect> r, const std::string& bundle);
    void findCaret(const std::function<void(std::optional<Rect>)>& done);
    std::weak_ptr<DictationOverlayController> weak() { return weak_from_this(); }
    void idlePoll();
    void hideBall();
    void showBall(Rect r);
    void openFromBall();

    std::unique_ptr<platform::desktop::Panel> panel_;
    DictationOverlayModel model_;
    std::unique_ptr<DictationOverlayView> view_;
    std::shared_ptr<TimerToken> idleTimer_;
    bool idleMode_ = false;
    bool idleLooking_ = false;
    bool idleArmed_ = true;
    std::shared_ptr<void> clickMonitor_;
    std::unique_ptr<platform::desktop::Panel> caretPanel_;
    CaretPillModel caretModel_;
    bool caretMode_ = false;
    std::shared_ptr<TimerToken> follow_;
    std::shared_ptr<TimerToken> hideWork_;
    long showTicket_ = 0;
    Rect anchor_;
    std::optional<double> lineLeft_;
    std::optional<Rect> lastCaret_;
    int missingLooks_ = 0;
    bool hiddenForNoCaret_ = false;
    bool lookingForCaret_ = false;
    std::shared_ptr<TimerToken> glideTimer_;
    std::optional<Point> glideTarget_;
    double glideLast_ = 0;
};

}  // namespace zov::computer
