// The overlay capsule: waveform layout, the components' animation curves, and
// the capsule drawn into its panel by the controller, read back as pixels and
// pressed through the panel's pointer events.
#include "computer/overlay/overlay_controller.hpp"
#include "computer/overlay/overlay_view.hpp"
#include "tests/computer/overlay/scene.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace zov::computer;
using zov::computer::overlay_test::scene;
using zov::platform::desktop::PanelMouse;
using zov::platform::desktop::Point;
using zov::platform::graphics::Image;
using Bar = Waveform::Bar;

TEST(Waveform, LaysOutTheNewestLevelsCentred) {
    std::vector<double> thirty;
    for (int i = 0; i < 30; ++i) thirty.push_back(i / 30.0);
    struct Case {
        const char* name;
        std::vector<double> levels;
        double width, pulse;
        std::size_t count;
        double firstX, firstHeight, lastHeight;
    } cases[] = {
        {"placeholder low", {}, 104, 0, 12, 29, 24 * 0.28, 24 * 0.28},
        {"placeholder high", {}, 104, 1, 12, 29, 24 * 0.72, 24 * 0.72},
        {"placeholder, few fit", {}, 20, 0, 5, 1, 24 * 0.28, 24 * 0.28},
        {"fewer than fit", {0, 1, 2}, 104, 0, 3, 47, 3, 48},
        {"more than fit", thirty, 104, 0, 26, 1, 24 * 4 / 30.0, 24 * 29 / 30.0},
        {"narrower than a bar", {0.5, 0.25}, 1, 0, 1, -0.5, 6, 6},
        {"not a number", {std::nan("")}, 104, 0, 1, 51, 3, 3},
    };
    for (const auto& c : cases) {
        auto bars = Waveform::layout(c.levels, c.width, 24, 2, 2, c.pulse);
        ASSERT_EQ(bars.size(), c.count) << c.name;
        EXPECT_DOUBLE_EQ(bars.front().x, c.firstX) << c.name;
        EXPECT_NEAR(bars.front().height, c.firstHeight, 1e-9) << c.name;
        EXPECT_NEAR(bars.back().height, c.lastHeight, 1e-9) << c.name;
        for (std::size_t i = 0; i < bars.size(); ++i) {
            EXPECT_DOUBLE_EQ(bars[i].x, c.firstX + 4.0 * i) << c.name;
            EXPECT_DOUBLE_EQ(bars[i].y + bars[i].height / 2, 12) << c.name;  // centred vertically
        }
    }
}

TEST(OverlayAnimations, FollowTheirCurvesFromComingOnScreen) {
    Waveform wave(2, 2);
    ShimmerText label("Tidying\u2026");
    SweepingBrush brush;
    wave.appear(10);
    label.appear(10);
    brush.appear(10);
    auto placeholder = [&](double t) { return wave.bars(104, 24, 10 + t).front().height; };
    struct Case {
        double t, pulseHeight, shimmer, swing;
    } cases[] = {
        {0, 6.72, 0, -16},             // waits 30 ms
        {0.029, 6.72, 0, -16},         //
        {0.03 + 0.35, 12, 0.35 / 1.8, 0 /* not at mid */},
        {0.03 + 0.7, 17.28, 0.7 / 1.8, 0},
        {0.03 + 0.95, 0, 0.95 / 1.8, 16},
        {0.03 + 1.4, 6.72, 1.4 / 1.8, 0},
        {0.03 + 1.8 + 0.45, 0, 0.25, 0},  // the band starts again from the left
        {0.03 + 1.9, 0, 0.1 / 1.8, -16},
    };
    for (const auto& c : cases) {
        if (c.pulseHeight > 0) {
            EXPECT_NEAR(placeholder(c.t), c.pulseHeight, 1e-6) << c.t;
        }
        EXPECT_NEAR(label.phase(10 + c.t), c.shimmer, 1e-9) << c.t;
        if (c.swing != 0) {
            EXPECT_NEAR(brush.swing(10 + c.t), c.swing, 1e-6) << c.t;
        }
    }
    // Ease-in-out: slow at the ends, half way at half time.
    EXPECT_NEAR(brush.swing(10 + 0.03 + 0.475), 0, 1e-6);
    EXPECT_LT(brush.swing(10 + 0.03 + 0.1), -16 + 32 * 0.1);

    // New levels: each bar moves linearly from its height then over 0.08 s.
    wave.setLevels({0.5, 0.5}, 104, 24, 20);
    wave.setLevels({1, 0.25}, 104, 24, 21);
    EXPECT_NEAR(wave.bars(104, 24, 21.04)[0].height, 18, 1e-9);
    EXPECT_NEAR(wave.bars(104, 24, 21.04)[1].height, 9, 1e-9);
    EXPECT_NEAR(wave.bars(104, 24, 21.08)[0].height, 24, 1e-9);
}

