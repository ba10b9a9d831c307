// Sand, page tone, clicks and hot keys.
#include "computer/overlay/caret_pill.hpp"
#include "computer/overlay/feedback.hpp"
#include "computer/overlay/hot_key.hpp"
#include "computer/overlay/main_clock.hpp"
#include "computer/overlay/page_tone.hpp"
#include "computer/overlay/sand_field.hpp"
#include "platform/audio_output/audio_output.hpp"
#include "platform/coreml/capabilities.hpp"
#include "platform/desktop/panel.hpp"
#include "tests/computer/overlay/scene.hpp"
#include "tests/computer/support.hpp"
#include "tests/platform/audio_devices/peers.hpp"

#include <gtest/gtest.h>

using namespace zov::computer;
using zov::computer::overlay_test::scene;
using zov::platform::graphics::Canvas;
using zov::platform::graphics::Color;
using zov::platform::graphics::Image;
using Rect = zov::platform::desktop::Rect;
namespace peers = zov::testpeers;

TEST(SandField, SizesBackgroundsAndShapes) {
    const std::array<double, 4> flat = {0, 0, 0, 0};
    auto tiny = SandField::render(0, 0, 0, true, 0, false, flat, 0);
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->width, 2);
    EXPECT_EQ(tiny->bytes.size(), 16u);
    EXPECT_EQ(SandField::render(-5, 1e300, 0, true, 0, false, flat, 0)->width, 2);

    // The closed dot: only the blob, round and centred; corners show the background.
    for (bool light : {true, false}) {
        auto dot = SandField::render(12, 12, 0, light, 0, false, flat, 0);
        ASSERT_EQ(dot->width, 24);
        const std::uint8_t* corner = dot->bytes.data();
        EXPECT_EQ(corner[0], light ? 17 : 255);
        EXPECT_EQ(corner[1], light ? 18 : 255);
        EXPECT_EQ(corner[2], light ? 20 : 255);
        EXPECT_EQ(corner[3], 255);
    }
    auto dot = SandField::render(12, 12, 0, false, 0, false, flat, 0);
    auto at = [&](const SandField::Bitmap& b, int i, int j) { return b.bytes.data() + 4 * (i + b.width * j); };
    int lit = 0;
    for (int j = 8; j < 16; ++j)
        for (int i = 8; i < 16; ++i) lit += at(*dot, i, j)[0] == 122 ? 1 : 0;
    EXPECT_GT(lit, 40);  // the blob's core is solid ink

    // Open with flat mounds: a 10 % bed at the bottom, nothing lit near the top.
    auto bed = SandField::render(43, 17.5, 1, false, 0, false, flat, 0);
    ASSERT_EQ(bed->width, 86);
    ASSERT_EQ(bed->height, 35);
    for (int i = 0; i < 86; ++i) EXPECT_EQ(at(*bed, i, 0)[0], 255);
    // Command mode switches the ink to violet.
    auto violet = SandField::render(12, 12, 0, false, 0, true, flat, 0);
    EXPECT_EQ(at(*violet, 12, 12)[0], 180);
    EXPECT_EQ(at(*violet, 12, 12)[2], 248);
    // A raised mound fills its column higher than a flat one.
    auto raised = SandField::render(43, 17.5, 1, false, 0, false, {1, 0, 0, 0}, 0);
    auto inkIn = [&](const SandField::Bitmap& b, int i) {
        int n = 0;
        for (int j = 0; j < b.height; ++j) n += at(b, i, j)[0] < 200 ? 1 : 0;
        return n;
    };
    EXPECT_GT(inkIn(*raised, 34), inkIn(*bed, 34) + 8);
}

