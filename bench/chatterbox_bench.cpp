// Host-side cost of Chatterbox synthesis (models excluded): the per-token
// work (guidance mix, alignment analyzer, samplers), seeding the decode state
// from the prefill caches, the vocoder noise, and the whole host overhead of a
// request per second of audio.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/coreml/coreml.hpp"
#include "speech/tts/chatterbox/alignment_analyzer.hpp"
#include "speech/tts/chatterbox/ml_support.hpp"
#include "speech/tts/chatterbox/nano/synthesizer.hpp"
#include "speech/tts/chatterbox/stages.hpp"
#include "speech/tts/chatterbox/synthesizer.hpp"

using namespace zov::speech;
using namespace zov::platform::coreml;

namespace {

std::vector<float> randomLogits(std::size_t n, std::uint64_t seed) {
    SplitMix64 rng(seed);
    std::vector<float> v(n);
    for (auto& x : v) x = rng.gaussian() * 3.0f;
    return v;
}

// One multilingual token's host work: guidance mix, analyzer, sampler.
struct TokenStep {
    std::vector<float> logits = randomLogits(2 * 8194, 1);
    std::vector<float> mixed = std::vector<float>(8194);
    std::vector<std::vector<float>> rows{std::vector<float>(300, 0.01f)};
    std::vector<std::int64_t> generated{6561};
    ChatterboxAlignmentAnalyzer analyzer{34, 60};
    SplitMix64 rng{7};

    void run() {
        for (std::size_t i = 0; i < 8194; ++i) mixed[i] = logits[i] + 0.5f * (logits[i] - logits[8194 + i]);
        analyzer.step(mixed, rows, generated.back());
        generated.push_back(ChatterboxSynthesizer::sample(mixed, generated, 0.8f, 2.0f, 0.05f, 1.0f, rng) % 6561);
        if (generated.size() > 600) generated.resize(1);
        if (analyzer.alignment.size() > 600) analyzer = ChatterboxAlignmentAnalyzer(34, 60);
    }
};

void BM_MultilingualTokenHostStep(benchmark::State& state) {
    TokenStep step;
    for (auto _ : state) step.run();
}
BENCHMARK(BM_MultilingualTokenHostStep);

void BM_NanoSampler(benchmark::State& state) {
    const auto base = randomLogits(6563, 2);
    std::vector<std::int64_t> generated{6561};
    SplitMix64 rng(3);
    for (auto _ : state) {
        auto scores = base;
        benchmark::DoNotOptimize(ChatterboxNanoSynthesizer::sample(scores, generated, 0.8f, 1000, 0.95f, 1.2f, rng));
    }
}
BENCHMARK(BM_NanoSampler);

// 60 state buffers of 2,097,152 half floats, fed from float32 caches that are
// dense (arg 0) or padded per row (arg 1).
void BM_SeedStateMultilingual(benchmark::State& state) {
    const bool strided = state.range(0) == 1;
    const auto dir = std::filesystem::temp_directory_path() / ("zov-chatterbox-bench-" + std::to_string(::getpid()));
    const auto folder = dir / "seed.mlmodelc";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "coremldata.bin") << "x";
    std::string states;
    for (const char* k : {"kv_k_", "kv_v_"})
        for (int l = 0; l < 30; ++l)
            states += std::string(states.empty() ? "" : ",") + R"({"name":")" + k + std::to_string(l) +
                      R"(","dataType":"float16","shape":[2,16,1024,64]})";
    std::ofstream(folder / "metadata.json")
        << R"({"executor":"chatterbox-bench-seed","inputs":[],"outputs":[],"states":[)" << states << "]}";
    registerExecutor("chatterbox-bench-seed", "*", makeFunctionExecutor([](const auto&, const MLState*) {
                         return std::map<std::string, MLFeatureValue>{};
                     }));
    const auto model = MLModel::load(folder);
    const Shape shape{30, 2, 16, 1024, 64};
    const MLMultiArray k = strided ? MLMultiArray(shape, MLMultiArrayDataType::float32, {2 * 16 * 1024 * 80, 16 * 1024 * 80, 1024 * 80, 80, 1})
                                   : MLMultiArray(shape, MLMultiArrayDataType::float32);
    const MLMultiArray v = k;
    const auto mlState = model.makeState();
    for (auto _ : state) ChatterboxMLSupport::seedState(mlState, k, v, 30, 2097152);
    state.SetBytesProcessed(state.iterations() * 2 * 30 * 2097152LL * 4);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SeedStateMultilingual)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The vocoder noise of the standard (4.32 M) and extended (8.64 M) buckets.
void BM_VocoderNoise(benchmark::State& state) {
    std::vector<float> noise(std::size_t(state.range(0)));
    SplitMix64 rng(9);
    for (auto _ : state) {
        rng.fillGaussian(noise.data(), noise.size());
        benchmark::DoNotOptimize(noise.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_VocoderNoise)->Arg(4320000)->Arg(8640000)->Unit(benchmark::kMillisecond);

// A multilingual request's host work for N speech tokens, models excluded:
// N token steps, the flow noise for N plus 10 prompt tokens, the phases, the
// vocoder noise and the fade. Reported per second of audio (N x 40 ms).
void BM_RequestHostOverhead(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    std::vector<float> z(80 * 1000), noise(9 * 480000), audio(std::size_t(n * 960), 0.5f);
    for (auto _ : state) {
        TokenStep step;
        for (std::int64_t i = 0; i < n; ++i) step.run();
        for (int m = 0; m < 80; ++m) step.rng.fillGaussian(z.data() + m * 1000, std::size_t(2 * (n + 10)));
        for (int h = 0; h < 8; ++h) benchmark::DoNotOptimize(step.rng.uniformFloat());
        step.rng.fillGaussian(noise.data(), noise.size());
        ChatterboxStages::fadeIn(audio);
        benchmark::DoNotOptimize(audio.data());
    }
    state.counters["s_per_audio_s"] = benchmark::Counter(double(state.iterations()) * double(n) * 0.04,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RequestHostOverhead)->Arg(5)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
