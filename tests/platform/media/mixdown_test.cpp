#include "platform/media/export.hpp"
#include "platform/media/mixdown.hpp"
#include "tests/media_probe.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace zov::platform::media {
namespace {

namespace fs = std::filesystem;

using test_support::output;
using test_support::q;
using test_support::run;

class Mixdown : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("zov-mixdown-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        // A capture: H.264 picture, then a 440 Hz and an 880 Hz AAC track.
        capture = dir / "call.capture.mp4";
        run("ffmpeg -y -f lavfi -i testsrc2=size=320x240:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 "
            "-f lavfi -i sine=frequency=880:sample_rate=44100 -t 2 -map 0:v -map 1:a -map 2:a -c:v libx264 "
            "-pix_fmt yuv420p -c:a aac -ac 2 " + q(capture));
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir, capture;
};

TEST_F(Mixdown, CopiesTheVideoAndSumsEveryTrackIntoOneStereoAacTrack) {
    auto out = dir / "call.m4a";  // MPEG-4 with video whatever the extension
    mixDown(capture, out);
    EXPECT_EQ(output("ffprobe -v error -show_entries stream=codec_type,codec_name,sample_rate,channels,bit_rate -of "
                     "csv=p=0 " + q(out)).substr(0, 5),
              "h264,");
    auto streams = output("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 " + q(out));
    EXPECT_EQ(streams, "h264\naac,48000,2\n");
    auto frames = [&](const fs::path& p) {
        return output("ffmpeg -v error -i " + q(p) + " -map 0:v -c copy -f framemd5 - | grep -v '^#'");
    };
    EXPECT_FALSE(frames(capture).empty());
    EXPECT_EQ(frames(out), frames(capture));
    EXPECT_GT(test_support::toneAmplitudeIn(out, 440), 0.05);
    EXPECT_GT(test_support::toneAmplitudeIn(out, 880), 0.05);
}

TEST_F(Mixdown, EachTrackIsMixedFromItsOwnStart) {
    // The microphone starts 1 s after the system sound.
    auto late = dir / "late.capture.mp4";
    run("ffmpeg -y -f lavfi -i testsrc2=size=320x240:rate=30:duration=2 -f lavfi -i "
        "sine=frequency=440:sample_rate=48000:duration=2 -itsoffset 1 -f lavfi -i "
        "sine=frequency=880:sample_rate=48000:duration=1 -map 0:v -map 1:a -map 2:a -c:v libx264 -pix_fmt yuv420p "
        "-c:a aac -ac 2 " + q(late));
    auto out = dir / "late.mp4";
    mixDown(late, out);
    auto tone = [&](double from, double frequency) {
        std::vector<float> x;
        const std::string bytes = output("ffmpeg -v quiet -ss " + std::to_string(from) + " -t 0.6 -i " + q(out) +
                                         " -map 0:a -ac 1 -ar 48000 -f f32le -");
        x.resize(bytes.size() / sizeof(float));
        std::memcpy(x.data(), bytes.data(), x.size() * sizeof(float));
        return test_support::toneAmplitude(x, 48000, frequency);
    };
    EXPECT_LT(tone(0.2, 880), 0.01);
    EXPECT_GT(tone(1.2, 880), 0.05);
    EXPECT_GT(tone(0.2, 440), 0.05);
    EXPECT_GT(tone(1.2, 440), 0.05);
}

TEST_F(Mixdown, AnExportOfTheSecondTrackHoldsOnlyTheMicrophone) {
    auto mic = dir / "mic.m4a";
    auto session = AudioExportSession::make(capture, 1);
    ASSERT_TRUE(session);
    session->exportTo(mic);
    EXPECT_GT(test_support::toneAmplitudeIn(mic, 880), 0.05);
    EXPECT_LT(test_support::toneAmplitudeIn(mic, 440), 0.01);
    EXPECT_FALSE(AudioExportSession::make(capture, 2));
}

TEST_F(Mixdown, ACaptureThatCannotBeReadToItsEndFails) {
    // The index first, then the samples cut short: the reader stops early.
    auto indexed = dir / "indexed.mp4";
    run("ffmpeg -y -i " + q(capture) + " -map 0 -c copy -movflags +faststart " + q(indexed));
    fs::resize_file(indexed, fs::file_size(indexed) * 6 / 10);
    EXPECT_THROW(mixDown(indexed, dir / "a.mp4"), MediaError);
    // Cut before its index: it cannot be opened at all.
    auto cut = dir / "cut.mp4";
    fs::copy_file(capture, cut);
    fs::resize_file(cut, fs::file_size(cut) / 2);
    EXPECT_THROW(mixDown(cut, dir / "b.mp4"), MediaError);
}

}  // namespace
}  // namespace zov::platform::media