TEST(CaretPill, StepFollowsLevelsBandsAndTidying) {
    CaretPillModel m;
    m.levels = {0.2, 0.5};
    m.step(0);
    // Targets 0.85, 0.272, 0.4675, 0.153: first spring step is 0.8 x 0.16 x target.
    const double want[4] = {0.85, 0.34 * 0.8, 0.85 * 0.55, 0.34 * 0.45};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(m.mound[i], 0.8 * 0.16 * want[i], 1e-12);

    CaretPillModel b;
    b.levels = {1};
    b.bandDB = {-40, -40, -40};
    b.bandFloor = {-60, -60, -60, -60};
    b.bandPeak = {-40, -40, -40, -40};
    b.step(0);
    EXPECT_DOUBLE_EQ(b.bandFloor[0], -59.98);
    EXPECT_DOUBLE_EQ(b.bandPeak[0], -40.03);
    EXPECT_DOUBLE_EQ(b.bandFloor[3], -60);  // a missing band keeps its trackers
    EXPECT_EQ(b.mound[3], 0);
    EXPECT_NEAR(b.mound[0], 0.8 * 0.16 * (13.98 / 19.95), 1e-9);

    CaretPillModel t;
    t.phase = DictationPhase::tidying;
    t.step(10);
    t.step(10.29);
    EXPECT_EQ(t.think, 0);
    for (int i = 0; i < 200; ++i) t.step(11 + i * 0.01);
    EXPECT_GT(t.think, 0.99);
    for (auto v : t.mound) EXPECT_NEAR(v, 0.1, 0.01);
    t.phase = DictationPhase::listening;
    t.step(20);
    EXPECT_FALSE(t.thinkStart);
    EXPECT_LT(t.think, 0.9);

    CaretPillModel hard;
    for (int i = 0; i < 50; ++i) {
        hard.levels = {i % 2 ? 1.0 : 0.0};
        hard.step(i);
        for (auto v : hard.mound) EXPECT_TRUE(v >= 0 && v <= 1.15);
    }
}

TEST(PageTone, LightDarkAndTheCommonColourRightOfTheCaret) {
    auto d = scene("ab", 2);
    auto grey = [](int g) {
        Image img(1000, 800);
        Canvas c(img);
        c.setColor(Color::bytes(g, g, g));
        cairo_paint(c.cr());
        return img;
    };
    const Rect caret{120, 730, 1, 16};
    d->setScreenImage(grey(128));
    EXPECT_EQ(PageTone::isLightNow(caret), true);
    d->setScreenImage(grey(127));
    EXPECT_EQ(PageTone::isLightNow(caret), false);
    d->setScreenImage(std::nullopt);
    EXPECT_EQ(PageTone::isLightNow(caret), std::nullopt);

    // The strip 16 points right of the caret: 70 % white, 30 % black.
    Image strip(1000, 800);
    {
        Canvas c(strip);
        c.setColor({1, 1, 1, 1});
        cairo_paint(c.cr());
        c.setColor({0, 0, 0, 1});
        cairo_rectangle(c.cr(), 137 + 28, 0, 12, 800);
        cairo_fill(c.cr());
    }
    d->setScreenImage(strip);
    EXPECT_EQ(PageTone::color(caret), Color::bytes(255, 255, 255));
    {
        zov::platform::coreml::ScopedCapabilities old(zov::platform::coreml::OperatingSystemVersion{13, 0, 0},
                                                     std::nullopt);
        EXPECT_FALSE(PageTone::color(caret));
        std::optional<std::optional<bool>> answer;
        PageTone::isLight(caret, [&](std::optional<bool> a) { answer = a; });
        ASSERT_TRUE(answer);  // at once, before returning
        EXPECT_FALSE(*answer);
    }
    // The style at the caret: its font, colour and that background.
    auto style = CaretLocator::textStyle();
    ASSERT_TRUE(style);
    EXPECT_EQ(style->font.name, "DejaVu Sans");
    EXPECT_EQ(style->font.size, 15);
    EXPECT_EQ(style->color, (Color{0.2, 0.4, 0.6, 1}));
    EXPECT_EQ(style->background, Color::bytes(255, 255, 255));
}

