#include "computer/calls/bubble.hpp"
#include "computer/core/answer.hpp"
#include "platform/desktop/scenario.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

namespace zov::computer {
namespace {

namespace desk = platform::desktop;
using nlohmann::json;

BubbleEnvironment testEnvironment(std::shared_ptr<ManualClock> clock, double* wall) {
    BubbleEnvironment e;
    e.clock = clock;
    e.wallNow = [wall] { return *wall; };
    e.measure = [](const std::string& s) { return 7.0 * static_cast<double>(s.size()); };
    return e;
}

TEST(CameraBubble, ShapesAndHeights) {
    struct Case {
        CameraBubble::Shape shape;
        double width, height;
    } cases[] = {{CameraBubble::Shape::square, 200, 200},    {CameraBubble::Shape::portrait, 200, 316},
                 {CameraBubble::Shape::landscape, 200, 113}, {CameraBubble::Shape::portrait, 140, 221},
                 {CameraBubble::Shape::landscape, 500, 281}, {CameraBubble::Shape::landscape, 140, 79}};
    for (const auto& c : cases) EXPECT_EQ(CameraBubble::height(c.shape, c.width), c.height);
    EXPECT_EQ(CameraBubble::next(CameraBubble::Shape::landscape), CameraBubble::Shape::square);
    EXPECT_FALSE(CameraBubble::shapeFrom("Square"));
    EXPECT_EQ(CameraBubble::word(*CameraBubble::shapeFrom("portrait")), "portrait");
}

TEST(BubbleControls, CapsuleTimeAndButtonColours) {
    ActionCapsule c([](const std::string& s) { return s == "10:00" ? 35.2 : 7.0 * static_cast<double>(s.size()); });
    EXPECT_FALSE(c.setTime("0:05"));  // not recording
    EXPECT_EQ(c.label, "");
    c.configure(true);
    EXPECT_EQ(c.help, "Stop & send");
    EXPECT_TRUE(c.setTime("0:05"));
    EXPECT_EQ(c.expandedWidth, 28 + 50);
    EXPECT_FALSE(c.setTime("0:05"));  // the same text
    EXPECT_FALSE(c.setTime("0:06"));  // same width
    EXPECT_TRUE(c.setTime("10:00"));  // 35.2 rounds up to 36
    EXPECT_EQ(c.expandedWidth, 36 + 50);
    c.setExpansion(0);
    EXPECT_EQ(c.width(), 32);
    EXPECT_EQ(c.labelAlpha(), 0);
    c.configure(false);
    EXPECT_EQ(c.expandedWidth, 32);
    EXPECT_EQ(c.label, "");

    PillButton b(BubbleIcon::of(BubbleIcon::Kind::zoom), "Click to zoom: off", [] {});
    const auto p = BubblePalette::pill(true);
    EXPECT_EQ(b.background().alpha, 0);
    b.setHovering(true);
    EXPECT_EQ(b.background(), p.hoverBackground);
    EXPECT_EQ(b.iconTint(), p.iconHovered);
    b.isActive = true;  // active wins over hover
    EXPECT_EQ(b.background(), p.activeBackground);
    EXPECT_EQ(b.iconTint(), p.activeIcon);
    EXPECT_EQ(BubbleIcon::of(BubbleIcon::Kind::restart).span(), 14);
    EXPECT_EQ(BubbleIcon::ofShape(BubbleShape::portrait).span(), 16);
}

TEST(BubbleControls, SvgArc) {
    platform::graphics::Path p;
    p.moveTo(10, 10);
    p.appendSVGArc(10, 10, 5, false, false);  // end = current point: nothing
    EXPECT_EQ(p.elements().size(), 1u);
    p.appendSVGArc(30, 10, 1, false, true);  // radius raised to half the chord: a half circle
    auto end = p.currentPoint();
    EXPECT_NEAR(end.x, 30, 1e-9);
    EXPECT_NEAR(end.y, 10, 1e-9);
    // The half circle passes through the point one radius from the chord's middle.
    double extreme = 10;
    for (const auto& e : p.elements())
        for (const auto& pt : e.points) extreme = std::max(extreme, std::fabs(pt.y - 10) + 10);
    EXPECT_NEAR(extreme, 20, 1e-9);  // one radius from the chord, no further
}

TEST(BubbleView, MotionEasesAndShortWaysTakeLessTime) {
    BubbleView::Motion m{0, 0, 0, 0};
    m.retarget(1, 0.2, true, 10);
    EXPECT_DOUBLE_EQ(m.duration, 0.2);
    EXPECT_DOUBLE_EQ(m.value(10), 0);
    EXPECT_DOUBLE_EQ(m.value(10.2), 1);
    EXPECT_NEAR(m.value(10.1), 0.35 * 0.5 + 0.65 * 0.875, 1e-12);
    m.retarget(1, 0.2, true, 10.1);  // same target: unchanged
    EXPECT_DOUBLE_EQ(m.start, 10);
    m.retarget(0.9, 0.2, true, 10.3);  // d = 0.1: 40 % of the time
    EXPECT_DOUBLE_EQ(m.duration, 0.08);
    m.retarget(0.5, 0.2, false, 11);
    EXPECT_DOUBLE_EQ(m.value(11), 0.5);
}

class BubbleViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        desktop = desk::ScenarioDesktop::fromText(
            R"({"screens": [{"frame": [0, 0, 1440, 900], "visible": [0, 0, 1440, 875]}]})", "test");
        desk::setShared(desktop);
    }
    void TearDown() override { desk::setShared(nullptr); }
    std::shared_ptr<desk::ScenarioDesktop> desktop;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    double wall = 1'700'000'000;
};

