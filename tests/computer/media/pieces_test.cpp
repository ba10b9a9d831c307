// The media jobs' rules that need no media file: placements, plans, masks,
// levels and clips, and the two compositors on pictures made here.
#include "computer/media/bubble_compositor.hpp"
#include "computer/media/edit_compositor.hpp"
#include "computer/media/media.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zov::computer {
namespace {

using platform::media::CompositionRequest;
using platform::media::Frame;
using platform::media::PlatformError;

// A BGRA picture of one colour, or split red (left) and blue (right).
struct Pixels {
    int width, height;
    std::vector<std::uint8_t> bytes;
    Pixels(int w, int h, std::uint32_t bgra = 0xFF000000u) : width(w), height(h), bytes(std::size_t(w) * h * 4) {
        for (int i = 0; i < w * h; ++i) set(i % w, i / w, bgra);
    }
    static Pixels redBlue(int w, int h) {
        Pixels p(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) p.set(x, y, x < w / 2 ? 0xFFFF0000u : 0xFF0000FFu);
        return p;
    }
    void set(int x, int y, std::uint32_t argb) {
        auto* px = &bytes[(std::size_t(y) * width + x) * 4];
        px[0] = argb & 0xFF, px[1] = (argb >> 8) & 0xFF, px[2] = (argb >> 16) & 0xFF, px[3] = argb >> 24;
    }
    std::array<int, 3> rgb(int x, int y) const {
        auto* px = &bytes[(std::size_t(y) * width + x) * 4];
        return {px[2], px[1], px[0]};
    }
    Frame frame() { return Frame{width, height, width * 4, bytes.data()}; }
};

TEST(Placement, RowsAreFilteredSortedAndChosenByTime) {
    auto rows = placementRows({{5000, 0.1, 0.1, 0.2, 0.2, 1}, {0, 0.5, 0.5, 0.2, 0.2, 0}, {100, 1, 1, 1, 1}});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rowPlace(rows, -10), std::nullopt);  // before every row: the first, hidden
    EXPECT_EQ(rowPlace(rows, 4999), std::nullopt);
    EXPECT_EQ(rowPlace(rows, 5000), (PlaceRect{0.1, 0.1, 0.2, 0.2}));
    // Equal times: the later row wins.
    auto same = placementRows({{0, 0.1, 0, 0.1, 0.1, 1}, {0, 0.2, 0, 0.1, 0.1, 1}});
    EXPECT_EQ(rowPlace(same, 0)->x, 0.2);

    BubbleInstruction none(0, 10, 1, 2, {{0, 0.5, 0.5, 0.1, 0.1}}, 0.01);  // five numbers: dropped
    EXPECT_EQ(none.place(123), (PlaceRect{0.82, 0.7, 0.15, 0.2667}));
    EXPECT_EQ(none.requiredSourceTrackIDs, (std::vector<int>{1, 2}));
    EXPECT_FALSE(none.enablePostProcessing);
    EXPECT_TRUE(none.containsTweening);
    EXPECT_EQ(none.passthroughTrackID, 0);
}

