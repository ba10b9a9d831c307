// The GIF maker's width ladder, run in-process with small size limits so that
// a half-second strip of video is "too large" at whichever widths the test
// wants. Thin pictures keep every attempt cheap.
#include "computer/media/media.hpp"
#include "tests/computer/media/media_fixture.hpp"

namespace zov::computer {
namespace {

namespace fs = std::filesystem;
using Tried = std::vector<std::pair<int, std::int64_t>>;

class GifLadder : public test_support::MediaFixture {
protected:
    // Both jobs with a limit, recording each attempt's width and size.
    static GifMaker::Ladder watched(std::int64_t limit, Tried& tried) {
        return {limit, [&tried](int width, std::int64_t bytes) { tried.emplace_back(width, bytes); }};
    }
    static std::vector<int> widthsOf(const Tried& tried) {
        std::vector<int> widths;
        for (const auto& t : tried) widths.push_back(t.first);
        return widths;
    }
};

TEST_F(GifLadder, KeepsTheFirstWidthThatFits) {
    auto clip = make("strip.mp4", "-f lavfi -i testsrc2=size=1200x120:rate=30:duration=0.5 -c:v libx264 "
                                  "-preset ultrafast -pix_fmt yuv420p");
    const auto out = dir / "clip.gif";

    // Even 480 is too large: every width is tried in turn and the last is kept all the same.
    Tried all;
    auto last = GifMaker::make(clip.string(), out.string(), 0, watched(1, all));
    ASSERT_TRUE(last.ok) << last.error.value_or("");
    ASSERT_EQ(widthsOf(all), (std::vector<int>{960, 640, 480}));
    const std::int64_t s960 = all[0].second, s640 = all[1].second, s480 = all[2].second;
    ASSERT_GT(s960, s640);
    ASSERT_GT(s640, s480);
    EXPECT_EQ(last.result, (nlohmann::json{{"bytes", s480}, {"width", 480}, {"height", 48}, {"start_ms", 0}}));
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(out)), s480);

    const struct {
        std::int64_t limit;
        std::vector<int> tried;
        int width, height;
        std::int64_t bytes;
    } cases[] = {
        {s960, {960}, 960, 96, s960},  // at the limit still fits
        {s960 - 1, {960, 640}, 640, 64, s640},
        {s640 - 1, {960, 640, 480}, 480, 48, s480},
    };
    for (const auto& c : cases) {
        Tried tried;
        auto r = GifMaker::make(clip.string(), out.string(), 0, watched(c.limit, tried));
        ASSERT_TRUE(r.ok) << c.limit << " " << r.error.value_or("");
        EXPECT_EQ(widthsOf(tried), c.tried) << c.limit;
        EXPECT_EQ(r.result, (nlohmann::json{{"bytes", c.bytes}, {"width", c.width}, {"height", c.height},
                                            {"start_ms", 0}}))
            << c.limit;
        // The file left is the attempt answered, not a larger earlier one.
        EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(out)), c.bytes) << c.limit;
    }
}

TEST_F(GifLadder, ImageFilesStepTheLongerSide) {
    // A tall picture with an odd width: each step bounds its height.
    const auto photo = dir / "tall.png";
    zov::test_support::run("ffmpeg -v quiet -y -f lavfi -i testsrc2=size=141x1400 -frames:v 1 " +
                           zov::test_support::q(photo));
    const auto out = dir / "photos.gif";
    Tried tried;
    auto r = GifMaker::make({photo.string(), photo.string()}, out.string(), watched(1, tried));
    ASSERT_TRUE(r.ok) << r.error.value_or("");
    EXPECT_EQ(widthsOf(tried), (std::vector<int>{960, 640, 480}));
    EXPECT_EQ(r.result, (nlohmann::json{{"bytes", tried.back().second}, {"width", 48}, {"height", 480}}));
}

}  // namespace
}  // namespace zov::computer