TEST_F(BubbleViewTest, PanelSizeFollowsTheFullPillAndTheClock) {
    BubbleView v(140, BubbleShape::square, BubbleMode::recording, false, false, testEnvironment(clock, &wall));
    // 6 buttons, a divider, the capsule (32 + 2) and 12: 257; the panel is 60 wider.
    EXPECT_EQ(v.fullPillWidth(), 257);
    EXPECT_EQ(v.size(), (desk::Size{317, 224}));
    EXPECT_EQ(v.bubbleRect(), (desk::Rect{89, 84, 140, 140}));
    v.setRecording(wall - 65);
    EXPECT_EQ(v.capsule().label, "1:05");
    EXPECT_EQ(v.size().width, 12 + 6 * 34 + 7 + (28 + 50 + 2) + 60);
    v.setPaused(true);
    EXPECT_EQ(v.pauseButton()->help, "Resume");
    EXPECT_EQ(v.previewOpacity(), 0.5);
    wall += 10;
    clock->advance(1);
    EXPECT_EQ(v.capsule().label, "1:05");  // stands still while paused
    v.setPaused(false);
    clock->advance(0.5);
    EXPECT_EQ(v.capsule().label, "1:15");
}

TEST_F(BubbleViewTest, NarrowBubblesCollapseThePillUntilHovered) {
    struct Case {
        double width;
        bool hovered;
        double expansion;
    } cases[] = {{200, false, 0}, {200, true, 1}, {500, false, 1}};
    for (const auto& c : cases) {
        BubbleView v(c.width, BubbleShape::square, BubbleMode::recording, false, false, testEnvironment(clock, &wall));
        v.setRecording(wall - 5);
        if (c.hovered) v.setPillHovered(true);
        clock->advance(1);
        EXPECT_EQ(v.pill().expansion, c.expansion) << c.width;
    }
}

TEST_F(BubbleViewTest, PointerShowsAndHidesThePill) {
    desk::Panel panel("test", {100, 100, 400, 400});
    BubbleView v(300, BubbleShape::square, BubbleMode::recording, false, false, testEnvironment(clock, &wall));
    v.setWindow(&panel);
    const auto b = v.bubbleRect();
    v.mouseMoved({b.midX(), b.midY()});
    clock->advance(0.3);
    EXPECT_TRUE(v.pillShown());
    EXPECT_EQ(v.pill().alpha, 1);
    v.mouseMoved({v.pill().frame.midX(), b.minY() - 2});  // down towards the pill: it stays
    EXPECT_TRUE(v.pillShown());
    v.mouseMoved({1, b.minY() - 2});  // sideways out of the column
    EXPECT_FALSE(v.pillShown());
    clock->advance(0.2);
    EXPECT_EQ(v.pill().alpha, 0);
    EXPECT_EQ(v.hitTest({1, 1}), BubbleView::Hit::none);
}

