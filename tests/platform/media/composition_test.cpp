#include "platform/media/composition.hpp"
#include "tests/media_probe.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <tuple>
#include <vector>
#include <sstream>
#include <string>

namespace zov::platform::media {
namespace {

namespace fs = std::filesystem;
using test_support::output;
using test_support::q;
using test_support::run;

class Composing : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("zov-composition-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        clip = dir / "clip.mp4";
        // The turn is only stored when the samples are copied.
        run("ffmpeg -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=4 -f lavfi "
            "-i sine=frequency=440:sample_rate=44100:duration=4 -ac 2 -c:v libx264 -pix_fmt yuv420p -c:a aac " +
            q(dir / "plain.mp4"));
        run("ffmpeg -y -i " + q(dir / "plain.mp4") + " -c copy -metadata:s:v:0 rotate=90 " + q(clip));
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir, clip;
};

TEST_F(Composing, AssetFactsComeFromTheContainer) {
    auto asset = Asset::load(clip);
    EXPECT_NEAR(asset->duration(), 4.0, 0.05);
    auto video = asset->tracks(MediaType::video);
    auto audio = asset->tracks(MediaType::audio);
    ASSERT_EQ(video.size(), 1u);
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(video[0].naturalWidth, 320);
    EXPECT_EQ(video[0].naturalHeight, 240);
    EXPECT_NEAR(video[0].nominalFrameRate, 25, 0.01);
    EXPECT_EQ(video[0].preferredTransform.clockwiseDegrees() % 180, 90);
    EXPECT_EQ(audio[0].channels, 2);
    EXPECT_EQ(audio[0].sampleRate, 44100);

    try {
        Asset::load(dir / "missing.mp4");
        FAIL() << "a missing file loads";
    } catch (const PlatformError& e) {
        EXPECT_EQ(e.domain(), kAVErrorDomain);
        const std::string text = platformErrorText(e);
        EXPECT_EQ(text.rfind(std::string(e.what()) + " [AVFoundationErrorDomain -11829] (NSOSStatusErrorDomain ", 0), 0u)
            << text;
    }
}

TEST_F(Composing, InsertionsPushLaterContentAndGapsBecomeEmptySegments) {
    auto asset = Asset::load(clip);
    const int video = asset->tracks(MediaType::video)[0].id;
    Composition c;
    auto* t = c.addMutableTrack(MediaType::video);
    t->insertTimeRange(asset, video, 2.0, 1.0, 0.0);   // [0,1) shows 2..3
    t->insertTimeRange(asset, video, 0.0, 0.5, 0.5);   // splits it and pushes the rest
    ASSERT_EQ(t->segments().size(), 3u);
    EXPECT_DOUBLE_EQ(t->segments()[1].sourceStart, 0.0);
    EXPECT_DOUBLE_EQ(t->segments()[2].at, 1.0);
    EXPECT_DOUBLE_EQ(t->segments()[2].sourceStart, 2.5);
    EXPECT_DOUBLE_EQ(c.duration(), 1.5);

    auto* camera = c.addMutableTrack(MediaType::video);
    camera->insertTimeRange(asset, video, 0.2, 1.0 / 30, 0.0);
    camera->scaleTimeRange(0.0, 1.0 / 30, 1.5);         // a still stretched over the wait
    camera->insertTimeRange(asset, video, 0.0, 1.0, 2.0);  // after a gap
    ASSERT_EQ(camera->segments().size(), 3u);
    EXPECT_DOUBLE_EQ(camera->segments()[0].duration, 1.5);
    EXPECT_TRUE(camera->segments()[1].empty());
    EXPECT_DOUBLE_EQ(camera->segments()[2].at, 2.0);
    EXPECT_EQ(camera->segmentAt(1.7), &camera->segments()[1]);
    EXPECT_EQ(camera->segmentAt(3.5), nullptr);

    // Ranges outside the source, and tracks of the other kind, are refused.
    EXPECT_THROW(t->insertTimeRange(asset, video, 5.0, 1.0, 0.0), PlatformError);
    EXPECT_THROW(t->insertTimeRange(asset, asset->tracks(MediaType::audio)[0].id, 0, 1, 0), PlatformError);
}

TEST_F(Composing, ExportWithoutACompositorKeepsThePictureItsTurnAndTheSound) {
    auto asset = Asset::load(clip);
    Composition c;
    for (const auto& source : asset->tracks()) {
        auto* t = c.addMutableTrack(source.type);
        t->preferredTransform = source.preferredTransform;
        t->insertTimeRange(asset, source.id, 1.0, 1.5, 0.0);
    }
    auto out = dir / "out.mov";
    ExportSession::make(c)->exportTo(out);
    EXPECT_NE(output("ffprobe -v error -show_entries format=format_name -of csv=p=0 " + q(out)).find("mp4"),
              std::string::npos);
    auto back = Asset::load(out);
    EXPECT_NEAR(back->duration(), 1.5, 0.05);
    EXPECT_EQ(back->tracks(MediaType::video)[0].preferredTransform, asset->tracks(MediaType::video)[0].preferredTransform);
    EXPECT_FALSE(back->tracks(MediaType::video)[0].preferredTransform.isIdentity());
    EXPECT_GT(test_support::toneAmplitudeIn(out, 440), 0.05);

    // A failed export leaves nothing behind.
    EXPECT_THROW(ExportSession::make(c)->exportTo(dir / "no-such-folder" / "x.mp4"), PlatformError);
    EXPECT_FALSE(fs::exists(dir / "no-such-folder" / "x.mp4"));
}

TEST_F(Composing, ExportKeepsTheLastFrameAndInterleavesSoundWithPicture) {
    // Longer than what the writer would hold back on its own to interleave.
    auto longClip = dir / "long.mp4";
    run("ffmpeg -y -f lavfi -i testsrc2=size=64x48:rate=10:duration=14 -f lavfi "
        "-i sine=frequency=440:sample_rate=48000:duration=14 -ac 2 -c:v libx264 -pix_fmt yuv420p -c:a aac " +
        q(longClip));
    auto asset = Asset::load(longClip);
    Composition c;
    for (const auto& source : asset->tracks()) c.addMutableTrack(source.type)->insertTimeRange(asset, source.id, 0, 13, 0);
    auto out = dir / "long-out.mp4";
    ExportSession::make(c)->exportTo(out);
    // 130 frames of 0.1 s: the last one lasts too.
    EXPECT_EQ(output("ffprobe -v error -select_streams v -count_frames -show_entries stream=nb_read_frames,duration "
                     "-of csv=p=0 " + q(out)),
              "13.000000,130\n");
    // In file order, sound never runs more than a second and a half ahead of the picture or behind it.
    std::istringstream packets(
        output("ffprobe -v error -show_entries packet=codec_type,dts_time,pos -of csv=p=0 " + q(out)));
    std::vector<std::tuple<long, bool, double>> inFile;  // position, is video, time
    for (std::string line; std::getline(packets, line);) {
        const auto a = line.find(','), b = line.rfind(',');
        if (a == std::string::npos || a == b) continue;
        inFile.emplace_back(std::atol(line.c_str() + b + 1), line.rfind("video", 0) == 0,
                            std::strtod(line.c_str() + a + 1, nullptr));
    }
    std::sort(inFile.begin(), inFile.end());
    double video = 0, audio = 0, worst = 0;
    for (const auto& [pos, isVideo, t] : inFile) {
        (isVideo ? video : audio) = t;
        if (video > 0 && audio > 0) worst = std::max(worst, std::abs(video - audio));
    }
    EXPECT_GT(video, 12.5);
    EXPECT_GT(audio, 12.5);
    EXPECT_LT(worst, 1.5);
    EXPECT_GT(test_support::toneAmplitudeIn(out, 440), 0.05);
}

TEST(ExportFrameRate, RoundsHoldsAtSixtyAndFallsBackToThirty) {
    const std::pair<double, int> cases[] = {{29.97, 30}, {59.94, 60}, {24.5, 25}, {120, 60}, {1, 30}, {0, 30}};
    for (auto [rate, fps] : cases) EXPECT_EQ(exportFrameRate(rate), fps) << rate;
}

}  // namespace
}  // namespace zov::platform::media
