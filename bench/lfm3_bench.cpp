// LFM3 audio runtime costs of our own code (stand-in models do trivial work):
// the log-mel front end whole and streamed, the tokenizer cold and warm, and
// offline and live transcription per second of audio.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "speech/asr/lfm3/manager.hpp"
#include "tests/plugins/lfm3_standins.hpp"

namespace {

using namespace zov::speech;
namespace standin = zov::testing::lfm3;
namespace tone = zov::testing::tone;

std::vector<float> noise(std::size_t n) {
    std::mt19937 rng(1);
    std::normal_distribution<float> d(0.0f, 0.1f);
    std::vector<float> out(n);
    for (auto& v : out) v = d(rng);
    return out;
}

void BM_MelWhole(benchmark::State& state) {
    const LFM3AudioLogMel mel;
    const auto audio = noise(static_cast<std::size_t>(state.range(0)) * 16000);
    for (auto _ : state) benchmark::DoNotOptimize(mel(audio).frames);
    state.SetItemsProcessed(state.iterations() * state.range(0));  // seconds of audio
}
BENCHMARK(BM_MelWhole)->Arg(10)->Arg(60);

void BM_MelStreamed100ms(benchmark::State& state) {
    const LFM3AudioLogMel mel;
    const auto audio = noise(10 * 16000);
    for (auto _ : state) {
        LFM3AudioMelStream stream(mel);
        std::int64_t frames = 0;
        for (std::size_t at = 0; at < audio.size(); at += 1600)
            frames += stream.push(std::span(audio).subspan(at, 1600), false).frames;
        benchmark::DoNotOptimize(frames + stream.push({}, true).frames);
    }
    state.SetItemsProcessed(state.iterations() * 10);
}
BENCHMARK(BM_MelStreamed100ms);

struct Folder {
    Folder() {
        standin::registerExecutors();
        path = std::filesystem::temp_directory_path() / ("zov-lfm3-bench-" + std::to_string(::getpid()));
        standin::writeModelFolder(path / "lfm3-audio-2b");
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

Folder& folder() {
    static Folder f;
    return f;
}

void BM_TokenizerEncode(benchmark::State& state) {
    const bool warm = state.range(0) != 0;
    LFM3AudioTokenizer tok(folder().path / "lfm3-audio-2b" / "assets" / "tokenizer.json");
    const std::string text = LFM3AudioConfig::ttsPrompt("The quick brown fox jumps over the lazy dog, twice.", "English", "UK male");
    if (warm) tok.encode(text);
    for (auto _ : state) {
        if (!warm) {
            state.PauseTiming();
            tok = LFM3AudioTokenizer(folder().path / "lfm3-audio-2b" / "assets" / "tokenizer.json");
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(tok.encode(text).size());
    }
}
BENCHMARK(BM_TokenizerEncode)->Arg(0)->Arg(1);

std::vector<float> script(double seconds) {
    std::vector<std::optional<int>> frames;
    std::mt19937 rng(3);
    while (frames.size() * 0.08 < seconds) {
        const int t = static_cast<int>(rng() % static_cast<unsigned>(tone::toneCount()));
        for (int i = 0; i < 3; ++i) frames.push_back(tone::tokenIdForTone(t));
        frames.resize(frames.size() + 3);
    }
    return tone::synthesize(frames);
}

// Cost per second of audio: flat across lengths means linear offline work.
void BM_OfflinePerSecond(benchmark::State& state) {
    LFM3AudioManager manager(LFM3AudioModels::load(folder().path / "lfm3-audio-2b", LFM3AudioBackend::coreML,
                                                   std::nullopt, false));
    const auto audio = script(double(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(manager.transcribe(audio).tokenCount);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OfflinePerSecond)->Arg(60)->Arg(600)->Iterations(1)->Unit(benchmark::kMillisecond);

// One live append of 0.96 s after `range` seconds of session: flat means no growth with session length.
void BM_LiveChunkAfter(benchmark::State& state) {
    LFM3AudioManager manager(LFM3AudioModels::load(folder().path / "lfm3-audio-2b", LFM3AudioBackend::coreML,
                                                   std::nullopt, false));
    const auto before = script(double(state.range(0)));
    const auto chunk = script(0.96);
    manager.startLiveTranscription();
    for (std::size_t at = 0; at < before.size(); at += 15360)
        manager.appendLiveAudio(std::span(before).subspan(at, std::min<std::size_t>(15360, before.size() - at)));
    for (auto _ : state) benchmark::DoNotOptimize(manager.appendLiveAudio(chunk).size());
    manager.cancelLiveTranscription();
}
BENCHMARK(BM_LiveChunkAfter)->Arg(60)->Arg(1800)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
