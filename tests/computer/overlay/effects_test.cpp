// Highlights, particles, bouncing letters and exit ghosts on a virtual clock.
#include "computer/overlay/effects.hpp"
#include "computer/overlay/main_clock.hpp"
#include "computer/overlay/overlay_controller.hpp"
#include "platform/coreml/capabilities.hpp"
#include "tests/computer/overlay/scene.hpp"

#include <gtest/gtest.h>

using namespace zov::computer;
using zov::computer::overlay_test::scene;
using Rect = zov::platform::desktop::Rect;

namespace {
class Effects : public ::testing::Test {
protected:
    void SetUp() override {
        MainClock::setShared(clock);
        DictationHighlight::panels.clear();
        WordBounce::panels.clear();
        WordExit::ghosts.clear();
    }
    void TearDown() override { MainClock::setShared(nullptr); }
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

CaretTextStyle style() {
    CaretTextStyle s;
    s.font = {"DejaVu Sans", 16, zov::platform::graphics::Weight::regular};
    s.color = {0, 0, 0, 1};
    s.background = {1, 1, 1, 1};
    return s;
}
}  // namespace

TEST_F(Effects, HighlightsFadeInTheirOwnPanels) {
    DictationHighlight::flash({100, 100, 50, 16});
    DictationHighlight::flash({100, 100, 50, 16});
    ASSERT_EQ(DictationHighlight::panels.size(), 2u);
    auto p = DictationHighlight::panels[0];
    EXPECT_EQ(p->frame(), (Rect{97, 98, 56, 20}));
    EXPECT_TRUE(p->ignoresMouseEvents);
    EXPECT_FALSE(p->canBecomeKey());
    EXPECT_EQ(p->currentAlpha(), 1);
    clock->advance(0.12 + 0.175);
    EXPECT_GT(p->currentAlpha(), 0);
    EXPECT_LT(p->currentAlpha(), 1);
    auto img = p->render();
    EXPECT_NEAR(img.pixel(50, 20)[2], 240, 2);
    clock->advance(0.2);
    EXPECT_TRUE(DictationHighlight::panels.empty());
    EXPECT_FALSE(p->isVisible());

    // A pulse: two blinks, the second 0.11 s after the first, each in its own panel.
    DictationHighlight::pulse({10, 10, 20, 16});
    EXPECT_EQ(DictationHighlight::panels.size(), 1u);
    clock->advance(0.11);
    EXPECT_EQ(DictationHighlight::panels.size(), 1u);  // the first has ended as the second starts
    EXPECT_NE(DictationHighlight::panels[0].get(), p.get());
    clock->advance(0.12);
    EXPECT_TRUE(DictationHighlight::panels.empty());
}

TEST_F(Effects, SwooshLeavesThePillAsParticles) {
    DictationOverlayController::pillFrame = {};
    DictationHighlight::swoosh({200, 200, 40, 16});
    EXPECT_TRUE(DictationHighlight::panels.empty());
    DictationOverlayController::pillFrame = {100, 100, 6, 17.5};  // too small to start from
    DictationHighlight::swoosh({200, 200, 40, 16});
    EXPECT_TRUE(DictationHighlight::panels.empty());

    scene("hello", 5);
    auto controller = DictationOverlayController::create();
    controller->show();
    clock->turn();
    ASSERT_TRUE(controller->caretModel().shown);
    DictationHighlight::swoosh({200, 200, 40, 16});
    EXPECT_FALSE(controller->caretModel().shown);
    ASSERT_EQ(DictationHighlight::panels.size(), 1u);
    auto p = DictationHighlight::panels[0];
    clock->advance(0.2);
    auto img = p->render();
    int lit = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) lit += img.pixel(x, y)[3] > 0 ? 1 : 0;
    EXPECT_GT(lit, 20);
    clock->advance(0.34);
    EXPECT_TRUE(DictationHighlight::panels.empty());
    controller->hide();
}

TEST_F(Effects, LettersBounceIntoPlace) {
    const auto& f = WordBounce::frames();
    EXPECT_DOUBLE_EQ(f[0].rise, 11);
    EXPECT_DOUBLE_EQ(f[0].wobble, 0);
    EXPECT_DOUBLE_EQ(f[0].scale, 0.5);
    EXPECT_NEAR(f[22].scale, 1, 0.01);
    EXPECT_NEAR(f[22].rise, 0, 0.5);

    EXPECT_FALSE(WordBounce::play("", {100, 100, 1, 18}, style(), 0.03));
    EXPECT_FALSE(WordBounce::play("word", {100, 100, 1, 4}, style(), 0.03));
    auto panel = WordBounce::play("Hi yo", {100, 100, 1, 18}, style(), 0.03);
    ASSERT_TRUE(panel);
    const double w = zov::platform::graphics::textWidth("Hi yo", "DejaVu Sans", 16);
    EXPECT_EQ(panel->frame(), (Rect{98, 94, w + 8, 40}));
    // The cover shows at once and the letters come one by one: more ink once all have landed.
    auto inkOf = [](const zov::platform::graphics::Image& img) {
        int ink = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) ink += img.pixel(x, y)[0] < 128 && img.pixel(x, y)[3] > 0;
        return ink;
    };
    const int early = inkOf(panel->render());
    clock->advance(0.7);
    EXPECT_GT(inkOf(panel->render()), early + 30);
    // Gone after interval x 5 + 0.58 s.
    clock->advance(0.15 + 0.58 - 0.7 - 0.01);
    EXPECT_EQ(WordBounce::panels.size(), 1u);
    clock->advance(0.02);
    EXPECT_TRUE(WordBounce::panels.empty());

    auto spaces = WordBounce::play("  ", {100, 100, 1, 18}, style(), 0.03);
    ASSERT_TRUE(spaces);
    WordBounce::cancel(spaces);
    EXPECT_TRUE(WordBounce::panels.empty());
    WordBounce::cancel(spaces);
}

TEST_F(Effects, RemovedWordsLeaveAsGhosts) {
    auto d = scene("keep these words", 16);
    zov::platform::graphics::Image page(1000, 800);
    d->setScreenImage(page);
    std::optional<bool> launched;
    WordExit::play("these words", [&](bool ok) { launched = ok; });
    EXPECT_FALSE(launched);  // waits 0.17 s after the pulse
    EXPECT_EQ(DictationHighlight::panels.size(), 1u);
    clock->advance(0.17);
    ASSERT_EQ(launched, true);
    ASSERT_EQ(WordExit::ghosts.size(), 2u);
    EXPECT_EQ(WordExit::ghosts[0]->frame(), (Rect{143, 729, 42, 18}));
    clock->advance(0.03 + 0.05 + 0.32 + 0.01);
    EXPECT_TRUE(WordExit::ghosts.empty());

    // Too old a system, words not on screen, a failing capture: false, no ghost.
    {
        zov::platform::coreml::ScopedCapabilities old(zov::platform::coreml::OperatingSystemVersion{15, 1, 0},
                                                     std::nullopt);
        launched.reset();
        WordExit::play("words", [&](bool ok) { launched = ok; });
        EXPECT_EQ(launched, false);
    }
    launched.reset();
    WordExit::play("averyveryverylongwordindeed", [&](bool ok) { launched = ok; });
    EXPECT_EQ(launched, false);
    d->setScreenImage(std::nullopt);
    launched.reset();
    WordExit::play("words", [&](bool ok) { launched = ok; });
    clock->advance(0.2);
    EXPECT_EQ(launched, false);
    EXPECT_TRUE(WordExit::ghosts.empty());
}
