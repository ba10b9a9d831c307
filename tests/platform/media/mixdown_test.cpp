#include "platform/media/export.hpp"
#include "platform/media/mixdown.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace zov::platform::media {
namespace {

namespace fs = std::filesystem;

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

void run(const std::string& command) { ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command; }

std::string output(const std::string& command) {
    std::string out;
    if (FILE* f = popen((command + " 2>/dev/null").c_str(), "r")) {
        char buf[4096];
        while (std::size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
        pclose(f);
    }
    return out;
}

// The first channel of an audio track as 48 kHz floats.
std::vector<float> samples(const fs::path& media, const std::string& map) {
    fs::path raw = media;
    raw += ".f32";
    std::system(("ffmpeg -y -v quiet -i " + q(media) + " -map " + map + " -ac 1 -ar 48000 -f f32le " + q(raw)).c_str());
    std::ifstream in(raw, std::ios::binary);
    std::vector<float> out;
    float v;
    while (in.read(reinterpret_cast<char*>(&v), sizeof v)) out.push_back(v);
    return out;
}

double amplitude(const std::vector<float>& x, double frequency) {
    if (x.empty()) return 0;
    const double c = 2 * std::cos(2 * std::numbers::pi * frequency / 48000);
    double s1 = 0, s2 = 0;
    for (float v : x) {
        const double s = v + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return 2 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - c * s1 * s2)) / static_cast<double>(x.size());
}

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
    auto mix = samples(out, "0:a:0");
    EXPECT_GT(amplitude(mix, 440), 0.05);
    EXPECT_GT(amplitude(mix, 880), 0.05);
}

TEST_F(Mixdown, AnExportOfTheSecondTrackHoldsOnlyTheMicrophone) {
    auto mic = dir / "mic.m4a";
    auto session = AudioExportSession::make(capture, 1);
    ASSERT_TRUE(session);
    session->exportTo(mic);
    auto x = samples(mic, "0:a:0");
    EXPECT_GT(amplitude(x, 880), 0.05);
    EXPECT_LT(amplitude(x, 440), 0.01);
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