TEST(MaskCacheTest, KeysAndTheBoundOnTheCache) {
    const struct {
        double w, h, r;
        std::optional<double> s;
        std::optional<std::string> key;
    } cases[] = {
        {288, 288, 32.0 / 1920 * 1920, std::nullopt, "288x288r32"},
        {288, 288, 32.0 / 1367 * 1366, std::nullopt, "288x288r31"},
        {2880, 1800, 24, 0.0, "2880x1800r24s0.0"},
        {360, 360, 90, 0.6, "360x360r90s0.6"},
        {NAN, 10, 1, std::nullopt, std::nullopt},
        {1e300, 10, 1, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(MaskCache::key(c.w, c.h, c.r, c.s), c.key) << c.w << " " << c.r;

    MaskCache cache;
    for (int i = 0; i < 33; ++i) ASSERT_TRUE(cache.mask(10 + i, 10, 2, 0.6, false));
    EXPECT_EQ(cache.size(), 33u);
    cache.mask(100, 100, 2, 0.6, false);  // a 34th empties the cache first
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.mask(NAN, 10, 1, 0.6, false), nullptr);
    // Inside white, the corner black.
    auto m = cache.mask(100, 100, 30, 0.6, false);
    const unsigned char* a = cairo_image_surface_get_data(m->surface);
    const int stride = cairo_image_surface_get_stride(m->surface);
    EXPECT_EQ(a[50 * stride + 50], 255);
    EXPECT_EQ(a[0], 0);
}

TEST(BubbleCompositorTest, FitsTheScreenAndMirrorsTheCameraIntoTheDefaultBubble) {
    Pixels screen(1440, 1080, 0xFF00FF00u);  // 4:3 in a 16:9 frame
    Pixels camera = Pixels::redBlue(320, 240);
    Pixels out(1920, 1080, 0);
    BubbleInstruction instruction(0, 10, 1, 2, {}, 32.0 / 1920);
    Frame s = screen.frame(), c = camera.frame(), o = out.frame();
    CompositionRequest request;
    request.instruction = &instruction;
    request.sourceFrames = {{1, &s}, {2, &c}};
    request.output = &o;
    BubbleCompositor compositor;
    compositor.startRequest(request);
    EXPECT_EQ(out.rgb(100, 540), (std::array<int, 3>{0, 0, 0}));     // bar
    EXPECT_EQ(out.rgb(960, 100), (std::array<int, 3>{0, 255, 0}));   // screen
    // The bubble: 288 x 288 at (1574, 756); mirrored, so blue on its left.
    EXPECT_EQ(out.rgb(1574 + 40, 756 + 144), (std::array<int, 3>{0, 0, 255}));
    EXPECT_EQ(out.rgb(1574 + 248, 756 + 144), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(out.rgb(1574 + 1, 756 + 1), (std::array<int, 3>{0, 255, 0}));  // rounded corner
    EXPECT_EQ(out.rgb(1570, 900), (std::array<int, 3>{0, 255, 0}));
    EXPECT_TRUE(compositor.masks().contains("288x288r32"));

    // A far-off placement leaves the bubble out of the frame; a foreign
    // instruction fails the frame.
    BubbleInstruction wild(0, 10, 1, 2, {{0, 0, 0, 1e300, 0.2, 1}}, 0.01);
    request.instruction = &wild;
    EXPECT_NO_THROW(compositor.startRequest(request));
    EditInstruction other(0, 1, 1, std::nullopt, EditPlan{});
    request.instruction = &other;
    try {
        compositor.startRequest(request);
        FAIL();
    } catch (const PlatformError& e) {
        EXPECT_EQ(e.domain(), "CameraBaker");
        EXPECT_EQ(e.code(), 1);
    }
}

TEST(EditPlanTest, ColoursSpansAndRenderSizes) {
    const std::pair<const char*, std::optional<RGB>> colours[] = {
        {"#1e90ff", RGB{0x1e / 255.0, 0x90 / 255.0, 1}}, {"1E90FF", RGB{0x1e / 255.0, 0x90 / 255.0, 1}},
        {" \t1e90ff\xC2\xA0", RGB{0x1e / 255.0, 0x90 / 255.0, 1}}, {"#fff", RGB{1, 1, 1}},
        {"+12345", RGB{0x01 / 255.0, 0x23 / 255.0, 0x45 / 255.0}}, {"#ffff", std::nullopt}, {"red", std::nullopt},
        {"xyz", std::nullopt}, {"1e90ff\n", std::nullopt}};
    for (const auto& [text, rgb] : colours) EXPECT_EQ(EditPlan::color(text), rgb) << text;

    EXPECT_EQ(EditPlan::stretches({{-500, 3000}}, 10).size(), 1u);
    EXPECT_TRUE(EditPlan::stretches({{9990, 20000}, {1000}, {0, 1, 2}}, 10).empty());
    EXPECT_EQ(EditPlan::stretches({{9980, 20000}}, 10)[0].length, 20);
    EditBakeJob job;
    job.ref = {1440, 900};
    job.canvas = {1600, 1000};
    job.screen = {80, 50, 1440, 900};
    job.crop = {0, 0, 1, 1};
    job.camera_mode = "recorded";
    job.places = {{0, 0.8, 0.8, 0.15, 0.15, 1}};
    const EditPlan::Size natural{2880, 1800};
    auto plan = EditPlan::make(job, natural, EditPlan::stretches({{5000, 6000}, {0, 1000}}, 10), true);
    EXPECT_EQ(plan.spans, (std::vector<EditPlan::Span>{{0, 5000, 1000}, {1000, 0, 1000}}));
    const std::pair<double, double> times[] = {{1500, 500}, {2500, 1000}, {-1, -1}, {0, 5000}};
    for (auto [t, source] : times) EXPECT_EQ(plan.sourceMs(t), source) << t;
    EXPECT_EQ(plan.screen, (Rect{160, 100, 2880, 1800}));
    EXPECT_EQ(plan.corner * natural.width, 32);
    auto size = EditPlan::renderSize(job, natural);
    EXPECT_EQ(size->width, 3200);
    EXPECT_EQ(size->height, 2000);
    auto r = EditCompositor::cameraRect(plan, 0);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->x, 2464, 1e-9);
    EXPECT_NEAR(r->y, 1540, 1e-9);
    EXPECT_NEAR(r->width, 432, 1e-9);
    EXPECT_NEAR(r->height, 270, 1e-9);

    const std::pair<double, int> sides[] = {{1001.4, 1000}, {1001.6, 1002}, {1.2, 2}};
    for (auto [w, even] : sides) {
        job.canvas = {w, w};
        EXPECT_EQ(EditPlan::renderSize(job, {1440, 900})->width, even) << w;
    }
    job.canvas = {1e300, 10};
    EXPECT_FALSE(EditPlan::renderSize(job, natural));
}

TEST(EditBakeJobTest, RequiredOptionalAndMistypedKeys) {
    nlohmann::json base = {{"path", "/a.mp4"}, {"out", "/b.mp4"}, {"keep", {{0, 5000}, {1000}, {6000, 9000, 1}}},
                           {"ref", {{"w", 1440}, {"h", 900}}}, {"canvas", {{"w", 1440}, {"h", 900}}},
                           {"crop", {{"x", 0}, {"y", 0}, {"w", 1}, {"h", 1}}},
                           {"screen", {{"x", 0}, {"y", 0}, {"w", 1440}, {"h", 900}}}, {"cornerRadius", 0},
                           {"blur", nlohmann::json::array()}, {"camera_mode", "off"}, {"offsetMs", 250},
                           {"places", nlohmann::json::array()}, {"camera", nullptr}, {"bubble", nullptr},
                           {"version", 3}};
    ASSERT_TRUE(EditBakeJob::decode(base.dump()));
    EXPECT_EQ(EditBakeJob::decode(base.dump())->offsetMs, 250);
    const std::pair<const char*, nlohmann::json> broken[] = {
        {"/ref/h", nullptr}, {"/camera_mode", nullptr}, {"/blur", {{{"x", 0}, {"y", 0}, {"w", 1}, {"h", 1}}}},
        {"/keep", {{0, "1"}}}, {"/audio", 5}};
    for (const auto& [pointer, value] : broken) {
        auto j = base;
        if (value.is_null()) {
            auto ptr = nlohmann::json::json_pointer(pointer);
            j[ptr.parent_pointer()].erase(ptr.back());
        } else {
            j[nlohmann::json::json_pointer(pointer)] = value;
        }
        EXPECT_FALSE(EditBakeJob::decode(j.dump())) << pointer;
    }
    EXPECT_FALSE(EditBakeJob::decode(""));
    EXPECT_FALSE(EditBakeJob::decode("[1]"));
}

TEST(EditCompositorTest, CanvasRoundedCornersBlurAndOwnCamera) {
    // A checkered screen so that blurring shows as lower variance.
    Pixels screen(400, 300);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) screen.set(x, y, (x / 2 + y / 2) % 2 ? 0xFFFFFFFFu : 0xFF000000u);
    Pixels camera = Pixels::redBlue(320, 240);
    Pixels out(500, 400, 0);
    EditPlan plan;
    plan.natural = {400, 300};
    plan.crop = {0, 0, 400, 300};
    plan.screen = {50, 50, 400, 300};
    plan.background = RGB{1, 0, 0};
    plan.cornerRadius = 24;
    plan.blur = {{{0, 0, 1, 0.1}, 20}};
    plan.cameraMode = "own";
    plan.bubble = Rect{350, 250, 100, 100};
    plan.cornerShare = 0.25;
    EditInstruction instruction(0, 1, 1, 2, plan);
    Frame s = screen.frame(), c = camera.frame(), o = out.frame();
    CompositionRequest request;
    request.instruction = &instruction;
    request.sourceFrames = {{1, &s}, {2, &c}};
    request.output = &o;
    EditCompositor compositor;
    compositor.startRequest(request);
    EXPECT_EQ(out.rgb(10, 10), (std::array<int, 3>{255, 0, 0}));  // canvas
    EXPECT_EQ(out.rgb(51, 51), (std::array<int, 3>{255, 0, 0}));  // rounded corner
    auto variance = [&](int y0, int y1) {
        double sum = 0, sq = 0;
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = 150; x < 350; ++x) {
                const double v = out.rgb(x, y)[1];
                sum += v, sq += v * v, ++n;
            }
        return sq / n - (sum / n) * (sum / n);
    };
    EXPECT_LT(variance(55, 75), variance(150, 170) / 10);
    EXPECT_TRUE(compositor.masks().contains("400x300r24s0.0"));
    EXPECT_TRUE(compositor.masks().contains("100x100r25s0.6"));
    EXPECT_EQ(out.rgb(360, 300), (std::array<int, 3>{0, 0, 255}));  // mirrored: blue on the left
    EXPECT_EQ(out.rgb(440, 300), (std::array<int, 3>{255, 0, 0}));

    // Square corners at half a pixel; "off" draws no camera.
    plan.cornerRadius = 0.5;
    plan.cameraMode = "off";
    EditInstruction square(0, 1, 1, 2, plan);
    request.instruction = &square;
    compositor.startRequest(request);
    EXPECT_NE(out.rgb(50, 50), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(out.rgb(440, 300)[0], out.rgb(440, 300)[1]);  // screen grey, no camera
}