TEST_F(BubbleViewTest, ResizeAndMoveAreClamped) {
    desk::Panel panel("test", {100, 100, 400, 400});
    BubbleView v(200, BubbleShape::square, BubbleMode::recording, false, false, testEnvironment(clock, &wall));
    v.setWindow(&panel);
    std::vector<double> reported;
    v.onGeometryChange = [&](double w, BubbleShape) { reported.push_back(w); };
    auto b = v.bubbleRect();
    v.mouseDown({b.maxX() - 5, b.minY() + 5}, {500, 500});
    v.mouseDragged({1500, 500});
    EXPECT_EQ(v.bubbleWidth(), 500);
    v.mouseDragged({0, 900});
    EXPECT_EQ(v.bubbleWidth(), 140);
    v.mouseUp();
    EXPECT_EQ(reported, std::vector<double>{140});

    b = v.bubbleRect();
    v.mouseDown({b.midX(), b.midY()}, {500, 500});
    v.mouseDragged({-5000, -5000});
    EXPECT_EQ(panel.origin(), (desk::Point{60 - panel.frame().width, 60 - panel.frame().height}));
    v.mouseDragged({9000, 9000});
    EXPECT_EQ(panel.origin(), (desk::Point{1440 - 60, 875 - 60}));
    v.mouseUp();
    EXPECT_EQ(reported.size(), 2u);
}

TEST_F(BubbleViewTest, SwitchingShapeAnimatesFromTheCurrentSize) {
    desk::Panel panel("test", {100, 100, 400, 400});
    BubbleView v(200, BubbleShape::square, BubbleMode::recording, false, false, testEnvironment(clock, &wall));
    v.setWindow(&panel);
    v.switchShape();
    EXPECT_EQ(v.shapeButton()->help, "Switch to landscape");
    clock->advance(0.1);
    const double midway = v.displayHeight();
    EXPECT_GT(midway, 200);
    EXPECT_LT(midway, 316);
    v.switchShape();  // to landscape, from the height reached so far
    clock->advance(1.0 / 120);
    EXPECT_GT(v.displayHeight(), 113);
    clock->advance(0.3);
    EXPECT_EQ(v.displayHeight(), 113);
    EXPECT_EQ(panel.frame().height, 113 + 84);
}

class ZovBubbleTest : public BubbleViewTest {
protected:
    void SetUp() override {
        BubbleViewTest::SetUp();
        home = std::filesystem::temp_directory_path() / ("zov-bubble-" + std::to_string(::getpid()));
        setenv("HOME", home.c_str(), 1);
        std::filesystem::remove_all(home);
        CameraBubble::shared().environment = testEnvironment(clock, &wall);
        setAnswerSink([this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(json::parse(line));
        });
    }
    void TearDown() override {
        ZovBubble::hide();
        setAnswerSink({});
        std::filesystem::remove_all(home);
        BubbleViewTest::TearDown();
    }
    std::vector<json> events() {
        drainAnswers(std::chrono::seconds(5));
        std::lock_guard lock(mutex);
        auto out = lines;
        lines.clear();
        return out;
    }
    std::filesystem::path home;
    std::mutex mutex;
    std::vector<json> lines;
};

