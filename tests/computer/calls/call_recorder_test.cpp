#include "computer/calls/call_recorder.hpp"
#include "platform/desktop/scenario.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zov::computer {
namespace {

namespace fs = std::filesystem;

TEST(CallRecorder, CaptureSizeAndFiles) {
    struct Case {
        double w, h, scale;
        CaptureSize size;
    } cases[] = {{801, 601, 1, {800, 600}}, {1501, 901, 2, {2560, 1536}}, {0, 0, 2, {0, 0}}, {3, 3, 1, {2, 2}}};
    for (const auto& c : cases) EXPECT_EQ(CallRecorder::captureSize(c.w, c.h, c.scale), c.size) << c.w;
    EXPECT_EQ(CallRecorder::capturePath("/f/call.mp4"), "/f/call.capture.mp4");
    EXPECT_EQ(CallRecorder::capturePath("/f/call"), "/f/call.capture.mp4");
    EXPECT_EQ(CallRecorder::capturePath("/f/a.b.m4a"), "/f/a.b.capture.mp4");
}

TEST(CallRecorder, StopWithoutCaptureAndStartOnAnUnknownWindow) {
    auto desktop = platform::desktop::ScenarioDesktop::fromText(R"({"call_windows": []})", "test");
    platform::desktop::setShared(desktop);
    CallRecorder r;
    EXPECT_THROW(
        try { r.start(99, "/tmp/zov-none/call.mp4"); } catch (const RecordingError& e) {
            EXPECT_STREQ(e.what(), kWindowUnavailableText);
            throw;
        },
        RecordingError);
    EXPECT_EQ(r.stop(), "Not recording.");
    EXPECT_EQ(r.stop(), "Not recording.");
    platform::desktop::setShared(nullptr);
}

TEST(CallRecorder, AMixThatFailsLeavesTheCaptureAsTheDestination) {
    auto dir = fs::temp_directory_path() / ("zov-recorder-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto capture = dir / "call.capture.mp4", destination = dir / "call.mp4";
    std::ofstream(capture) << "not a movie";
    std::ofstream(destination) << "an older file";
    EXPECT_EQ(CallRecorder::finish(capture, destination), std::nullopt);
    EXPECT_FALSE(fs::exists(capture));
    std::ifstream in(destination);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "not a movie");
    EXPECT_FALSE(fs::exists(dir / "mic.m4a"));
    // When even the rename fails, the failure is told and the capture stays.
    std::ofstream(capture) << "not a movie";
    fs::remove(destination);
    fs::create_directories(destination / "occupied");
    auto failure = CallRecorder::finish(capture, destination);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->rfind("The recording could not be saved", 0), 0u);
    EXPECT_TRUE(fs::exists(capture));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace zov::computer