TEST(SmallRules, LevelsAndGifClips) {
    const std::pair<double, int> levels[] = {{0, 0}, {800, 255}, {800 * 1e-3, 127}, {NAN, 255}};
    for (auto [sum, level] : levels) EXPECT_EQ(AudioLevels::level(sum), level) << sum;

    const struct {
        double duration, startMs, length;
        int frames;
        double start;
    } clips[] = {{10, 3000, 4, 32, 3}, {10, 8000, 4, 32, 6}, {2.3, 0, 2.3, 18, 0}, {0.3, 0, 0.5, 4, 0},
                 {10, -500, 4, 32, 0}};
    for (const auto& c : clips) {
        auto got = GifMaker::clip(c.duration, c.startMs);
        EXPECT_DOUBLE_EQ(got.length, c.length);
        EXPECT_EQ(got.frames, c.frames);
        EXPECT_DOUBLE_EQ(got.start, c.start) << c.duration << " " << c.startMs;
    }
}

TEST(TranscriberGroup, GapsAndSpansStartNewSegments) {
    using W = Transcriber::Word;
    // 1.2 s after the previous word ends: a new segment. Gaps of 0.9 s stay
    // together until a word starts more than 20 s after the first.
    std::vector<W> words{{"one", 0, 0.5}, {"two", 1.7, 0.3}};
    for (int i = 0; i < 20; ++i) words.push_back({"w", 2.9 + i * 1.0, 0.1});
    auto segments = Transcriber::group(words);
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[0], (nlohmann::json{{"start", 0.0}, {"end", 0.5}, {"text", "one"}}));
    EXPECT_EQ(segments[1]["start"], 1.7);
    EXPECT_EQ(segments[2]["start"], 2.9 + 19);  // 21.7 - 1.7 > 20
    EXPECT_TRUE(Transcriber::group({}).empty());
}

}  // namespace
}  // namespace zov::computer