namespace {

int luma(std::array<std::uint8_t, 4> p) { return (p[0] + p[1] + p[2]) / 3; }

class Capsule : public ::testing::Test {
protected:
    void SetUp() override {
        MainClock::setShared(clock);
        DictationOverlayController::caretProvider = nullptr;
        desktop = scene("hello", 5);
        controller->onCancel = [this] { ++cancels; };
        controller->onFinish = [this] { ++finishes; };
        controller->onRecord = [this] { ++records; };
    }
    void TearDown() override {
        controller.reset();
        MainClock::setShared(nullptr);
    }
    // The capsule panel on screen showing `phase`.
    const DictationOverlayView& open(DictationPhase phase) {
        controller->show(DictationPhase::tidying);
        controller->setPhase(phase);
        return *controller->capsuleView();
    }
    Image picture() { return controller->capsulePanel()->render(2); }
    std::array<std::uint8_t, 4> at(const Image& img, Point p) {
        return img.pixel(static_cast<int>(p.x * 2), static_cast<int>(p.y * 2));
    }
    // A pointer event at panel points (y downward).
    void mouse(PanelMouse kind, Point local) {
        auto* panel = controller->capsulePanel();
        const auto f = panel->frame();
        panel->deliverMouse(kind, {f.x + local.x, f.maxY() - local.y});
    }
    void click(Point local) {
        mouse(PanelMouse::down, local);
        mouse(PanelMouse::up, local);
    }
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<zov::platform::desktop::ScenarioDesktop> desktop;
    std::shared_ptr<DictationOverlayController> controller = DictationOverlayController::create();
    int cancels = 0, finishes = 0, records = 0;
};

}  // namespace

TEST_F(Capsule, KeepsItsHeightAndFollowsItsContentInEachPhase) {
    const double record = 3 + 11 + 9 + 6 + zov::platform::graphics::textWidth("Record", "", 13,
                                                                             zov::platform::graphics::Weight::medium) +
                          11 + 3;
    const DictationOverlayView& view = open(DictationPhase::tidying);
    const double tidying = 54 + view.shimmer().size().width;
    struct Case {
        DictationPhase phase;
        double width;
    } cases[] = {{DictationPhase::listening, 188}, {DictationPhase::tidying, tidying}, {DictationPhase::ready, record}};
    for (const auto& c : cases) {
        controller->setPhase(c.phase);
        const auto r = view.capsuleRect();
        EXPECT_NEAR(r.width, c.width, 1e-9);
        EXPECT_DOUBLE_EQ(r.height, 40);
        EXPECT_DOUBLE_EQ(r.x + r.width / 2, 186);  // centred
        EXPECT_DOUBLE_EQ(r.y + r.height, 142 - 36);
    }
    // The panel sits 12 points above the bottom of the usable area, centred.
    EXPECT_EQ(controller->capsulePanel()->origin(), (Point{500 - 186, 12}));
}

TEST_F(Capsule, DrawsTheListeningRowOnATranslucentWhiteCapsule) {
    const DictationOverlayView& view = open(DictationPhase::listening);
    controller->update({0, 1});
    clock->advance(0.1);
    Image img = picture();
    const auto cap = view.capsuleRect();
    // Fill: near-opaque white between the cancel button and the waveform.
    auto fill = at(img, {cap.x + 36, cap.y + 20});
    EXPECT_GT(luma(fill), 245);
    EXPECT_GT(fill[3], 240);
    // The two bars, newest right: a full-height one and a 3-point one, black at 0.8.
    const Point w = view.waveformOrigin();
    EXPECT_LT(luma(at(img, {w.x + 54, w.y + 2})), 80);
    EXPECT_GT(luma(at(img, {w.x + 50, w.y + 2})), 245);
    EXPECT_LT(luma(at(img, {w.x + 50, w.y + 12})), 80);
    // The cross glyph in grey at the cancel button's centre; off the glyph, white.
    const Point c = view.cancelOrigin();
    const int glyph = luma(at(img, {c.x + 14, c.y + 14}));
    EXPECT_LT(glyph, 190);
    EXPECT_GT(glyph, 100);
    EXPECT_GT(luma(at(img, {c.x + 14, c.y + 24})), 245);
    // The paintbrush glyph darkens part of the finish button.
    const Point f = view.finishOrigin();
    int darkest = 255;
    for (int y = 4; y < 24; ++y)
        for (int x = 4; x < 24; ++x) darkest = std::min(darkest, luma(at(img, {f.x + x, f.y + y})));
    EXPECT_LT(darkest, 190);
    // A soft black shadow below the capsule; the panel's corners stay clear.
    auto shade = at(img, {186, cap.maxY() + 8});
    EXPECT_GT(shade[3], 10);
    EXPECT_LT(luma(shade), 10);
    EXPECT_EQ(at(img, {2, 2})[3], 0);
}

