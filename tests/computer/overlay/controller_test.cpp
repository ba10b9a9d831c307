// The overlay controller driven as the dictation session drives it, on a
// scenario desktop and a virtual main clock.
#include "computer/core/dictation_log.hpp"
#include "computer/overlay/overlay_controller.hpp"
#include "tests/computer/overlay/scene.hpp"
#include "tests/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace zov::computer;
using zov::computer::overlay_test::scene;
using zov::platform::desktop::PanelEvent;
using zov::platform::desktop::Range;
using Rect = zov::platform::desktop::Rect;
using nlohmann::json;

namespace {
const std::filesystem::path home = zov::test_support::processHome("zov-overlay");

// Log lines beginning "pill: " written since the last call.
std::vector<std::string> pillLines() {
    static std::size_t seen = 0;
    DictationLog::flush();
    std::ifstream in(DictationLog::fileURL());
    std::vector<std::string> all, out;
    for (std::string l; std::getline(in, l);)
        if (l.size() > 14 && l.compare(14, 6, "pill: ") == 0) all.push_back(l.substr(14));
    for (std::size_t i = seen; i < all.size(); ++i) out.push_back(all[i]);
    seen = all.size();
    return out;
}

zov::platform::graphics::Image page(int grey) {
    zov::platform::graphics::Image img(1000, 800);
    zov::platform::graphics::Canvas c(img);
    c.setColor(zov::platform::graphics::Color::bytes(grey, grey, grey));
    cairo_paint(c.cr());
    return img;
}

class Controller : public ::testing::Test {
protected:
    void SetUp() override {
        MainClock::setShared(clock);
        DictationOverlayController::caretProvider = nullptr;
        DictationOverlayController::lineEdges.reset();
        zov::platform::desktop::clearPanelEvents();
        pillLines();
    }
    void TearDown() override {
        controller.reset();
        MainClock::setShared(nullptr);
    }
    void moveCaret(const std::string& value, std::int64_t caret) {
        desktop->setAttribute(desktop->element("field"), "AXValue", value);
        desktop->setAttribute(desktop->element("field"), "AXSelectedTextRange", Range{caret, 0});
    }
    // Follow steps until the glide has ended.
    void settle() {
        for (int i = 0; i < 100 && controller->gliding(); ++i) clock->advance(0.04);
    }
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<zov::platform::desktop::ScenarioDesktop> desktop;
    std::shared_ptr<DictationOverlayController> controller = DictationOverlayController::create();
};
}  // namespace

TEST_F(Controller, OpensAtTheCaretAndFollowsIt) {
    desktop = scene("hello", 5);
    controller->show();
    EXPECT_EQ(pillLines(), (std::vector<std::string>{"pill: at caret in com.example.editor",
                                                     "pill: springs in at the line's start"}));
    ASSERT_TRUE(controller->caretPanel());
    EXPECT_TRUE(controller->caretPanel()->isVisible());
    // Invisible in its first frame, shown on the next turn.
    EXPECT_FALSE(controller->caretModel().shown);
    clock->turn();
    EXPECT_TRUE(controller->caretModel().shown);
    // Caret (144, 730); line start 104: the pill's right edge 4 points left of it.
    EXPECT_EQ(controller->lineLeft(), 104);
    EXPECT_EQ(controller->caretPanel()->origin(), (zov::platform::desktop::Point{-16, 681}));
    EXPECT_EQ(DictationOverlayController::pillFrame, (Rect{57, 708.5, 43, 17.5}));

    // Typing along the line: no re-anchoring, no line.
    moveCaret("hello wor", 9);
    clock->advance(0.2);
    EXPECT_TRUE(pillLines().empty());
    EXPECT_FALSE(controller->gliding());

    // The next line: re-anchored, logged, glides down.
    moveCaret("hello wor\nld", 12);
    clock->advance(0.04);
    EXPECT_EQ(pillLines(), std::vector<std::string>{"pill: follows to the line at y 714, starting x 104"});
    EXPECT_TRUE(controller->gliding());
    settle();
    EXPECT_EQ(controller->caretPanel()->origin(), (zov::platform::desktop::Point{-16, 665}));
    auto events = zov::platform::desktop::panelEvents();
    EXPECT_GT(std::count_if(events.begin(), events.end(), [](auto& e) { return e.kind == "move"; }), 3);

    // Lost for seven steps: nothing; for eight: hidden, then back at once.
    desktop->setFrontmost(std::nullopt);
    clock->advance(7 * 0.04);
    EXPECT_EQ(controller->missingLooks(), 7);
    desktop->setFrontmost(7);
    clock->advance(0.04);
    EXPECT_EQ(controller->missingLooks(), 0);
    EXPECT_TRUE(controller->caretModel().shown);
    desktop->setFrontmost(std::nullopt);
    clock->advance(10 * 0.04);
    EXPECT_FALSE(controller->caretModel().shown);
    EXPECT_TRUE(controller->hiddenForNoCaret());
    desktop->setFrontmost(7);
    clock->advance(0.04);
    EXPECT_TRUE(controller->caretModel().shown);
    EXPECT_FALSE(controller->gliding());
    EXPECT_EQ(pillLines(), (std::vector<std::string>{"pill: no caret, hidden", "pill: caret back, shown"}));

    // Normal close: dot, gone after 0.5 s, off the screen 0.3 s later.
    controller->hide();
    EXPECT_FALSE(controller->caretMode());
    EXPECT_TRUE(controller->caretModel().shown);
    clock->advance(0.5);
    EXPECT_FALSE(controller->caretModel().shown);
    EXPECT_TRUE(controller->caretPanel()->isVisible());
    clock->advance(0.3);
    EXPECT_FALSE(controller->caretPanel()->isVisible());
    EXPECT_FALSE(controller->caretModel().clockRunning());
}

