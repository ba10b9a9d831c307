// Canary, Cohere and the form-option scorer on their deterministic stand-ins:
// Canary decoder runs per window as the context fills, the Cohere front end
// per 35 s window against the shared one, a Cohere decoder step with the
// caches handed on against the cost of copying them, and one scorer request.
#include <benchmark/benchmark.h>

#include "platform/base/util.hpp"
#include "speech/asr/canary/manager.hpp"
#include "speech/asr/cohere/pipeline.hpp"
#include "speech/asr/formscorer/pelto_forms.hpp"
#include "speech/audio/mel_spectrogram.hpp"
#include "tests/plugins/canary_standin.hpp"
#include "tests/plugins/cohere_standin.hpp"
#include "tests/plugins/pelto_standin.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zov::speech;
namespace tone = zov::testing::tone;

struct Scratch {
    fs::path root = fs::temp_directory_path() / ("zov-bench-" + zov::uuidString());
    Scratch() { fs::create_directories(root); }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

std::vector<float> denseTones(std::size_t samples) {
    std::vector<std::optional<int>> frames;
    for (std::size_t i = 0; frames.size() * tone::kFrameSamples < samples; ++i) frames.push_back(1 + static_cast<int>(i % 30));
    auto audio = tone::synthesize(frames);
    audio.resize(samples);
    return audio;
}

// One 15 s window whose script is longer than the context: L - 10 decoder runs.
void BM_CanaryWindowByContext(benchmark::State& state) {
    zov::testing::canary::registerExecutors();
    Scratch s;
    zov::testing::canary::writeRepository(s.root, {.context = state.range(0)});
    CanaryManager manager(CanaryModels::load(s.root, CanaryPrecision::int4), CanaryConfig::promptEnTranscribePnc);
    const auto audio = denseTones(240000);
    for (auto _ : state) benchmark::DoNotOptimize(manager.transcribe(std::span<const float>(audio)));
    state.counters["decoder_runs"] = static_cast<double>(state.range(0) - 10);
}
BENCHMARK(BM_CanaryWindowByContext)->Arg(32)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond);

void BM_CohereMelWindow(benchmark::State& state) {
    CohereMelSpectrogram mel(zov::testing::cohere::melConfig());
    const auto audio = denseTones(560000);
    for (auto _ : state) benchmark::DoNotOptimize(mel.compute(audio));
}
BENCHMARK(BM_CohereMelWindow)->Unit(benchmark::kMillisecond);

void BM_SharedMelWindow(benchmark::State& state) {
    AudioMelSpectrogram mel;
    const auto audio = denseTones(560000);
    for (auto _ : state) benchmark::DoNotOptimize(mel.computeFlat(audio));
}
BENCHMARK(BM_SharedMelWindow)->Unit(benchmark::kMillisecond);

// A decode of the ten prompt steps (silence: the end token follows) with the
// caches handed from output to input.
void BM_CohereDecodeHandedOn(benchmark::State& state) {
    zov::testing::cohere::registerExecutors();
    Scratch s;
    zov::testing::cohere::writeRepository(s.root);
    const auto models = CoherePipeline::loadModels(s.root, s.root, s.root);
    zov::platform::coreml::MLMultiArray hidden({1, 438, 1280}, zov::platform::coreml::MLMultiArrayDataType::float32);
    for (auto _ : state)
        benchmark::DoNotOptimize(CoherePipeline::decodeCacheExternal(hidden, 438, CohereAsrConfig::Language::english, 11,
                                                                     1.0f, 0, models.decoder, models.cacheLength,
                                                                     models.cacheDataType, true));
    state.counters["steps"] = 10;
}
BENCHMARK(BM_CohereDecodeHandedOn)->Unit(benchmark::kMillisecond);

// What copying the sixteen caches once per step would add to each of those steps.
void BM_CohereCacheCopyPerStep(benchmark::State& state) {
    using namespace zov::platform::coreml;
    std::vector<MLMultiArray> caches, copies;
    for (int i = 0; i < 16; ++i) {
        caches.emplace_back(Shape{1, 8, 108, 128}, MLMultiArrayDataType::float16);
        copies.emplace_back(Shape{1, 8, 108, 128}, MLMultiArrayDataType::float16);
    }
    for (auto _ : state)
        for (int i = 0; i < 16; ++i) copyMultiArray(caches[static_cast<std::size_t>(i)], copies[static_cast<std::size_t>(i)]);
}
BENCHMARK(BM_CohereCacheCopyPerStep)->Unit(benchmark::kMicrosecond);

void BM_PeltoScore(benchmark::State& state) {
    zov::testing::pelto::registerExecutors();
    Scratch s;
    const fs::path bundle = s.root / "Scorer.mlmodelc";
    fs::create_directories(bundle);
    zov::atomicWriteFile(bundle / "coremldata.bin", "x");
    zov::atomicWriteFile(bundle / "metadata.json", zov::testing::pelto::metadata());
    auto scorer = PeltoFormsManager::load(bundle.string(), zov::platform::coreml::MLComputeUnits::cpuOnly);
    std::vector<std::string> options;
    for (int i = 0; i < 32; ++i) options.push_back("option number " + std::to_string(i));
    for (auto _ : state) benchmark::DoNotOptimize(scorer.score("Which option fits the form field best?", options));
}
BENCHMARK(BM_PeltoScore)->Unit(benchmark::kMicrosecond);

}  // namespace
