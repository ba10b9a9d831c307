// zov-computer over pipes: the media actions on files made by ffmpeg and sox.
#include "tests/computer/media/media_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace zov::computer {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using zov::test_support::output;
using zov::test_support::q;
using zov::test_support::run;

using MediaEndToEnd = test_support::MediaFixture;

TEST_F(MediaEndToEnd, EditVideoKeepsRangesInTheOrderGiven) {
    auto c = computer();
    auto out = dir / "cut.mov";
    auto r = c.call("edit_video", {{"path", small().string()}, {"out", out.string()}, {"keep", {{5, 10}, {0, 2}}}}, 120);
    ASSERT_EQ(r["ok"], true) << r;
    EXPECT_EQ(r["result"], (json{{"seconds", 7.0}}));
    EXPECT_NEAR(durationOf(out), 7.0, 0.1);
    EXPECT_NE(output("ffprobe -v error -show_entries format=format_name -of csv=p=0 " + q(out)).find("mp4"),
              std::string::npos);

    const std::pair<json, std::string> refused[] = {
        {{{"path", small().string()}, {"out", out.string()}, {"keep", {{2, 1}}}}, "Nothing left to keep."},
        {{{"path", small().string()}, {"out", out.string()}, {"keep", {{0, "1"}}}}, "Nothing left to keep."},
        {{{"path", small().string()}, {"out", small().string()}, {"keep", {{0, 1}}}},
         "The output can't be written over one of its own recordings."},
    };
    for (const auto& [params, error] : refused) {
        auto f = c.call("edit_video", params);
        EXPECT_EQ(f, (json{{"id", f["id"]}, {"ok", false}, {"result", json::object()}, {"error", error}}));
    }
    EXPECT_NEAR(durationOf(small()), 10.0, 0.1);  // the source is intact
    EXPECT_NEAR(durationOf(out), 7.0, 0.1);         // refusals touched nothing

    auto missing = c.call("edit_video", {{"path", (dir / "none.mp4").string()}, {"out", (dir / "x.mp4").string()},
                                         {"keep", {{0, 1}}}});
    EXPECT_EQ(missing["ok"], false);
    EXPECT_FALSE(missing["error"].get<std::string>().empty());
    EXPECT_FALSE(fs::exists(dir / "x.mp4"));
}

TEST_F(MediaEndToEnd, AudioLevelsFollowTheFormulaAndFoldEqualChannels) {
    // Left a sine 20 dB under full scale, right 40 dB under; 1.05 s long.
    auto two = dir / "two.wav";
    run("sox -n -r 44100 -c 1 " + q(dir / "l.wav") + " synth 1.05 sine 440 gain -20");
    run("sox -n -r 44100 -c 1 " + q(dir / "r.wav") + " synth 1.05 sine 440 gain -40");
    run("sox -M " + q(dir / "l.wav") + " " + q(dir / "r.wav") + " " + q(two));
    auto same = dir / "same.wav";
    run("sox " + q(dir / "l.wav") + " -c 2 " + q(same));
    auto c = computer();
    auto expected = [](double gainDb) {
        // A sine of peak p has a mean square of p^2 / 2.
        const double p = std::pow(10, gainDb / 20);
        return 255 * std::clamp((10 * std::log10(p * p / 2 + 1e-12) + 55) / 50, 0.0, 1.0);
    };
    auto r = c.call("audio_levels", {{"path", two.string()}});
    ASSERT_EQ(r["ok"], true) << r;
    EXPECT_EQ(r["result"]["rate"], 10);
    ASSERT_EQ(r["result"]["channels"].size(), 2u);
    const double want[] = {expected(-20), expected(-40)};
    for (int ch = 0; ch < 2; ++ch) {
        auto bytes = zov::base64Decode(r["result"]["channels"][ch].get<std::string>());
        ASSERT_TRUE(bytes);
        ASSERT_EQ(bytes->size(), 10u);  // the last 0.05 s is dropped
        for (std::size_t i = 1; i < bytes->size(); ++i)
            EXPECT_NEAR(static_cast<std::uint8_t>((*bytes)[i]), want[ch], 1.0) << ch << " " << i;
    }
    auto one = c.call("audio_levels", {{"path", same.string()}});
    EXPECT_EQ(one["result"]["channels"].size(), 1u);

    auto silent = c.call("audio_levels", {{"path", silentVideo().string()}});
    EXPECT_EQ(silent["result"], (json{{"skipped", "no sound"}}));
}

TEST_F(MediaEndToEnd, MonoAudioAveragesTheSoundAndCopiesThePicture) {
    auto out = dir / "mono.m4a";
    auto c = computer();
    auto r = c.call("mono_audio", {{"path", turned().string()}, {"out", out.string()}}, 120);
    ASSERT_EQ(r, (json{{"id", r["id"]}, {"ok", true}, {"result", json::object()}, {"error", nullptr}}));
    EXPECT_EQ(output("ffprobe -v error -select_streams a -show_entries stream=codec_name,channels -of csv=p=0 " +
                     q(out)),
              "aac,1\n");
    auto hashes = [](const fs::path& p) {
        std::string all = output("ffmpeg -v quiet -i " + q(p) + " -map 0:v -c copy -f framemd5 -");
        std::string kept;  // the hash column only
        std::istringstream in(all);
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] != '#') kept += line.substr(line.rfind(',') + 1) + "\n";
        return kept;
    };
    EXPECT_FALSE(hashes(out).empty());
    EXPECT_EQ(hashes(out), hashes(turned()));
    EXPECT_EQ(rotationOf(out), rotationOf(turned()));
    EXPECT_NE(rotationOf(out), "");

    // Nothing to do: the out file stays as it was.
    std::ofstream(dir / "keep.mp4") << "old";
    auto skipped = c.call("mono_audio", {{"path", (dir / "mono.m4a").string()}, {"out", (dir / "keep.mp4").string()}});
    EXPECT_EQ(skipped["result"], (json{{"skipped", "already one channel"}}));
    EXPECT_EQ(output("cat " + q(dir / "keep.mp4")), "old");
    auto self = c.call("mono_audio", {{"path", turned().string()}, {"out", turned().string()}});
    EXPECT_EQ(self["error"], "The output can't be written over one of its own recordings.");
    EXPECT_FALSE(hashes(turned()).empty());
}

}  // namespace
}  // namespace zov::computer