TEST(PageTone, StyleFallbacks) {
    struct Case {
        nlohmann::json attributes;
        std::optional<std::string> font;
        std::optional<Color> color;
    } cases[] = {
        {{{"AXFont", {{"AXFontName", "Not Installed Sans"}, {"AXFontSize", 12}}}}, "DejaVu Sans", Color{0, 0, 0, 0.85}},
        {{{"AXFont", {{"AXFontName", "DejaVu Serif"}}}}, std::nullopt, std::nullopt},
        {{{"AXFont", "DejaVu Serif"}}, std::nullopt, std::nullopt},
        {{{"AXFont", {{"AXFontName", "DejaVu Serif"}, {"AXFontSize", 11}}}, {"AXForegroundColor", "red"}},
         "DejaVu Serif", Color{0, 0, 0, 0.85}},
    };
    for (auto& c : cases) {
        Image white(1000, 800);
        {
            Canvas cv(white);
            cv.setColor({1, 1, 1, 1});
            cairo_paint(cv.cr());
        }
        auto docWith = nlohmann::json::parse(R"({
            "frontmost": 7, "screens": [{"frame": [0, 0, 1000, 800]}],
            "apps": [{"pid": 7, "focused": "f", "windows": [{"id": "w", "children": [
              {"id": "f", "role": "AXTextField", "value": "ab", "frame": [100, 50, 300, 24]}]}]}]})");
        docWith["apps"][0]["windows"][0]["children"][0]["text_attributes"] = c.attributes;
        auto withAttrs = std::make_shared<zov::platform::desktop::ScenarioDesktop>(docWith);
        withAttrs->setScreenImage(white);
        zov::platform::desktop::setShared(withAttrs);
        auto style = CaretLocator::textStyle();
        EXPECT_EQ(style.has_value(), c.font.has_value()) << c.attributes.dump();
        if (style && c.font) {
            EXPECT_EQ(style->font.name, *c.font);
            EXPECT_EQ(style->color, *c.color);
        }
        // Without a page picture there is no background, so no style.
        withAttrs->setScreenImage(std::nullopt);
        EXPECT_FALSE(CaretLocator::textStyle());
    }
}

TEST(Feedback, ClicksAsGiven) {
    struct Case {
        DictationFeedback::Kind kind;
        std::size_t samples;
    } cases[] = {{DictationFeedback::Kind::letter, 309},
                 {DictationFeedback::Kind::del, 464},
                 {DictationFeedback::Kind::modifier, 402}};
    auto dir = peers::makeTempFolder("zov-clicks");
    for (auto& c : cases) {
        auto wave = DictationFeedback::synthesise(c.kind, 1.0);
        ASSERT_EQ(wave.size(), 44 + 2 * c.samples);
        auto f = zov::platform::audio_output::parseWave(wave);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->sampleRate, 44100u);
        for (std::size_t i = 44; i < wave.size(); i += 2) {
            auto v = static_cast<std::int16_t>(wave[i] | (wave[i + 1] << 8));
            EXPECT_GE(v, -32767);
        }
        // soxi reads it as 44.1 kHz, mono, 16 bit, with these many samples.
        if (peers::programExists("/usr/bin/soxi")) {
            auto path = dir / "click.wav";
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(wave.data()), wave.size());
            auto out = dir / "soxi.txt";
            ASSERT_EQ(peers::runProgram({"/usr/bin/soxi", "-r", path.string()}, peers::environmentWith({}),
                                        out.string()), 0);
            peers::runProgram({"/usr/bin/soxi", "-c", path.string()}, peers::environmentWith({}), out.string());
            peers::runProgram({"/usr/bin/soxi", "-b", path.string()}, peers::environmentWith({}), out.string());
            peers::runProgram({"/usr/bin/soxi", "-s", path.string()}, peers::environmentWith({}), out.string());
            std::ifstream in(out);
            std::string rate, channels, bits, samples;
            in >> rate >> channels >> bits >> samples;
            EXPECT_EQ(rate, "44100");
            EXPECT_EQ(channels, "1");
            EXPECT_EQ(bits, "16");
            EXPECT_EQ(samples, std::to_string(c.samples));
            std::filesystem::remove(out);
        }
    }
    EXPECT_TRUE(DictationFeedback::synthesise(DictationFeedback::Kind::swoosh, 1).empty());
    std::filesystem::remove_all(dir);
}

