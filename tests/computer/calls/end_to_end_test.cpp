// zov-computer over pipes: the call watcher and recording requests.
#include "tests/computer/computer_process.hpp"
#include "tests/media_probe.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <thread>

namespace zov::computer {
namespace {

using nlohmann::json;
using test_support::Computer;
namespace fs = std::filesystem;

using zov::test_support::output;
using zov::test_support::q;
using zov::test_support::run;

double amplitude(const fs::path& media, double frequency) { return zov::test_support::toneAmplitudeIn(media, frequency); }

class CallsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("zov-calls-e2e-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir / "home");
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::vector<std::pair<std::string, std::string>> env(const json& scenario,
                                                         std::vector<std::pair<std::string, std::string>> more = {}) {
        auto path = dir / "scenario.json";
        std::ofstream(path) << scenario.dump();
        more.push_back({"ZOV_DESKTOP_SCENARIO", path.string()});
        more.push_back({"HOME", (dir / "home").string()});
        more.push_back({"ZOV_PANEL_LOG", (dir / "panels.jsonl").string()});
        return more;
    }
    static json apps() {
        return json::array({{{"pid", 10}, {"name", "zoom.us"}, {"bundle_id", "us.zoom.xos"}},
                            {{"pid", 11}, {"name", "Microsoft Teams"}, {"bundle_id", "com.microsoft.teams2"}}});
    }
    static json window(std::uint32_t number, int pid, const std::string& title) {
        return {{"kCGWindowNumber", number},
                {"kCGWindowOwnerPID", pid},
                {"kCGWindowName", title},
                {"kCGWindowLayer", 0},
                {"kCGWindowBounds", {{"X", 100}, {"Y", 50}, {"Width", 800}, {"Height", 600}}}};
    }
    // A call window of the given size playing clip.mp4, with a 440 Hz system
    // sound and an 880 Hz microphone, on one screen; `more` adds to the window.
    json recordingScenario(int width, int height, const json& more, double screenW, double screenH) {
        run("sox -n -r 48000 -b 16 -c 1 " + q(dir / "system.wav") + " synth 6 sine 440 vol 0.5");
        run("sox -n -r 44100 -b 16 -c 1 " + q(dir / "mic.wav") + " synth 6 sine 880 vol 0.5");
        auto w = window(42, 10, "Zoom Meeting");
        w["kCGWindowBounds"]["Width"] = width;
        w["kCGWindowBounds"]["Height"] = height;
        w["clip"] = (dir / "clip.mp4").string();
        w.update(more);
        fs::create_directories(dir / "rec");
        return {{"apps", apps()},
                {"screens", json::array({{{"frame", {0, 0, screenW, screenH}}, {"scale", 1}}})},
                {"call_windows", json::array({w})},
                {"system_sound", (dir / "system.wav").string()},
                {"microphone_sound", (dir / "mic.wav").string()}};
    }
    std::filesystem::path dir;
};

TEST_F(CallsEndToEnd, AZoomCallStartsAndEndsOnceBesideATeamsChat) {
    auto zoom = window(42, 10, "Weekly sync, zoom meeting | Zoom");
    zoom["shown"] = {1, 4};
    json scenario = {{"apps", apps()},
                     {"screens", json::array({{{"frame", {0, 0, 1440, 900}}}})},
                     {"call_windows", json::array({window(7, 11, "Chat | Ann | Microsoft Teams"), zoom})}};
    Computer c(env(scenario));
    EXPECT_EQ(c.call("calls_watch")["ok"], true);
    EXPECT_EQ(c.call("calls_watch")["ok"], true);
    json started = c.next();
    EXPECT_EQ(started, (json{{"event", "call"}, {"state", "started"}, {"app", "zoom_desktop"}, {"label", "Zoom"},
                             {"title", "Weekly sync, zoom meeting"}, {"window", 42}}));
    json ended = c.next();
    EXPECT_EQ(ended, (json{{"event", "call"}, {"state", "ended"}, {"app", "zoom_desktop"}, {"label", "Zoom"}}));
    // The button followed the window and was ordered above it, then out.
    std::ifstream log(dir / "panels.jsonl");
    std::string line;
    bool ordered = false, hidden = false;
    while (std::getline(log, line)) {
        auto e = json::parse(line);
        if (e["panel"] != "callButton") continue;
        if (e["kind"] == "order" && e["above"] == 42) ordered = true;
        if (e["kind"] == "hide") hidden = true;
    }
    EXPECT_TRUE(ordered);
    EXPECT_TRUE(hidden);
}

TEST_F(CallsEndToEnd, RecordingRequestsThatAreRefused) {
    json scenario = {{"apps", apps()}, {"call_windows", json::array({window(42, 10, "Zoom Meeting")})}};
    {
        Computer c(env(scenario));
        auto r = c.call("call_record_start", {{"window", 99}, {"path", (dir / "call.mp4").string()}});
        EXPECT_EQ(r["ok"], false);
        EXPECT_EQ(r["error"],
                  "The call window isn't available to record. Check Screen Recording for Zov in System Settings \u203a "
                  "Privacy & Security.");
        r = c.call("call_record_start", {{"window", 42}});
        EXPECT_EQ(r["error"], "No destination for the call recording.");
        EXPECT_EQ(c.call("call_record_stop")["ok"], true);
    }
    Computer old(env(scenario, {{"ZOV_COREML_OS_VERSION", "14.6"}}));
    auto r = old.call("call_record_start", {{"window", 42}, {"path", (dir / "call.mp4").string()}});
    EXPECT_EQ(r["error"], "Recording a desktop call needs macOS 15 or later.");
    EXPECT_FALSE(std::filesystem::exists(dir / "call.mp4"));
}

TEST_F(CallsEndToEnd, RecordsTheWindowWithSystemSoundAndMicrophone) {
    run("ffmpeg -y -f lavfi -i testsrc2=size=320x240:rate=30 -t 2 -pix_fmt yuv420p " + q(dir / "clip.mp4"));
    // Odd sizes are taken down to even.
    json scenario = recordingScenario(641, 481, json::object(), 1440, 900);
    const auto destination = dir / "rec" / "call.mp4";
    Computer c(env(scenario));
    auto reply = c.call("call_record_start", {{"window", 42}, {"path", destination.string()}});
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    ASSERT_EQ(c.pending().size(), 1u);
    EXPECT_EQ(c.pending()[0], (json{{"event", "call_recording"}, {"state", "started"}}));
    // A second start is refused while the first goes on.
    EXPECT_EQ(c.call("call_record_start", {{"window", 42}, {"path", (dir / "other.mp4").string()}})["ok"], false);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(c.call("call_record_stop")["ok"], true);
    json stopped = c.next();
    ASSERT_EQ(stopped["state"], "stopped") << stopped.dump();
    EXPECT_GE(stopped["durationMs"].get<std::int64_t>(), 3000);
    EXPECT_LT(stopped["durationMs"].get<std::int64_t>(), 15000);

    EXPECT_EQ(output("ffprobe -v error -show_entries stream=codec_name,width,height,sample_rate,channels -of csv=p=0 " +
                     q(destination)),
              "h264,640,480\naac,48000,2\n");
    auto rate = output("ffprobe -v error -select_streams v:0 -show_entries stream=avg_frame_rate -of csv=p=0 " +
                       q(destination));
    int num = 0, den = 1;
    ASSERT_EQ(std::sscanf(rate.c_str(), "%d/%d", &num, &den), 2) << rate;
    EXPECT_LE(static_cast<double>(num) / den, 30.0 + 1e-9);
    EXPECT_GT(amplitude(destination, 440), 0.05);
    EXPECT_GT(amplitude(destination, 880), 0.05);
    const auto mic = dir / "rec" / "mic.m4a";
    EXPECT_GT(amplitude(mic, 880), 0.05);
    EXPECT_LT(amplitude(mic, 440), 0.01);
    EXPECT_FALSE(fs::exists(dir / "rec" / "call.capture.mp4"));
}

TEST_F(CallsEndToEnd, ARecordingWhoseWindowClosesStopsByItselfWithPictureAndSoundInStep) {
    run("ffmpeg -y -f lavfi -i testsrc2=size=328x240:rate=30 -t 1 -pix_fmt yuv420p " + q(dir / "clip.mp4"));
    // A large window (the most work per frame) that closes 2.5 s in.
    json scenario = recordingScenario(2560, 1600, {{"shown", {0, 2.5}}}, 2560, 1600);
    const auto destination = dir / "rec" / "call.mp4";
    Computer c(env(scenario));
    ASSERT_EQ(c.call("call_record_start", {{"window", 42}, {"path", destination.string()}})["ok"], true);
    json stopped;
    for (int i = 0; i < 5 && stopped.is_null(); ++i)
        if (json e = c.next(30); e.is_null()) break;
        else if (e["event"] == "call_recording" && e["state"] != "started") stopped = e;
    ASSERT_EQ(stopped["state"], "stopped") << stopped.dump();
    EXPECT_GE(stopped["durationMs"].get<std::int64_t>(), 2000);
    EXPECT_FALSE(fs::exists(dir / "rec" / "call.capture.mp4"));
    auto seconds = [&](const std::string& stream) {
        auto text = output("ffprobe -v error -select_streams " + stream +
                           " -show_entries stream=duration -of csv=p=0 " + q(destination));
        return text.empty() ? -1.0 : std::stod(text);
    };
    const double video = seconds("v:0"), audio = seconds("a:0");
    EXPECT_GT(video, 1.5);
    EXPECT_NEAR(video, audio, 0.25) << video << " " << audio;
    EXPECT_GT(amplitude(destination, 880), 0.05);
}

}  // namespace
}  // namespace zov::computer
