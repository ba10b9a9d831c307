// Recording and video edits against the ffmpeg command line doing the same work:
//   the edit compositor per frame at 1920x1080 and 2880x1800, with and without
//   blurred regions, against an overlay + gblur filter graph;
//   "bake_camera" of a 60 s recording against ffmpeg overlaying a pre-masked camera;
//   audio levels and the mono downmix on 10 and 60 minutes of sound against
//   ffmpeg's astats and pan (time should grow linearly with length).
#include "computer/media/edit_compositor.hpp"
#include "computer/media/media.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace zov::computer;
namespace fs = std::filesystem;
namespace pm = zov::platform::media;

fs::path folder() {
    static const fs::path d = [] {
        auto p = fs::temp_directory_path() / "zov-media-bench";
        fs::create_directories(p);
        return p;
    }();
    return d;
}

bool sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Made once by ffmpeg's command line with `args`; empty when ffmpeg failed.
fs::path made(const std::string& name, const std::string& args) {
    const fs::path p = folder() / name;
    if (!fs::exists(p) && !sh("ffmpeg -nostdin -y -v quiet " + args + " '" + (folder() / ("tmp-" + name)).string() +
                              "' && mv '" + (folder() / ("tmp-" + name)).string() + "' '" + p.string() + "'"))
        return {};
    return p;
}

// A BGRA picture of vertical bars and a gradient, so blurring has work to do.
struct Picture {
    int width, height;
    std::vector<std::uint8_t> bytes;
    Picture(int w, int h, bool camera) : width(w), height(h), bytes(std::size_t(w) * h * 4) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                auto* p = &bytes[(std::size_t(y) * w + x) * 4];
                const bool bar = (x / 16) % 2;
                p[0] = camera ? (x < w / 2 ? 0 : 255) : static_cast<std::uint8_t>(bar ? 230 : 20);
                p[1] = static_cast<std::uint8_t>(y * 255 / h);
                p[2] = camera ? (x < w / 2 ? 255 : 0) : static_cast<std::uint8_t>(x * 255 / w);
                p[3] = 255;
            }
    }
    pm::Frame frame() { return {width, height, width * 4, bytes.data()}; }
};

// The frame of an edit: the screen inset on a canvas with rounded corners, a
// band blurred along its top when asked, the camera in a squircle bottom right.
void BM_EditCompositorFrame(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const bool blur = state.range(2) != 0;
    const double margin = width / 20.0;
    Picture screen(width, height, false), camera(640, 480, true), out(width, height, false);
    EditPlan plan;
    plan.natural = {double(width), double(height)};
    plan.crop = {0, 0, double(width), double(height)};
    plan.screen = {margin, margin, width - 2 * margin, height - 2 * margin};
    plan.background = RGB{0.12, 0.56, 1.0};
    plan.cornerRadius = width / 100.0;
    if (blur) plan.blur = {{{0, 0, 1, 0.1}, 20}};
    plan.cameraMode = "own";
    plan.bubble = Rect{width * 0.77, height * 0.77, width * 0.15, height * 0.15};
    plan.cornerShare = 0.25;
    EditInstruction instruction(0, 10, 1, 2, plan);
    pm::Frame s = screen.frame(), c = camera.frame(), o = out.frame();
    pm::CompositionRequest request;
    request.instruction = &instruction;
    request.sourceFrames = {{1, &s}, {2, &c}};
    request.output = &o;
    EditCompositor compositor;
    for (auto _ : state) {
        compositor.startRequest(request);
        benchmark::DoNotOptimize(out.bytes.data());
    }
}
BENCHMARK(BM_EditCompositorFrame)
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Args({2880, 1800, 0})
    ->Args({2880, 1800, 1})
    ->Unit(benchmark::kMillisecond);

