#pragma once
// Media files for the media actions, made once per test program by ffmpeg:
// a 10 s 1920x1080 screen with a stereo sine, a camera clip red on its left
// and blue on its right, a turned clip, a silent video.
#include "platform/base/util.hpp"
#include "tests/computer/computer_process.hpp"
#include "tests/media_probe.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zov::computer::test_support {

class MediaFixture : public ::testing::Test {
protected:
    static std::filesystem::path shared() {
        static std::filesystem::path d = std::filesystem::temp_directory_path() /
                                         ("zov-media-e2e-" + std::to_string(::getpid()));
        return d;
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(shared()); }

    void SetUp() override {
        dir = shared() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(dir / "home");
        std::ofstream(dir / "scenario.json") << "{}";
    }

    Computer computer() {
        return Computer({{"ZOV_DESKTOP_SCENARIO", (dir / "scenario.json").string()}, {"HOME", (dir / "home").string()}});
    }

    // Made on first use.
    static std::filesystem::path make(const std::string& name, const std::string& args) {
        auto p = shared() / name;
        if (!std::filesystem::exists(p)) {
            std::filesystem::create_directories(shared());
            zov::test_support::run("ffmpeg -y " + args + " " + zov::test_support::q(shared() / ("tmp-" + name)));
            std::filesystem::rename(shared() / ("tmp-" + name), p);
        }
        return p;
    }
    static std::filesystem::path screen() {
        return make("screen.mp4",
                    "-f lavfi -i testsrc2=size=1920x1080:rate=30:duration=10 -f lavfi "
                    "-i sine=frequency=440:sample_rate=48000:duration=10 -ac 2 -c:v libx264 -preset ultrafast "
                    "-pix_fmt yuv420p -c:a aac");
    }
    // The same at 640x360, where the size does not matter.
    static std::filesystem::path small() {
        return make("small.mp4",
                    "-f lavfi -i testsrc2=size=640x360:rate=30:duration=10 -f lavfi "
                    "-i sine=frequency=440:sample_rate=48000:duration=10 -ac 2 -c:v libx264 -preset ultrafast "
                    "-pix_fmt yuv420p -c:a aac");
    }
    // 3 s of the screen, for the bakes.
    static std::filesystem::path shortScreen() {
        return make("screen3.mp4",
                    "-f lavfi -i testsrc2=size=1920x1080:rate=30:duration=3 -f lavfi "
                    "-i sine=frequency=440:sample_rate=48000:duration=3 -ac 2 -c:v libx264 -preset ultrafast "
                    "-pix_fmt yuv420p -c:a aac");
    }
    // Red left half, blue right half, with a white square whose place tells the time:
    // its left edge is at 60 + 100 t pixels.
    static std::filesystem::path camera(double seconds = 4) {
        std::ostringstream name;
        name << "camera-" << seconds << ".mp4";
        std::ostringstream args;
        args << "-f lavfi -i color=c=red:size=320x240:rate=30:duration=" << seconds
             << " -f lavfi -i color=c=white:size=20x20:rate=30:duration=" << seconds
             << " -filter_complex \"[0]drawbox=x=160:y=0:w=160:h=240:color=blue:t=fill[bg];"
                "[bg][1]overlay=x='60+100*t':y=200\" -c:v libx264 -preset ultrafast -pix_fmt yuv420p";
        return make(name.str(), args.str());
    }
    static std::filesystem::path turned() {
        auto plain = make("plain.mp4",
                          "-f lavfi -i testsrc2=size=320x240:rate=25:duration=3 -f lavfi "
                          "-i sine=frequency=440:sample_rate=44100:duration=3 -ac 2 -c:v libx264 -preset ultrafast "
                          "-pix_fmt yuv420p -c:a aac");
        return make("turned.mp4", "-i " + zov::test_support::q(plain) + " -c copy -metadata:s:v:0 rotate=90");
    }
    static std::filesystem::path silentVideo() {
        return make("silent.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -c:v libx264 -preset ultrafast "
                                  "-pix_fmt yuv420p");
    }

    static double durationOf(const std::filesystem::path& p) {
        auto text = zov::test_support::output("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                                              zov::test_support::q(p));
        return text.empty() ? -1 : std::stod(text);
    }
    static std::string rotationOf(const std::filesystem::path& p) {
        return zov::test_support::output("ffprobe -v error -select_streams v -show_entries side_data=rotation -of "
                                         "csv=p=0 " + zov::test_support::q(p));
    }
    // A look at one decoded frame: red, green, blue of pixel (x, y) at t seconds.
    static std::array<int, 3> pixelAt(const std::filesystem::path& p, double t, int x, int y) {
        std::ostringstream cmd;
        cmd << "ffmpeg -v quiet -ss " << t << " -i " << zov::test_support::q(p)
            << " -frames:v 1 -vf format=rgb24,crop=1:1:" << x << ":" << y << " -f rawvideo -pix_fmt rgb24 -";
        auto bytes = zov::test_support::output(cmd.str());
        if (bytes.size() < 3) return {-1, -1, -1};
        return {static_cast<std::uint8_t>(bytes[0]), static_cast<std::uint8_t>(bytes[1]),
                static_cast<std::uint8_t>(bytes[2])};
    }

    std::filesystem::path dir;
};

}  // namespace zov::computer::test_support