TEST_F(Capsule, ShimmerBandSweepsAcrossTheLabel) {
    const DictationOverlayView& view = open(DictationPhase::tidying);
    const Point s = view.shimmerOrigin();
    const auto size = view.shimmer().size();
    // Mean ink tone of the glyph columns between two fractions of the label.
    auto ink = [&](const Image& img, double from, double to) {
        double sum = 0;
        int n = 0;
        for (int x = static_cast<int>((s.x + from * size.width) * 2); x < (s.x + to * size.width) * 2; ++x) {
            int darkest = 255;
            for (int y = static_cast<int>(s.y * 2); y < (s.y + size.height) * 2; ++y)
                darkest = std::min(darkest, luma(img.pixel(x, y)));
            if (darkest < 230) sum += darkest, ++n;
        }
        return n ? sum / n : 0.0;
    };
    // Just started: the band is at the left edge. Half a sweep later: the middle.
    clock->advance(0.031);
    Image start = picture();
    EXPECT_GT(ink(start, 0, 0.2), ink(start, 0.4, 0.6) + 15);
    clock->advance(0.9);
    Image middle = picture();
    EXPECT_GT(ink(middle, 0.4, 0.6), ink(middle, 0, 0.2) + 15);
    // Levels arriving while tidying change nothing on screen.
    controller->update({1, 1, 1});
    Image after = picture();
    ASSERT_EQ(after.width(), middle.width());
    bool same = true;
    for (int y = 0; y < after.height(); ++y)
        for (int x = 0; x < after.width(); ++x) same = same && after.pixel(x, y) == middle.pixel(x, y);
    EXPECT_TRUE(same);
}

TEST_F(Capsule, ButtonsAnswerClicksInsideTheirCircleAndDarkenUnderThePointer) {
    const DictationOverlayView& view = open(DictationPhase::listening);
    const Point c = view.cancelOrigin(), f = view.finishOrigin();
    struct Case {
        const char* name;
        Point at;
        int cancels, finishes;
    } cases[] = {
        {"inside the circle beside the glyph", {c.x + 14, c.y + 25}, 1, 0},
        {"transparent corner outside the circle", {c.x + 1, c.y + 1}, 0, 0},
        {"finish button", {f.x + 14, f.y + 14}, 0, 1},
        {"capsule fill between buttons", {c.x + 31, c.y + 14}, 0, 0},
    };
    for (const auto& k : cases) {
        cancels = finishes = 0;
        click(k.at);
        EXPECT_EQ(cancels, k.cancels) << k.name;
        EXPECT_EQ(finishes, k.finishes) << k.name;
    }

    // Hovering darkens the circle; repeated clicks each call the current action.
    const Point beside{c.x + 14, c.y + 25};
    const int plain = luma(at(picture(), beside));
    mouse(PanelMouse::entered, beside);
    ASSERT_TRUE(view.cancelButton()->hovering);
    EXPECT_LT(luma(at(picture(), beside)), plain - 8);
    int replaced = 0;
    controller->onCancel = [&] { ++replaced; };
    click(beside);
    click(beside);
    EXPECT_EQ(replaced, 2);
    EXPECT_TRUE(view.cancelButton()->hovering);
    // A press that leaves the button before it is released is no click.
    mouse(PanelMouse::down, beside);
    mouse(PanelMouse::up, {c.x + 60, c.y + 14});
    EXPECT_EQ(replaced, 2);

    // Switching phase and back makes the row anew: no hover look.
    mouse(PanelMouse::moved, beside);
    controller->setPhase(DictationPhase::tidying);
    controller->setPhase(DictationPhase::listening);
    EXPECT_FALSE(view.cancelButton()->hovering);
    mouse(PanelMouse::moved, beside);
    mouse(PanelMouse::exited, beside);
    EXPECT_FALSE(view.cancelButton()->hovering);
}

TEST_F(Capsule, ReadyShowsARecordButton) {
    const DictationOverlayView& view = open(DictationPhase::ready);
    const Point r = view.recordOrigin();
    auto dot = at(picture(), {r.x + 11 + 4.5, r.y + 17});
    EXPECT_GT(dot[0], 200);
    EXPECT_LT(dot[1], 120);
    EXPECT_FALSE(view.cancelButton());
    click({r.x + 40, r.y + 17});
    click({r.x + 0.5, r.y + 0.5});  // outside the capsule's rounded end
    EXPECT_EQ(records, 1);
    EXPECT_EQ(cancels + finishes, 0);
}
