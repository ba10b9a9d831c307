// Diarization hot paths at their real sizes: the Nemotron 3 mel front end over
// an hour of audio, one speaker-cache compression of the offline preset, and
// segment building and the error rate over an hour of 10 ms frames.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "speech/audio/mel_spectrogram.hpp"
#include "speech/diarization/der.hpp"
#include "speech/diarization/nemotron3/diarizer.hpp"
#include "speech/diarization/nemotron3/frontend.hpp"
#include "speech/diarization/nemotron3/state.hpp"

using namespace zov::speech;

namespace {

constexpr std::int64_t kHourFrames = 360000;  // 10 ms frames

std::vector<float> noise(std::size_t n, float scale) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> d(-scale, scale);
    std::vector<float> v(n);
    for (auto& x : v) x = d(rng);
    return v;
}

// Eight speakers taking turns of a few seconds, with some overlap.
std::vector<float> hourOfProbabilities() {
    std::vector<float> p(static_cast<std::size_t>(kHourFrames * 8), 0.05f);
    std::mt19937 rng(5);
    std::int64_t f = 0;
    while (f < kHourFrames) {
        const std::int64_t len = 150 + static_cast<std::int64_t>(rng() % 600);
        const std::int64_t s = static_cast<std::int64_t>(rng() % 8);
        for (std::int64_t k = f; k < std::min(kHourFrames, f + len + 20); ++k)
            p[static_cast<std::size_t>(k * 8 + s)] = 0.9f;
        f += len + static_cast<std::int64_t>(rng() % 50);
    }
    return p;
}

void BM_MelFrontEndOneHour(benchmark::State& state) {
    const auto audio = noise(16000 * 3600, 0.1f);
    AudioMelSpectrogram extractor(nemotron3MelParams(0.97f));
    for (auto _ : state) {
        auto mel = extractor.computeFlatTransposed(audio, 0, AudioMelSpectrogram::PaddingMode::center, std::nullopt);
        benchmark::DoNotOptimize(mel.mel.data());
    }
    state.SetItemsProcessed(state.iterations() * 3600);
    state.counters["audio_seconds"] = 3600;
}
BENCHMARK(BM_MelFrontEndOneHour)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_CacheCompressionPerChunk(benchmark::State& state) {
    const auto config = Nemotron3Config::offline();
    Nemotron3StateUpdater updater(config, std::vector<float>(512, 0.1f));
    const std::int64_t X = config.spkcacheLen + 340;  // a full cache plus one chunk's pop
    const auto embs = noise(static_cast<std::size_t>(X * 512), 1.0f);
    auto preds = noise(static_cast<std::size_t>(X * 8), 0.5f);
    for (auto& p : preds) p += 0.5f;
    for (auto _ : state) {
        auto out = updater.compressSpkcache(embs, preds, X);
        benchmark::DoNotOptimize(out.first.data());
    }
}
BENCHMARK(BM_CacheCompressionPerChunk)->Unit(benchmark::kMicrosecond);

void BM_SegmentsOneHour(benchmark::State& state) {
    const auto p = hourOfProbabilities();
    for (auto _ : state) {
        auto segs = Nemotron3Diarizer::segments(p, kHourFrames, 8, 0.5f, 0.01f, 0.2f);
        benchmark::DoNotOptimize(segs.data());
    }
}
BENCHMARK(BM_SegmentsOneHour)->Unit(benchmark::kMillisecond);

void BM_ErrorRateOneHour(benchmark::State& state) {
    const auto p = hourOfProbabilities();
    const auto segs = Nemotron3Diarizer::segments(p, kHourFrames, 8, 0.5f, 0.01f, 0.2f);
    std::vector<DERSpeakerSegment> ref, hyp;
    for (const auto& s : segs) {
        ref.push_back({"r" + std::to_string(s.speakerIndex), s.startSeconds, s.endSeconds});
        hyp.push_back({"h" + std::to_string((s.speakerIndex + 3) % 8), s.startSeconds + 0.05, s.endSeconds + 0.05});
    }
    for (auto _ : state) {
        auto r = DiarizationDER::compute(ref, hyp, 0.01, 0.25);
        benchmark::DoNotOptimize(r.der);
    }
    state.counters["segments"] = static_cast<double>(segs.size());
}
BENCHMARK(BM_ErrorRateOneHour)->Unit(benchmark::kMillisecond);

}  // namespace