TEST(Feedback, VoicesTurnAndHapticsAreLimited) {
    auto clock = std::make_shared<ManualClock>();
    MainClock::setShared(clock);
    auto haptics = std::make_shared<zov::platform::desktop::RecordingHapticPerformer>();
    zov::platform::desktop::setHapticPerformer(haptics);
    auto dir = peers::makeTempFolder("zov-voices");
    auto out = std::make_shared<zov::platform::audio_output::FolderSoundOutput>(dir);
    zov::platform::audio_output::setShared(out);
    DictationFeedback::reset();

    DictationFeedback::swoosh();
    EXPECT_EQ(DictationFeedback::voiceCount(DictationFeedback::Kind::swoosh), 0u);
    EXPECT_TRUE(out->written().empty());
    for (int i = 0; i < 7; ++i) {
        clock->advance(0.02);
        DictationFeedback::key();
    }
    EXPECT_EQ(DictationFeedback::voiceCount(DictationFeedback::Kind::letter), 6u);
    auto files = out->written();
    ASSERT_EQ(files.size(), 7u);
    // The seventh click is the first voice again.
    auto bytes = [](const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    EXPECT_EQ(bytes(files[6]), bytes(files[0]));
    EXPECT_NE(bytes(files[1]), bytes(files[0]));
    // Taps: swoosh at 0, then every 20 ms: one tap per 30 ms at most.
    auto taps = haptics->performed();
    EXPECT_EQ(taps.front(), 2);
    EXPECT_EQ(taps.size(), 4u);  // 0.00, 0.04, 0.08, 0.12 (0.14 is 20 ms after 0.12)

    haptics->clear();
    DictationFeedback::typed("one  two\nthree four five six seven eight nine ten");
    clock->advance(0.3);
    EXPECT_EQ(out->written().size(), 7u + 7u);
    clock->advance(0.02);
    EXPECT_EQ(out->written().size(), 7u + 8u);
    DictationFeedback::typed(" \n\t ");
    clock->advance(1);
    EXPECT_EQ(out->written().size(), 15u);

    MainClock::setShared(nullptr);
    zov::platform::audio_output::setShared(nullptr);
    std::filesystem::remove_all(dir);
}

TEST(HotKey, IdsFromOneAndTakenKeys) {
    auto d = scene("", -1, nlohmann::json::object(), {100, 50, 300, 100}, {{"hot_keys_taken", nlohmann::json::array({nlohmann::json::array({15, 2304})})}});
    HotKey::resetForTests();
    EXPECT_EQ(HotKey::defaultModifiers, 0x900u);
    int fired = 0;
    auto a = HotKey::create(15, 0x100, [&] { ++fired; });
    ASSERT_TRUE(a);
    EXPECT_EQ(a->id(), 1u);
    EXPECT_FALSE(HotKey::create(HotKey::defaultKeyCode, HotKey::defaultModifiers, [] {}));  // id 2 used up
    auto c = HotKey::create(16, 0x100, [] {});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->id(), 3u);
    a.reset();  // the table keeps it registered
    EXPECT_TRUE(d->pressHotKey(15, 0x100));
    EXPECT_TRUE(zov::computer::test_support::pumpUntil([&] { return fired == 1; }));
    c->unregister();
    c->unregister();
    EXPECT_FALSE(d->pressHotKey(16, 0x100));
    int registered = 0;
    for (auto& e : d->eventLog())
        if (e["type"] == "hotkey_register") {
            ++registered;
            EXPECT_EQ(e["signature"], 0x56544854);
        }
    EXPECT_EQ(registered, 2);
}