TEST_F(ZovBubbleTest, GeometryReportAndPauseEvent) {
    ZovBubble::show(wall * 1000, 200, CameraBubble::Shape::square);
    auto* panel = CameraBubble::shared().panel();
    ASSERT_TRUE(panel);
    panel->setFrame({100, 50, 365, 400});
    events();
    ZovBubble::report();
    auto e = events();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0], (json{{"event", "bubble"}, {"action", "geometry"}, {"x", 130.0}, {"y", 450.0}, {"w", 305.0},
                          {"h", 316.0}, {"screenW", 1440.0}, {"screenH", 900.0}}));
    auto* view = CameraBubble::shared().view();
    view->pauseButton()->action();
    EXPECT_EQ(events(), std::vector<json>{(json{{"event", "bubble"}, {"action", "pause"}})});
    EXPECT_FALSE(view->paused());
    // Switching the shape stores the three defaults and reports once; frost writes nothing.
    view->switchShape();
    EXPECT_EQ(events().size(), 1u);
    view->toggleFrost();
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(FrostOverlay::shared().isActive());
    ZovBubble::hide();
    EXPECT_FALSE(FrostOverlay::shared().isActive());
    EXPECT_FALSE(CameraBubble::shared().windowNumber());
}

TEST_F(ZovBubbleTest, PillHoverAndClicksComeFromThePanelsPointer) {
    ZovBubble::show(wall * 1000, 200, CameraBubble::Shape::square);
    auto* panel = CameraBubble::shared().panel();
    auto* view = CameraBubble::shared().view();
    ASSERT_TRUE(panel && view);
    events();
    // View points to the screen points the panel delivers.
    auto at = [&](desk::Point p) { return desk::Point{panel->frame().x + p.x, panel->frame().y + p.y}; };
    auto itemCentre = [&](const desk::Rect& f) {
        return desk::Point{view->pill().frame.x + f.midX(), view->pill().frame.y + f.midY()};
    };
    const auto b = view->bubbleRect();
    panel->deliverMouse(desk::PanelMouse::entered, at({b.midX(), b.midY()}));
    clock->advance(0.3);
    ASSERT_TRUE(view->pillShown());
    EXPECT_EQ(view->pill().expansion, 0);  // 200 points: only the capsule
    EXPECT_FALSE(view->pill().isHovered);

    // Resting on the capsule expands the pill and lights the capsule.
    panel->deliverMouse(desk::PanelMouse::moved, at(itemCentre(view->capsule().frame)));
    EXPECT_TRUE(view->pill().isHovered);
    EXPECT_TRUE(view->capsule().hovering);
    EXPECT_EQ(view->capsule().background(), BubblePalette::redHover());
    clock->advance(0.3);
    EXPECT_EQ(view->pill().expansion, 1);

    // Over the pause button: its hover colours, the capsule's gone.
    const desk::Point pause = itemCentre(view->pauseButton()->frame);
    panel->deliverMouse(desk::PanelMouse::moved, at(pause));
    EXPECT_TRUE(view->pauseButton()->hovering);
    EXPECT_FALSE(view->capsule().hovering);
    EXPECT_EQ(view->pauseButton()->background(), view->pauseButton()->palette.hoverBackground);

    // A press does nothing; the release acts only inside the button.
    const desk::Point origin = panel->origin();
    panel->deliverMouse(desk::PanelMouse::down, at(pause));
    EXPECT_TRUE(events().empty());
    panel->deliverMouse(desk::PanelMouse::dragged, at({pause.x + 200, pause.y}));
    EXPECT_EQ(panel->origin(), origin);  // a press on the pill never drags the panel
    panel->deliverMouse(desk::PanelMouse::up, at({pause.x + 200, pause.y}));
    EXPECT_TRUE(events().empty());
    panel->deliverMouse(desk::PanelMouse::down, at(pause));
    panel->deliverMouse(desk::PanelMouse::up, at(pause));
    EXPECT_EQ(events(), std::vector<json>{(json{{"event", "bubble"}, {"action", "pause"}})});

    // Leaving the panel: no hover, the pill collapses.
    panel->deliverMouse(desk::PanelMouse::exited, at({-10, -10}));
    EXPECT_FALSE(view->pill().isHovered);
    EXPECT_FALSE(view->pauseButton()->hovering);
    clock->advance(0.5);
    EXPECT_EQ(view->pill().expansion, 0);
}

}  // namespace
}  // namespace zov::computer