TEST_F(Controller, JumpsLeftOf41PointsReanchor) {
    desktop = scene("abcdef", 6, {{"char_width", 41}}, {0, 50, 600, 100});
    controller->show();
    clock->turn();
    pillLines();
    moveCaret("abcdef", 5);  // 41 points left
    clock->advance(0.04);
    EXPECT_EQ(pillLines(), std::vector<std::string>{"pill: follows to the line at y 730, starting x 4"});
    // Near the left edge of the usable area: the pill covers the line's start.
    settle();
    EXPECT_EQ(controller->caretPanel()->origin().x, std::round(4 + 43 + 24 - 140));
}

TEST_F(Controller, LateProviderAnswerIsDroppedAndTidyingEndsAfter20s) {
    desktop = scene("hello", 5);
    std::function<void(std::optional<Rect>)> pending;
    DictationOverlayController::caretProvider = [&](const std::string& b, auto done) {
        EXPECT_EQ(b, "com.example.editor");
        pending = done;
    };
    controller->show();
    controller->hide();
    ASSERT_TRUE(pending);
    pending(Rect{10, 10, 1, 16});
    EXPECT_FALSE(controller->caretMode());
    EXPECT_EQ(pillLines(), std::vector<std::string>{"pill: late caret answer dropped (already hidden)"});

    // A provider with an answer is used as is.
    controller->show();
    pending(Rect{500, 400, 1, 16});
    EXPECT_EQ(controller->anchor(), (Rect{500, 400, 1, 16}));
    EXPECT_EQ(pillLines().front(), "pill: at caret from com.example.editor itself");
    clock->turn();
    DictationOverlayController::caretProvider = nullptr;

    controller->setPhase(DictationPhase::tidying);
    clock->advance(19.9);
    EXPECT_TRUE(controller->caretMode());
    clock->advance(0.2);
    EXPECT_FALSE(controller->caretMode());
    auto lines = pillLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "pill: still thinking after 20s, closed"), lines.end());
}

TEST_F(Controller, CommandModeClosesQuicklyAndKeepsItsLookUntilGone) {
    desktop = scene("hello", 5);
    controller->show();
    controller->setCommand(true, true);
    clock->turn();
    controller->setCommand(false);
    EXPECT_TRUE(controller->caretModel().command);
    controller->hide();
    EXPECT_FALSE(controller->caretModel().shown);
    clock->advance(0.34);
    EXPECT_TRUE(controller->caretPanel()->isVisible());
    clock->advance(0.02);
    EXPECT_FALSE(controller->caretPanel()->isVisible());
    EXPECT_TRUE(controller->caretModel().command);
    clock->advance(1);
    EXPECT_FALSE(controller->caretModel().command);
}

TEST_F(Controller, WithoutACaretOpensUnderThePointerThenOpensTheDot) {
    desktop = scene("", -1, json::object(), {100, 50, 300, 400});
    desktop->remove("field");
    controller->show();
    EXPECT_EQ(pillLines(),
              std::vector<std::string>{"pill: under field or pointer (no caret from com.example.editor)"});
    EXPECT_EQ(controller->anchor(), (Rect{300, 178, 1, 18}));
    EXPECT_FALSE(controller->caretModel().openWide);
    clock->advance(0.18);
    EXPECT_TRUE(controller->caretModel().openWide);
    EXPECT_EQ(controller->caretPanel()->origin(), (zov::platform::desktop::Point{231, 119}));
}

