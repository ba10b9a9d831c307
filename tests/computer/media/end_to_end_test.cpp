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

TEST_F(MediaEndToEnd, EditVideoFloorsRoundsAndKeepsTheTurn) {
    auto c = computer();
    auto out = dir / "cut.mp4";
    // Ranges of 0.05 s or less are dropped; the rest rounded to 1/600 s.
    const struct {
        json keep;
        double seconds;  // 0: nothing left
    } cases[] = {
        {{{1, 1.04}}, 0},
        {{{1, 1.03}, {2, 2.04}, {3, 2}}, 0},
        {{{1, 1.051}}, 31.0 / 600},
        {{{0.1234, 0.5678}}, 267.0 / 600},
        {{{0.1234, 0.5678}, {2, 2.02}, {1.0009, 1.5}}, 267.0 / 600 + 299.0 / 600},
    };
    for (const auto& k : cases) {
        auto r = c.call("edit_video", {{"path", turned().string()}, {"out", out.string()}, {"keep", k.keep}}, 120);
        if (k.seconds == 0) {
            EXPECT_EQ(r["error"], "Nothing left to keep.") << k.keep;
            continue;
        }
        ASSERT_EQ(r["ok"], true) << r;
        EXPECT_NEAR(r["result"]["seconds"].get<double>(), k.seconds, 1e-9) << k.keep;
        EXPECT_NEAR(durationOf(out), k.seconds, 0.05) << k.keep;
        // The turned source's picture keeps its turn.
        auto turn = [](std::string text) {
            std::erase(text, '\n');
            return text;
        };
        EXPECT_EQ(turn(rotationOf(out)), turn(rotationOf(turned()))) << k.keep;
        EXPECT_NE(turn(rotationOf(out)), "");
        EXPECT_EQ(output("ffprobe -v error -select_streams v -show_entries stream=width,height -of csv=p=0 " + q(out))
                      .rfind("320,240", 0),
                  0u);
    }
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
    // Left 440 Hz, right 660 Hz, both at half scale: the mean holds each at a quarter.
    run("sox -n -r 48000 -c 1 " + q(dir / "l.wav") + " synth 1 sine 440 vol 0.5");
    run("sox -n -r 48000 -c 1 " + q(dir / "r.wav") + " synth 1 sine 660 vol 0.5");
    run("sox -M " + q(dir / "l.wav") + " " + q(dir / "r.wav") + " " + q(dir / "two.wav"));
    auto two = c.call("mono_audio", {{"path", (dir / "two.wav").string()}, {"out", (dir / "two.m4a").string()}}, 60);
    ASSERT_EQ(two["ok"], true) << two;
    EXPECT_NEAR(zov::test_support::toneAmplitudeIn(dir / "two.m4a", 440), 0.25, 0.03);
    EXPECT_NEAR(zov::test_support::toneAmplitudeIn(dir / "two.m4a", 660), 0.25, 0.03);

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

namespace zov::computer {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using zov::test_support::output;
using zov::test_support::q;
using zov::test_support::run;
using MediaEndToEnd = test_support::MediaFixture;

bool near(std::array<int, 3> got, std::array<int, 3> want, int tolerance = 60) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(got[i] - want[i]) > tolerance) return false;
    return true;
}