// The same picture work by ffmpeg on 60 frames of testsrc2 (decoding a lavfi
// source and no encoding): pad onto a canvas, a blurred band overlaid at the
// top, the camera scaled and overlaid. Time per frame.
void BM_FfmpegOverlayBlurFrame(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const bool blur = state.range(2) != 0;
    const int inner = width - 2 * (width / 20), innerH = height - 2 * (height / 20);
    std::string graph = "[0:v]scale=" + std::to_string(inner) + ":" + std::to_string(innerH) + ",pad=" +
                        std::to_string(width) + ":" + std::to_string(height) + ":(ow-iw)/2:(oh-ih)/2:0x1e90ff[s];";
    if (blur)
        graph += "[s]split[a][b];[b]crop=iw:ih/10:0:0,gblur=sigma=20[bb];[a][bb]overlay=0:0[s];";
    graph += "[1:v]scale=" + std::to_string(width * 15 / 100) + ":" + std::to_string(height * 15 / 100) +
             ",hflip[c];[s][c]overlay=W*0.77:H*0.77";
    const std::string cmd = "ffmpeg -nostdin -v quiet -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
                            std::to_string(height) + ":rate=30:duration=2 -f lavfi -i testsrc2=size=640x480:rate=30:"
                            "duration=2 -filter_complex '" + graph + "' -f null -";
    for (auto _ : state)
        if (!sh(cmd)) state.SkipWithError("ffmpeg failed");
    // Inverted rate: wall seconds / (frames / 1000) = milliseconds a frame.
    state.counters["ms_per_frame"] = benchmark::Counter(60.0 * static_cast<double>(state.iterations()) / 1000,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FfmpegOverlayBlurFrame)
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Args({2880, 1800, 0})
    ->Args({2880, 1800, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

fs::path screenRecording(int seconds) {
    return made("screen-" + std::to_string(seconds) + ".mp4",
                "-f lavfi -i testsrc2=size=1920x1080:rate=30:duration=" + std::to_string(seconds) +
                    " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds) +
                    " -ac 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac");
}
fs::path cameraRecording(int seconds) {
    return made("camera-" + std::to_string(seconds) + ".mp4",
                "-f lavfi -i testsrc=size=640x480:rate=30:duration=" + std::to_string(seconds) +
                    " -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
}

void BM_BakeCamera(benchmark::State& state) {
    const int seconds = static_cast<int>(state.range(0));
    const auto screen = screenRecording(seconds), camera = cameraRecording(seconds);
    if (screen.empty() || camera.empty()) return state.SkipWithError("no ffmpeg");
    const auto out = folder() / "baked.mp4";
    for (auto _ : state) {
        auto r = CameraBaker::bake(screen.string(), camera.string(), out.string(), 0, {}, std::nullopt);
        if (!r.ok) state.SkipWithError(r.error.value_or("failed").c_str());
    }
    state.counters["recording_s"] = seconds;
}
BENCHMARK(BM_BakeCamera)->Arg(60)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// ffmpeg overlaying a camera already masked (a rounded-corner alpha PNG merged
// beforehand, so the mask costs nothing), mirrored, encoded as the bake does.
void BM_FfmpegOverlayPremaskedCamera(benchmark::State& state) {
    const int seconds = static_cast<int>(state.range(0));
    const auto screen = screenRecording(seconds), camera = cameraRecording(seconds);
    const auto mask = made("mask.png", "-f lavfi -i color=white:size=288x288,format=gray,geq=lum='255*lte(hypot(max(0\\,abs(X-143.5)-111)\\,max(0\\,abs(Y-143.5)-111))\\,32)' -frames:v 1");
    if (screen.empty() || camera.empty() || mask.empty()) return state.SkipWithError("no ffmpeg");
    const auto out = folder() / "ffbaked.mp4";
    const std::string cmd = "ffmpeg -nostdin -y -v quiet -i '" + screen.string() + "' -i '" + camera.string() +
                            "' -loop 1 -i '" + mask.string() +
                            "' -filter_complex '[1:v]scale=384:288,crop=288:288,hflip[c];[2:v]format=gray[m];"
                            "[c][m]alphamerge[cm];[0:v][cm]overlay=1574:756:shortest=1' -c:v libx264 -preset veryfast "
                            "-crf 16 -c:a aac '" + out.string() + "'";
    for (auto _ : state)
        if (!sh(cmd)) state.SkipWithError("ffmpeg failed");
    state.counters["recording_s"] = seconds;
}
BENCHMARK(BM_FfmpegOverlayPremaskedCamera)->Arg(60)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

fs::path sound(int minutes) {
    return made("sound-" + std::to_string(minutes) + ".m4a",
                "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + std::to_string(minutes * 60) +
                    " -f lavfi -i sine=frequency=660:sample_rate=48000:duration=" + std::to_string(minutes * 60) +
                    " -filter_complex '[0:a][1:a]join=inputs=2:channel_layout=stereo' -c:a aac");
}

void BM_AudioLevels(benchmark::State& state) {
    const auto file = sound(static_cast<int>(state.range(0)));
    if (file.empty()) return state.SkipWithError("no ffmpeg");
    for (auto _ : state) benchmark::DoNotOptimize(AudioLevels::measure(file.string()));
    state.counters["minutes"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_AudioLevels)->Arg(10)->Arg(60)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_FfmpegAstats(benchmark::State& state) {
    const auto file = sound(static_cast<int>(state.range(0)));
    if (file.empty()) return state.SkipWithError("no ffmpeg");
    const std::string cmd = "ffmpeg -nostdin -v quiet -i '" + file.string() +
                            "' -af aresample=8000,asetnsamples=800,astats=metadata=1:reset=1 -f null -";
    for (auto _ : state)
        if (!sh(cmd)) state.SkipWithError("ffmpeg failed");
    state.counters["minutes"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_FfmpegAstats)->Arg(10)->Arg(60)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_MonoDownmix(benchmark::State& state) {
    const auto file = sound(static_cast<int>(state.range(0)));
    if (file.empty()) return state.SkipWithError("no ffmpeg");
    const auto out = folder() / "mono.m4a";
    for (auto _ : state) {
        auto r = AudioDownmixer::mono(file.string(), out.string());
        if (!r.ok) state.SkipWithError(r.error.value_or("failed").c_str());
    }
    state.counters["minutes"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_MonoDownmix)->Arg(10)->Arg(60)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_FfmpegPanMono(benchmark::State& state) {
    const auto file = sound(static_cast<int>(state.range(0)));
    if (file.empty()) return state.SkipWithError("no ffmpeg");
    const std::string cmd = "ffmpeg -nostdin -y -v quiet -i '" + file.string() +
                            "' -af 'pan=mono|c0=0.5*c0+0.5*c1' -c:a aac '" + (folder() / "ffmono.m4a").string() + "'";
    for (auto _ : state)
        if (!sh(cmd)) state.SkipWithError("ffmpeg failed");
    state.counters["minutes"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_FfmpegPanMono)->Arg(10)->Arg(60)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
