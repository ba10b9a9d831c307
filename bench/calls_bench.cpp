// Meeting detection and the call recording's mixdown.
//   one scan over 200 windows; one follow step of the record button;
//   mixdown of captures of growing length against the ffmpeg command line
//   doing the same (video copied, audio tracks summed at full level, AAC 160k).
#include "computer/calls/desktop_calls.hpp"
#include "platform/desktop/scenario.hpp"
#include "platform/media/mixdown.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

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

}  // namespace