TEST_F(MediaEndToEnd, BakeCameraPutsTheMirroredBubbleOverTheScreen) {
    auto c = computer();
    auto out = dir / "baked.mp4";
    auto r = c.call("bake_camera", {{"path", shortScreen().string()}, {"camera", camera().string()}, {"out", out.string()}},
                    180);
    ASSERT_EQ(r["ok"], true) << r;
    EXPECT_NEAR(r["result"]["seconds"].get<double>(), 3.0, 0.05);
    EXPECT_EQ(output("ffprobe -v error -select_streams v -show_entries stream=width,height -of csv=p=0 " + q(out)),
              "1920,1080\n");
    // Default place (1574, 756, 288, 288); mirrored, so blue on its left.
    EXPECT_TRUE(near(pixelAt(out, 1.0, 1574 + 30, 756 + 100), {0, 0, 255})) << pixelAt(out, 1.0, 1604, 856)[0];
    EXPECT_TRUE(near(pixelAt(out, 1.0, 1574 + 258, 756 + 100), {255, 0, 0}));
    EXPECT_TRUE(near(pixelAt(out, 1.0, 10, 10), pixelAt(shortScreen(), 1.0, 10, 10), 40));
    EXPECT_GT(zov::test_support::toneAmplitudeIn(out, 440), 0.05);

    // Started 1.5 s late: the wait shows the camera's picture at 0.2 s, still.
    auto late = dir / "late.mp4";
    r = c.call("bake_camera", {{"path", shortScreen().string()}, {"camera", camera().string()}, {"out", late.string()},
                               {"offset", 1500}},
               180);
    ASSERT_EQ(r["ok"], true) << r;
    const int sx = 1574 + 228, sy = 756 + 252;  // the white square at camera time 0.2 s
    EXPECT_TRUE(near(pixelAt(late, 0.5, sx, sy), {255, 255, 255})) << pixelAt(late, 0.5, sx, sy)[1];
    EXPECT_TRUE(near(pixelAt(late, 1.0, sx, sy), {255, 255, 255}));
    EXPECT_TRUE(near(pixelAt(late, 2.5, sx, sy), {255, 0, 0}));

    // An empty camera path is the platform's failure to open it; out == path is refused.
    auto bad = c.call("bake_camera", {{"path", shortScreen().string()}, {"out", (dir / "x.mp4").string()}});
    EXPECT_EQ(bad["error"].get<std::string>().rfind("Cannot Open [AVFoundationErrorDomain -11829] (NSOSStatusErrorDomain ", 0),
              0u)
        << bad;
    auto self = c.call("bake_camera", {{"path", shortScreen().string()}, {"camera", camera().string()},
                                       {"out", shortScreen().string()}});
    EXPECT_EQ(self["error"], "The output can't be written over one of its own recordings.");
    EXPECT_NEAR(durationOf(shortScreen()), 3.0, 0.1);
}

