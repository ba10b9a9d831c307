// Sliding-window transcription: the token stream's lineage check and
// publication per update against the tokens of a window, and the time and
// memory of a window as a stream with a token subscriber grows from 1 to 60
// minutes (the window step looks up the pieces of every accumulated token,
// so its bookkeeping grows with the stream; the decode itself does not).
// Models are the TDT tone stand-ins.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "platform/base/util.hpp"
#include "speech/asr/streaming/sliding/manager.hpp"
#include "speech/asr/tdt/models.hpp"
#include "tests/plugins/tdt_tone_bundles.hpp"
#include "tests/plugins/tone_coding.hpp"

namespace {

using namespace zov::speech;
namespace tone = zov::testing::tone;
namespace fs = std::filesystem;

void BM_LineageAndPublication(benchmark::State& state) {
    const auto tokensPerWindow = static_cast<int>(state.range(0));
    std::vector<TokenTiming> tokens;
    for (int i = 0; i < tokensPerWindow; ++i)
        tokens.push_back({" w", i, i * 0.08, i * 0.08 + 0.08, 0.9f});
    zov::platform::dispatch::Channel<SlidingWindowTokenUpdate> channel;
    SlidingWindowTokenCursor cursor = SlidingWindowTokenCursor::fresh();
    std::int64_t centre = 0;
    for (auto _ : state) {
        const std::int64_t count = cursor.count;
        auto update = cursor.advance(tokens, count, count, count, {centre, centre + 240000}, {centre, centre + 176000},
                                     true);
        channel.send(std::move(update));
        benchmark::DoNotOptimize(channel.tryReceive());
        centre += 176000;
    }
    state.SetItemsProcessed(state.iterations() * tokensPerWindow);
}
BENCHMARK(BM_LineageAndPublication)->Arg(8)->Arg(64)->Arg(512);

AsrModels toneModelSet(const fs::path& folder) {
    const std::string plugin = ZOV_BINARY_DIR "/plugins/libzov_plugin_tdt_tone_executors.so";
    ::setenv("ZOV_COREML_PLUGINS", plugin.c_str(), 1);
    tone::RepositorySpec spec;
    spec.encoderFile = "Encoder.mlmodelc";
    spec.decoderFile = "Decoder.mlmodelc";
    spec.jointFile = "JointDecisionv3.mlmodelc";
    spec.vocabularyFile = "parakeet_vocab.json";
    tone::writeRepository(folder, spec);
    return AsrModels::loadLocal(folder, AsrModelVersion::v3);
}

double residentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

// `minutes` of speech (a token every 480 ms), fed one window's advance at a
// time; each window is timed from its last buffer to its update.
void BM_WindowAfterMinutes(benchmark::State& state) {
    const int minutes = static_cast<int>(state.range(0));
    const fs::path folder = fs::temp_directory_path() / ("zov-sliding-bench-" + zov::uuidString());
    const AsrModels models = toneModelSet(folder);
    std::vector<std::optional<int>> frames(static_cast<size_t>(11 * 1000 / 80));
    for (size_t i = 0; i < frames.size(); i += 6) frames[i] = static_cast<int>(1 + (i / 6) % 30);
    auto block = tone::synthesize(frames);
    block.resize(11 * 16000, 0.0f);  // exactly one window's advance, or a window can wait for audio never sent
    const auto format = *zov::platform::media::AudioFormat::standard(16000, 1);
    std::vector<zov::platform::media::PCMBuffer> buffers;
    for (size_t at = 0; at < block.size(); at += 1600) {
        const size_t n = std::min<size_t>(1600, block.size() - at);
        auto b = *zov::platform::media::PCMBuffer::make(format, static_cast<std::uint32_t>(n));
        std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(at), n, b.floatChannelData()[0]);
        b.setFrameLength(static_cast<std::uint32_t>(n));
        buffers.push_back(std::move(b));
    }
    for (auto _ : state) {
        SlidingWindowAsrManager m(SlidingWindowAsrConfig::defaultConfig());
        m.loadModels(models);
        auto tokens = m.tokenUpdates();
        auto updates = m.transcriptionUpdates();
        m.startStreaming(AudioSource::microphone);
        const int windows = minutes * 60 / 11;
        double firstMs = 0, lastMs = 0, rssAfterFirstMinute = 0;
        for (int w = 0; w < windows; ++w) {
            for (const auto& b : buffers) m.streamAudio(b);
            if (w == 0)
                for (size_t i = 0; i < 20; ++i) m.streamAudio(buffers[i]);  // the first window needs 13 s
            const auto start = std::chrono::steady_clock::now();
            if (!updates.next()) break;
            while (tokens.tryNext()) {
            }
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (w < 5) firstMs += ms / 5;
            if (w >= windows - 5) lastMs += ms / 5;
            if (w == std::min(windows - 1, 60 / 11)) rssAfterFirstMinute = residentMegabytes();
        }
        state.counters["windows"] = windows;
        state.counters["first5_ms_per_window"] = firstMs;
        state.counters["last5_ms_per_window"] = lastMs;
        state.counters["rss_growth_MB"] = residentMegabytes() - rssAfterFirstMinute;
        m.cancel();
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
}
BENCHMARK(BM_WindowAfterMinutes)->Arg(1)->Arg(60)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
