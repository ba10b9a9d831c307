// zov-computer over pipes: every picture job on the sizes phones and screens
// give (widths of 8 modulo 16 among them), each run twice in one process, so a
// conversion that writes past a picture's buffer brings the process down.
#include "tests/computer/media/media_fixture.hpp"

#include <gtest/gtest.h>

namespace zov::computer {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using zov::test_support::output;
using zov::test_support::q;

class PictureSizes : public test_support::MediaFixture {
protected:
    // 0.6 s at 10 pictures a second with a stereo tone.
    static fs::path clip(int width, int height) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        return make("clip-" + size + ".mp4", "-f lavfi -i testsrc2=size=" + size +
                                                 ":rate=10:duration=0.6 -f lavfi -i "
                                                 "sine=frequency=440:sample_rate=48000:duration=0.6 -ac 2 -c:v libx264 "
                                                 "-preset ultrafast -pix_fmt yuv420p -c:a aac");
    }
    static fs::path photo() {
        return make("photo-360.jpg", "-f lavfi -i testsrc2=size=360x270 -frames:v 1 -q:v 3");
    }
    static std::string sizeOf(const fs::path& p) {
        return output("ffprobe -v error -select_streams v -show_entries stream=width,height -of csv=p=0 " + q(p));
    }
    static std::string size(int w, int h) { return std::to_string(w) + "," + std::to_string(h) + "\n"; }

    // Runs the job twice; both answers ok, the output of the given size.
    void twice(test_support::Computer& c, const std::string& action, const json& params, const fs::path& out,
               const std::string& wanted) {
        for (int round = 0; round < 2; ++round) {
            auto r = c.call(action, params, 240);
            ASSERT_EQ(r["ok"], true) << action << " " << params << " round " << round << ": " << r;
            EXPECT_EQ(sizeOf(out), wanted) << action << " " << params;
            if (action == "make_gif") {
                EXPECT_EQ(size(r["result"]["width"], r["result"]["height"]), wanted);
                EXPECT_EQ(r["result"]["bytes"], fs::file_size(out));
            }
        }
    }

    void everyJobTwice(int w, int h);

    static json editJob(const fs::path& path, int w, int h, const fs::path& out) {
        return {{"path", path.string()}, {"camera", clip(360, 640).string()}, {"out", out.string()},
                {"keep", {{0, 600}}}, {"ref", {{"w", w}, {"h", h}}}, {"canvas", {{"w", w}, {"h", h}}},
                {"crop", {{"x", 0}, {"y", 0}, {"w", 1}, {"h", 1}}},
                {"screen", {{"x", 0}, {"y", 0}, {"w", w}, {"h", h}}}, {"cornerRadius", 6},
                {"blur", {{{"x", 0.1}, {"y", 0.1}, {"w", 0.3}, {"h", 0.2}, {"strength", 8}}}},
                {"camera_mode", "recorded"}, {"offsetMs", 0}, {"places", {{0, 0.6, 0.6, 0.3, 0.3, 1}}}};
    }
};

// Every job that decodes or scales pictures, each twice in one process.
void PictureSizes::everyJobTwice(int w, int h) {
    auto c = computer();
    const fs::path source = clip(w, h);
    const fs::path gif = dir / "clip.gif", cut = dir / "cut.mp4", baked = dir / "baked.mp4", edited = dir / "edited.mp4";
    // The GIF is at most 960 wide, and narrower still when too large.
    for (int round = 0; round < 2; ++round) {
        auto r = c.call("make_gif", {{"path", source.string()}, {"out", gif.string()}}, 240);
        ASSERT_EQ(r["ok"], true) << "round " << round << ": " << r;
        const int gw = r["result"]["width"], gh = r["result"]["height"];
        EXPECT_TRUE(gw == std::min(w, 960) || gw == 640 || gw == 480) << gw;
        EXPECT_EQ(gh, static_cast<int>(std::lround(static_cast<double>(h) * gw / w)));
        EXPECT_EQ(sizeOf(gif), size(gw, gh));
    }
    twice(c, "edit_video", {{"path", source.string()}, {"out", cut.string()}, {"keep", {{0.1, 0.5}}}}, cut, size(w, h));
    twice(c, "bake_camera", {{"path", source.string()}, {"camera", clip(360, 640).string()}, {"out", baked.string()}},
          baked, size(w, h));
    twice(c, "bake_edit", {{"job", editJob(source, w, h, edited).dump()}}, edited, size(w, h));
}

TEST_F(PictureSizes, ScreenClip328Wide) { everyJobTwice(328, 240); }
TEST_F(PictureSizes, PhoneClip360x640) { everyJobTwice(360, 640); }
TEST_F(PictureSizes, PortraitClip1080x1920) { everyJobTwice(1080, 1920); }

TEST_F(PictureSizes, Photo360Wide) {
    auto c = computer();
    twice(c, "make_gif", {{"frames", {photo().string(), photo().string()}}, {"out", (dir / "photo.gif").string()}},
          dir / "photo.gif", size(360, 270));
}

}  // namespace
}  // namespace zov::computer