TEST_F(MediaEndToEnd, BakeEditDrawsThePlan) {
    // A screen recorded at twice its size in points, as on a high-density display.
    auto big = make("big.mp4", "-f lavfi -i testsrc2=size=1440x900:rate=10:duration=1.5 -c:v libx264 -preset "
                               "ultrafast -pix_fmt yuv420p");
    auto out = dir / "edit.mp4";
    json job = {{"path", big.string()}, {"camera", camera().string()}, {"out", out.string()}, {"keep", {{0, 1500}}},
                {"ref", {{"w", 720}, {"h", 450}}}, {"canvas", {{"w", 800}, {"h", 500}}},
                {"crop", {{"x", 0}, {"y", 0}, {"w", 1}, {"h", 1}}},
                {"screen", {{"x", 40}, {"y", 25}, {"w", 720}, {"h", 450}}}, {"background", "#1e90ff"},
                {"cornerRadius", 12}, {"blur", {{{"x", 0}, {"y", 0}, {"w", 1}, {"h", 0.1}, {"strength", 20}}}},
                {"camera_mode", "recorded"}, {"offsetMs", 0}, {"places", {{0, 0.8, 0.8, 0.15, 0.15, 1}}}};
    auto c = computer();
    auto r = c.call("bake_edit", {{"job", job.dump()}}, 240);
    ASSERT_EQ(r["ok"], true) << r;
    auto result = r["result"];
    EXPECT_EQ(result.size(), 5u);
    EXPECT_EQ(result["seconds"], 1.5);
    EXPECT_EQ(result["camera"], true);
    EXPECT_EQ(result["camera_segments"], 1);
    EXPECT_EQ(result["camera_error"], "");
    EXPECT_NEAR(result["camera_duration"].get<double>(), 4.0, 0.1);
    EXPECT_EQ(output("ffprobe -v error -select_streams v -show_entries stream=width,height -of csv=p=0 " + q(out)),
              "1600,1000\n");
    const std::array<int, 3> canvas{0x1e, 0x90, 0xff};
    EXPECT_TRUE(near(pixelAt(out, 0.5, 30, 30), canvas, 20));
    EXPECT_TRUE(near(pixelAt(out, 0.5, 81, 51), canvas, 30));  // rounded corner
    // Camera at (1232, 770, 216, 135), mirrored.
    EXPECT_TRUE(near(pixelAt(out, 0.5, 1232 + 20, 770 + 30), {0, 0, 255}));
    EXPECT_TRUE(near(pixelAt(out, 0.5, 1232 + 196, 770 + 30), {255, 0, 0}));
    // Along a row of vertical bars, the blurred band's edges are soft: the
    // squared steps between neighbours are much smaller than below the band.
    auto edgeEnergy = [&](int y) {
        std::ostringstream cmd;
        cmd << "ffmpeg -v quiet -ss 0.5 -i " << q(out) << " -frames:v 1 -vf format=gray,crop=1200:1:180:" << y
            << " -f rawvideo -pix_fmt gray -";
        auto bytes = output(cmd.str());
        double sum = 0;
        for (std::size_t i = 1; i < bytes.size(); ++i) {
            const double d = double(static_cast<unsigned char>(bytes[i])) - static_cast<unsigned char>(bytes[i - 1]);
            sum += d * d;
        }
        return sum;
    };
    EXPECT_LT(edgeEnergy(50 + 60), edgeEnergy(50 + 200) / 4);

    const std::pair<json, std::string> refused[] = {
        {{{"job", "{"}}, "The edit couldn't be read."},
        {{{"job", job}}, "The edit couldn't be read."},
        {json::object(), "The edit couldn't be read."},
    };
    for (const auto& [params, error] : refused) EXPECT_EQ(c.call("bake_edit", params)["error"], error);
    job["keep"] = {{0, 5}};
    EXPECT_EQ(c.call("bake_edit", {{"job", job.dump()}})["error"], "Nothing is left after the cuts.");
    EXPECT_TRUE(fs::exists(out));  // kept when nothing was left
}

