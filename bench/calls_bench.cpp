// Meeting detection and the call recording's mixdown.
//   one scan over 200 windows; one follow step of the record button;
//   mixdown of captures of growing length against the ffmpeg command line
//   doing the same (video copied, audio tracks summed at full level, AAC 160k);
//   the capture writer at 2560x1440, 30 frames a second.
#include "computer/calls/desktop_calls.hpp"
#include "platform/desktop/scenario.hpp"
#include "platform/media/mixdown.hpp"
#include "platform/screen_capture/screen_capture.hpp"

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <thread>

namespace {

using namespace zov;
using nlohmann::json;
namespace fs = std::filesystem;

std::shared_ptr<platform::desktop::ScenarioDesktop> desktopWith(int windows) {
    json apps = json::array(), list = json::array();
    for (int i = 0; i < 20; ++i)
        apps.push_back({{"pid", 100 + i}, {"name", "App"}, {"bundle_id", "org.example.app" + std::to_string(i)}});
    apps.push_back({{"pid", 10}, {"name", "zoom.us"}, {"bundle_id", "us.zoom.xos"}});
    for (int i = 0; i < windows; ++i)
        list.push_back({{"kCGWindowNumber", 1000 + i},
                        {"kCGWindowOwnerPID", i + 1 == windows ? 10 : 100 + i % 20},
                        {"kCGWindowName", i + 1 == windows ? "Weekly zoom meeting" : "Document " + std::to_string(i)},
                        {"kCGWindowLayer", 0},
                        {"kCGWindowBounds", {{"X", i}, {"Y", i}, {"Width", 800}, {"Height", 600}}}});
    return platform::desktop::ScenarioDesktop::fromText(
        json{{"apps", apps}, {"call_windows", list}, {"screens", json::array({{{"frame", {0, 0, 1440, 900}}}})}}.dump(),
        "bench");
}

void BM_ScanOf200Windows(benchmark::State& state) {
    auto desktop = desktopWith(200);
    for (auto _ : state) {
        auto entries = computer::DesktopCalls::entries(*desktop, desktop->windowList(), {});
        std::vector<computer::MeetingWindow> windows;
        for (auto& e : entries) windows.push_back(e.window);
        benchmark::DoNotOptimize(computer::MeetingDetector::detect(windows));
    }
}
BENCHMARK(BM_ScanOf200Windows);

void BM_FollowStep(benchmark::State& state) {
    auto desktop = desktopWith(200);
    platform::desktop::setShared(desktop);
    computer::DesktopCalls::Options o;
    o.clock = std::make_shared<computer::ManualClock>();
    o.measure = [](const std::string& s) { return 7.0 * static_cast<double>(s.size()); };
    o.onMain = o.inBackground = [](std::function<void()> w) { w(); };
    computer::DesktopCalls calls(o);
    calls.scan();
    for (auto _ : state) calls.follow();
    platform::desktop::setShared(nullptr);
}
BENCHMARK(BM_FollowStep);

// A capture of `seconds`: small H.264 picture, two AAC tracks; made once per length.
fs::path capture(int seconds) {
    static std::map<int, fs::path> made;
    if (auto it = made.find(seconds); it != made.end()) return it->second;
    fs::path dir = fs::temp_directory_path() / "zov-calls-bench";
    fs::create_directories(dir);
    fs::path p = dir / ("capture-" + std::to_string(seconds) + ".mp4");
    if (!fs::exists(p)) {
        std::string cmd = "ffmpeg -y -v quiet -f lavfi -i testsrc2=size=640x360:rate=30 -f lavfi -i "
                          "sine=frequency=440:sample_rate=48000 -f lavfi -i sine=frequency=880:sample_rate=48000 -t " +
                          std::to_string(seconds) +
                          " -map 0:v -map 1:a -map 2:a -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -ac 2 '" +
                          p.string() + "'";
        if (std::system(cmd.c_str()) != 0) return {};
    }
    made[seconds] = p;
    return p;
}

void BM_MixDown(benchmark::State& state) {
    auto source = capture(static_cast<int>(state.range(0)));
    if (source.empty()) return state.SkipWithError("no ffmpeg");
    auto out = source.parent_path() / "mix.mp4";
    for (auto _ : state) platform::media::mixDown(source, out);
    state.counters["capture_s"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_MixDown)->Arg(60)->Arg(150)->Arg(600)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FfmpegMixSameWork(benchmark::State& state) {
    auto source = capture(static_cast<int>(state.range(0)));
    if (source.empty()) return state.SkipWithError("no ffmpeg");
    std::string cmd = "ffmpeg -y -v quiet -i '" + source.string() +
                      "' -filter_complex '[0:a:0][0:a:1]amix=inputs=2:normalize=0[a]' -map 0:v -map '[a]' -c:v copy "
                      "-c:a aac -b:a 160k -ar 48000 -ac 2 '" +
                      (source.parent_path() / "ffmix.mp4").string() + "'";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("ffmpeg failed");
    state.counters["capture_s"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_FfmpegMixSameWork)->Arg(60)->Arg(150)->Arg(600)->Unit(benchmark::kMillisecond)->Iterations(1);

// The capture writer at 2560x1440 and 30 frames a second, paced as a live
// capture would be, with both sounds: CPU seconds spent (all threads, the
// encoders' included) per recorded second, and the share of the frames due
// in that time that were written (below 1: the encoder falls behind).
void BM_CaptureWriter2560x1440(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / "zov-calls-bench";
    fs::create_directories(dir);
    const fs::path clip = dir / "window-2560x1440.mp4";
    if (!fs::exists(clip) &&
        std::system(("ffmpeg -y -v quiet -f lavfi -i testsrc2=size=2560x1440:rate=30:duration=4 -c:v libx264 "
                     "-preset ultrafast -pix_fmt yuv420p '" +
                     clip.string() + "'")
                        .c_str()) != 0)
        return state.SkipWithError("no ffmpeg");
    json window = {{"kCGWindowNumber", 7},   {"kCGWindowOwnerPID", 10}, {"kCGWindowName", "Call"},
                   {"kCGWindowLayer", 0},    {"clip", clip.string()},
                   {"kCGWindowBounds", {{"X", 0}, {"Y", 0}, {"Width", 1280}, {"Height", 720}}}};
    auto desktop = platform::desktop::ScenarioDesktop::fromText(
        json{{"call_windows", {window}}, {"screens", json::array({{{"frame", {0, 0, 1280, 720}}, {"scale", 2}}})}}
            .dump(),
        "bench");
    const int seconds = static_cast<int>(state.range(0));
    auto tone = [](double frequency) {
        std::vector<float> s(48000 * 30);
        for (std::size_t i = 0; i < s.size(); ++i)
            s[i] = 0.3f * static_cast<float>(std::sin(2 * 3.141592653589793 * frequency * static_cast<double>(i) / 48000));
        platform::audio_capture::MemoryCapture::Options o;
        o.realtime = true;
        return std::make_shared<platform::audio_capture::MemoryCapture>(std::move(s), 48000, o);
    };
    auto cpuSeconds = [] {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    namespace sc = platform::screen_capture;
    double cpuPerSecond = 0, share = 0;
    for (auto _ : state) {
        sc::StreamConfiguration config;
        config.width = 2560;
        config.height = 1440;
        std::promise<void> finished;
        sc::StreamCallbacks callbacks;
        callbacks.recordingDidFinish = [&] { finished.set_value(); };
        callbacks.recordingDidFail = [&](const std::string&) { finished.set_value(); };
        sc::Stream stream(*desktop, {{7, {0, 0, 1280, 720}, "Call", 10}, 2}, config, {tone(440), tone(880)},
                          callbacks);
        stream.addRecordingOutput({dir / "capture-2560x1440.mp4"});
        const double before = cpuSeconds();
        stream.startCapture();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        stream.stopCapture();
        finished.get_future().wait();
        const double recorded = static_cast<double>(stream.framesWritten()) / 30.0;
        cpuPerSecond = recorded > 0 ? (cpuSeconds() - before) / recorded : 0;
        share = recorded / seconds;
    }
    state.counters["cpu_s_per_recorded_s"] = cpuPerSecond;
    state.counters["frames_written_of_due"] = share;
}
BENCHMARK(BM_CaptureWriter2560x1440)->Arg(10)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