TEST_F(Controller, PillMatchesLightAndDarkPages) {
    struct Case {
        int grey;
        std::array<std::uint8_t, 3> background;
    } cases[] = {{200, {17, 18, 20}}, {30, {255, 255, 255}}};
    for (auto& c : cases) {
        desktop = scene("hello", 5);
        desktop->setScreenImage(page(c.grey));
        controller->show();
        clock->advance(1);  // springs and spread settle
        ASSERT_EQ(controller->caretModel().onLightPage, c.grey > 128);
        auto png = home / ("pill-" + std::to_string(c.grey) + ".png");
        ASSERT_TRUE(controller->caretPanel()->writePng(png));
        auto img = zov::platform::graphics::Image::readPng(png);
        ASSERT_TRUE(img);
        EXPECT_EQ(img->width(), 280);
        // Top of the sand bed (right edge 24 points from the panel's right).
        auto top = img->pixel(190, 58);
        EXPECT_EQ((std::array<std::uint8_t, 3>{top[0], top[1], top[2]}), c.background) << c.grey;
        // Lit grains near the bottom lean toward the blue ink.
        bool ink = false;
        for (int x = 150; x < 230; ++x) {
            auto p = img->pixel(x, 87);
            ink = ink || (p[3] == 255 && p[2] > p[0] + 40);
        }
        EXPECT_TRUE(ink) << c.grey;
        // Outside the pill and its shadows the panel is clear.
        EXPECT_EQ(img->pixel(5, 5)[3], 0);
        controller->hide();
        clock->advance(1);
    }
}

TEST_F(Controller, WaitingBallSitsAtTheCaretUntilADictationOpensIt) {
    desktop = scene("hello", 5);
    int starts = 0, finishes = 0;
    controller->onStart = [&] { ++starts; };
    controller->onFinish = [&] { ++finishes; };
    auto tap = [&] {
        auto* panel = controller->caretPanel();
        const auto f = panel->frame();
        const auto& m = controller->caretModel();
        // The pill's centre: 24 points in from the right edge, 36 above the bottom.
        const zov::platform::desktop::Point at{f.maxX() - 24 - m.width() / 2, f.y + 36};
        panel->deliverMouse(zov::platform::desktop::PanelMouse::down, at);
        panel->deliverMouse(zov::platform::desktop::PanelMouse::up, at);
    };
    controller->startIdleBall();
    EXPECT_FALSE(controller->idleMode());
    clock->advance(0.08);
    ASSERT_TRUE(controller->idleMode());
    EXPECT_TRUE(controller->caretPanel()->isVisible());
    EXPECT_FALSE(controller->caretModel().openWide);
    const Rect caret = controller->anchor();
    clock->advance(0.5);
    tap();
    EXPECT_EQ(starts, 1);
    // A tap beside the dot is no tap.
    controller->caretPanel()->deliverMouse(zov::platform::desktop::PanelMouse::down, controller->caretPanel()->origin());
    controller->caretPanel()->deliverMouse(zov::platform::desktop::PanelMouse::up, controller->caretPanel()->origin());
    EXPECT_EQ(starts, 1);

    // A dictation opens the ball where it is.
    controller->show();
    EXPECT_EQ(pillLines(), std::vector<std::string>{"pill: opened from the waiting ball"});
    EXPECT_TRUE(controller->caretMode());
    EXPECT_FALSE(controller->idleMode());
    EXPECT_TRUE(controller->caretModel().openWide);
    clock->advance(0.5);
    EXPECT_EQ(controller->anchor(), caret);
    tap();
    EXPECT_EQ(finishes, 1);

    // After a dictation the ball stays away until the next click anywhere.
    controller->hide();
    clock->advance(2);
    EXPECT_FALSE(controller->caretPanel()->isVisible());
    EXPECT_FALSE(controller->idleMode());
    desktop->clickMouse({10, 10});
    clock->advance(0.08);
    EXPECT_TRUE(controller->idleMode());
    EXPECT_TRUE(controller->caretPanel()->isVisible());

    // Not allowed, or no caret: the ball leaves, off screen 0.3 s later.
    struct Case {
        const char* name;
        bool allowed, caret;
    } cases[] = {{"not allowed", false, true}, {"no caret", true, false}};
    for (const auto& c : cases) {
        DictationOverlayController::idleAllowed = [&] { return c.allowed; };
        if (!c.caret) desktop->setFrontmost(std::nullopt);
        clock->advance(0.08);
        EXPECT_FALSE(controller->idleMode()) << c.name;
        clock->advance(0.3);
        EXPECT_FALSE(controller->caretPanel()->isVisible()) << c.name;
        DictationOverlayController::idleAllowed = [] { return true; };
        desktop->setFrontmost(7);
        clock->advance(0.08);
        EXPECT_TRUE(controller->idleMode()) << c.name;
    }
}