TEST_F(MediaEndToEnd, BakeEditLeadInSoundAndOwnCamera) {
    auto screen = make("screen-328.mp4", "-f lavfi -i testsrc2=size=328x240:rate=10:duration=2 -f lavfi "
                                         "-i sine=frequency=440:sample_rate=48000:duration=2 -ac 2 -c:v libx264 "
                                         "-preset ultrafast -pix_fmt yuv420p -c:a aac");
    run("sox -n -r 48000 -c 2 " + q(dir / "voice.wav") + " synth 2 sine 880 vol 0.5");
    auto out = dir / "edit.mp4";
    const json base = {{"path", screen.string()}, {"camera", camera().string()}, {"out", out.string()},
                       {"keep", {{0, 2000}}}, {"ref", {{"w", 328}, {"h", 240}}}, {"canvas", {{"w", 328}, {"h", 240}}},
                       {"crop", {{"x", 0}, {"y", 0}, {"w", 1}, {"h", 1}}},
                       {"screen", {{"x", 0}, {"y", 0}, {"w", 328}, {"h", 240}}}, {"cornerRadius", 0},
                       {"blur", json::array()}, {"camera_mode", "recorded"}, {"offsetMs", 0},
                       {"places", {{0, 0.5, 0.5, 0.4, 0.4, 1}}}};
    auto c = computer();
    auto bake = [&](const json& changes) {
        json job = base;
        job.update(changes);
        auto r = c.call("bake_edit", {{"job", job.dump()}}, 180);
        EXPECT_EQ(r["ok"], true) << changes << r;
        return r["result"];
    };
    auto tone = [&](double f) { return zov::test_support::toneAmplitudeIn(out, f); };

    // Started a second late: a still of the camera first, then the camera itself.
    EXPECT_EQ(bake(json::object())["camera_segments"], 1);
    auto late = bake({{"offsetMs", 1000}});
    EXPECT_EQ(late["camera_segments"], 2);
    EXPECT_EQ(late["camera"], true);
    EXPECT_EQ(late["camera_error"], "");

    // A separate sound file wins; one without sound, or none there, falls back to the screen's.
    bake({{"audio", (dir / "voice.wav").string()}});
    EXPECT_GT(tone(880), 0.05);
    EXPECT_LT(tone(440), 0.01);
    for (const auto& fallback : {silentVideo(), dir / "none.wav"}) {
        bake({{"audio", fallback.string()}});
        EXPECT_GT(tone(440), 0.05) << fallback;
        EXPECT_LT(tone(880), 0.01) << fallback;
    }

    // "own": the bubble where the job puts it, mirrored (blue on its left).
    bake({{"camera_mode", "own"}, {"bubble", {{"x", 20}, {"y", 20}, {"w", 120}, {"h", 120}}}, {"cornerShare", 0.2}});
    EXPECT_TRUE(near(pixelAt(out, 1.0, 50, 80), {0, 0, 255})) << pixelAt(out, 1.0, 50, 80)[2];
    EXPECT_TRUE(near(pixelAt(out, 1.0, 110, 80), {255, 0, 0}));
    EXPECT_TRUE(near(pixelAt(out, 1.0, 300, 200), pixelAt(screen, 1.0, 300, 200), 40));
}

TEST_F(MediaEndToEnd, BakeEditReportsACameraStretchThatCannotBePlaced) {
    // The camera file runs 3 s but its picture only 1 s: the second stretch
    // asks for camera picture from 1.5 s, which is not there.
    auto camera = make("camera-short-picture.mp4",
                       "-f lavfi -i color=c=red:size=320x240:rate=30:duration=1 -f lavfi "
                       "-i sine=frequency=440:sample_rate=48000:duration=3 -vf "
                       "drawbox=x=160:y=0:w=160:h=240:color=blue:t=fill -c:v libx264 -preset ultrafast "
                       "-pix_fmt yuv420p -c:a aac");
    auto out = dir / "edit.mp4";
    json job = {{"path", silentVideo().string()}, {"camera", camera.string()}, {"out", out.string()},
                {"keep", {{0, 500}, {1500, 2000}}}, {"ref", {{"w", 320}, {"h", 240}}},
                {"canvas", {{"w", 320}, {"h", 240}}}, {"crop", {{"x", 0}, {"y", 0}, {"w", 1}, {"h", 1}}},
                {"screen", {{"x", 0}, {"y", 0}, {"w", 320}, {"h", 240}}}, {"cornerRadius", 0},
                {"blur", json::array()}, {"camera_mode", "recorded"}, {"offsetMs", 0},
                {"places", {{0, 0.5, 0.5, 0.4, 0.4, 1}}}};
    auto c = computer();
    auto r = c.call("bake_edit", {{"job", job.dump()}}, 180);
    ASSERT_EQ(r["ok"], true) << r;
    EXPECT_EQ(r["result"], (json{{"seconds", 1.0},
                                 {"camera", true},
                                 {"camera_segments", 1},
                                 {"camera_error", "Operation Stopped [AVFoundationErrorDomain -11838] "
                                                  "(NSOSStatusErrorDomain -22)"},
                                 {"camera_duration", r["result"]["camera_duration"]}}));
    EXPECT_NEAR(r["result"]["camera_duration"].get<double>(), 3.0, 0.05);
    // The first stretch shows the camera (mirrored: blue on its left), the
    // second only the screen.
    EXPECT_TRUE(near(pixelAt(out, 0.25, 180, 168), {0, 0, 255})) << pixelAt(out, 0.25, 180, 168)[2];
    EXPECT_TRUE(near(pixelAt(out, 0.75, 180, 168), pixelAt(silentVideo(), 1.75, 180, 168), 40));

    // zov-computer lives on, and the next bake carries no old error.
    job["keep"] = {{0, 500}};
    auto next = c.call("bake_edit", {{"job", job.dump()}}, 180);
    ASSERT_EQ(next["ok"], true) << next;
    EXPECT_EQ(next["result"]["camera_error"], "");
    EXPECT_EQ(next["result"]["camera_segments"], 1);
}

TEST_F(MediaEndToEnd, MakeGifLoopsFourSecondsOfFrames) {
    auto c = computer();
    auto out = dir / "clip.gif";
    auto r = c.call("make_gif", {{"path", small().string()}, {"out", out.string()}, {"start_ms", 8000}}, 120);
    ASSERT_EQ(r["ok"], true) << r;
    EXPECT_EQ(r["result"]["start_ms"], 6000);
    EXPECT_EQ(r["result"]["width"], 640);
    EXPECT_EQ(r["result"]["height"], 360);
    EXPECT_EQ(r["result"]["bytes"], fs::file_size(out));
    EXPECT_EQ(output("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " + q(out)),
              "32\n");
    EXPECT_NEAR(durationOf(out), 4.0, 0.15);
    const std::string bytes = output("cat " + q(out));
    const auto loop = bytes.find("NETSCAPE2.0");
    ASSERT_NE(loop, std::string::npos);
    EXPECT_EQ(bytes.substr(loop + 11, 5), std::string("\x03\x01\x00\x00\x00", 5));  // loop for ever

    // Three frames, one missing: two.
    run("ffmpeg -y -f lavfi -i color=c=red:size=200x100 -frames:v 1 " + q(dir / "a.png"));
    run("ffmpeg -y -f lavfi -i color=c=blue:size=200x100 -frames:v 1 " + q(dir / "b.png"));
    auto frames = c.call("make_gif", {{"frames", {(dir / "a.png").string(), (dir / "none.png").string(),
                                                  (dir / "b.png").string()}},
                                      {"out", out.string()}});
    ASSERT_EQ(frames["ok"], true) << frames;
    EXPECT_EQ(frames["result"], (json{{"bytes", fs::file_size(out)}, {"width", 200}, {"height", 100}}));
    EXPECT_EQ(output("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " + q(out)),
              "2\n");

    const std::pair<json, std::string> refused[] = {
        {{{"frames", {(dir / "none.png").string()}}, {"out", out.string()}}, "No frames to make a GIF from."},
        {{{"frames", {(dir / "a.png").string()}}, {"out", (dir / "no" / "x.gif").string()}},
         "Couldn\u2019t write the GIF."},
    };
    for (const auto& [params, error] : refused) EXPECT_EQ(c.call("make_gif", params)["error"], error);
}

TEST_F(MediaEndToEnd, TranscribeFileCleansUpOnEveryPath) {
    // Temporary files go to this test's own folder.
    auto tmp = dir / "tmp";
    fs::create_directories(tmp);
    test_support::Computer c({{"ZOV_DESKTOP_SCENARIO", (dir / "scenario.json").string()},
                              {"HOME", (dir / "home").string()},
                              {"TMPDIR", tmp.string()}});
    auto missing = c.call("transcribe_file", {{"path", (dir / "none.wav").string()}});
    EXPECT_EQ(missing["error"], "The recording's file is missing.");
    EXPECT_TRUE(fs::is_empty(tmp));
    // Without zov-speech beside it and without a recogniser on this machine.
    auto stereo = c.call("transcribe_file", {{"path", small().string()}}, 60);
    EXPECT_EQ(stereo["error"], "Speech recognition isn't available right now.");
    EXPECT_TRUE(fs::is_empty(tmp));
}

}  // namespace
}  // namespace zov::computer
