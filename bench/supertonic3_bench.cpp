// Host-side cost of Supertonic-3 synthesis (models excluded, executors answer
// zero arrays of the real sizes): the glue of one second of audio against
// making that second's noise latent, the cost per vector-estimator step,
// bucket padding and cropping against the dynamic build, and the text front
// end (chunking and normalisation) per KB at 1 KB and 100 KB.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "platform/coreml/coreml.hpp"
#include "speech/tts/supertonic3/model_store.hpp"
#include "speech/tts/supertonic3/synthesizer.hpp"
#include "speech/tts/supertonic3/text.hpp"
#include "tests/plugins/standin_inputs.hpp"

using namespace zov::speech;
using namespace zov::platform::coreml;
namespace fs = std::filesystem;
namespace standin = zov::testing::standin;

namespace {

using Inputs = std::map<std::string, MLFeatureValue>;
MLFeatureValue zeros(const Shape& shape) { return MLFeatureValue(MLMultiArray(shape, MLMultiArrayDataType::float32)); }

std::atomic<float> gSeconds{1.0f};  // what the duration predictor answers

void registerTrivialExecutors() {
    auto add = [](const std::string& key, MLPredictFunction fn) { registerExecutor(key, "*", makeFunctionExecutor(std::move(fn))); };
    add("bench_s3_text_encoder", [](const Inputs&, const MLState*) { return Inputs{{"text_emb", zeros({1, 256, 128})}}; });
    add("bench_s3_duration", [](const Inputs&, const MLState*) {
        MLMultiArray d({1}, MLMultiArrayDataType::float32);
        d[0] = double(gSeconds.load());
        return Inputs{{"duration", MLFeatureValue(d)}};
    });
    add("bench_s3_estimator", [](const Inputs& in, const MLState*) {
        return Inputs{{"denoised_latent", zeros(in.at("noisy_latent").multiArrayValue()->shape())}};
    });
    add("bench_s3_vocoder", [](const Inputs& in, const MLState*) {
        return Inputs{{"wav", zeros({1, in.at("latent").multiArrayValue()->shape().at(2) * 3072})}};
    });
}

std::string meta(const std::string& executor, const nlohmann::json& inputs, const std::string& output, std::size_t rank) {
    return nlohmann::json{{"executor", executor}, {"inputs", inputs}, {"outputs", {standin::feature(output, rank)}}}.dump();
}

struct Fixture {
    fs::path root = fs::temp_directory_path() / ("zov-supertonic3-bench-" + std::to_string(::getpid()));
    Fixture() {
        registerTrivialExecutors();
        const fs::path repo = root / "supertonic-3";
        const nlohmann::json text = {standin::feature("text_ids", 2, "int32"), standin::feature("text_mask", 3)};
        auto with = [&](const char* name) {
            auto j = text;
            j.push_back(standin::feature(name, 3));
            return j;
        };
        standin::writeBundle(repo / "TextEncoder_v2.mlmodelc", meta("bench_s3_text_encoder", with("style_ttl"), "text_emb", 3));
        standin::writeBundle(repo / "DurationPredictor_v2.mlmodelc", meta("bench_s3_duration", with("style_dp"), "duration", 1));
        standin::writeBundle(repo / "Vocoder.mlmodelc", meta("bench_s3_vocoder", nlohmann::json::array({standin::feature("latent", 3)}), "wav", 2));
        const nlohmann::json ve = {standin::feature("noisy_latent", 3), standin::feature("text_emb", 3),
                                   standin::feature("style_ttl", 3),    standin::feature("latent_mask", 3),
                                   standin::feature("text_mask", 3),    standin::feature("current_step", 1),
                                   standin::feature("total_step", 1)};
        const std::string veMeta = meta("bench_s3_estimator", ve, "denoised_latent", 3);
        standin::writeBundle(repo / "VectorEstimatorVariants/VectorEstimator_v2_int8.mlmodelc", veMeta);
        for (int b : {128, 256, 512})
            standin::writeBundle(repo / ("VectorEstimatorVariants/VectorEstimator_v2_L" + std::to_string(b) + "_int8.mlmodelc"), veMeta);
        std::ofstream(repo / "tts.json") << Supertonic3Config::defaults().encode();
        std::ofstream(repo / "unicode_indexer.json") << "[]";
        style.name = "bench";
        style.ttlValues.assign(12800, 0.1f);
        style.ttlDims = {1, 50, 256};
        style.dpValues.assign(128, 1.0f);
        style.dpDims = {1, 8, 16};
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    Supertonic3Synthesizer synthesizer(Supertonic3VectorEstimator ve) {
        auto store = std::make_shared<Supertonic3ModelStore>(root, MLComputeUnits::all, ve);
        store->loadIfNeeded();
        std::vector<std::int64_t> indexer(0x3100);
        for (std::size_t v = 0; v < indexer.size(); ++v) indexer[v] = std::int64_t(v % 100);
        return Supertonic3Synthesizer(store, Supertonic3UnicodeProcessor(std::move(indexer)));
    }
    Supertonic3VoiceStyle style;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// One second of audio through the whole chain (8 steps, dynamic build).
void BM_GluePerSecondOfAudio(benchmark::State& state) {
    gSeconds = 1.0f;
    const auto synth = fixture().synthesizer(Supertonic3VectorEstimator::dynamic(Supertonic3Quantization::int8));
    for (auto _ : state) benchmark::DoNotOptimize(synth.infer("Hello world", "en", fixture().style, 8, 1.0f));
}
BENCHMARK(BM_GluePerSecondOfAudio)->Unit(benchmark::kMicrosecond);

// The reference: that second's noise latent alone.
void BM_NoiseLatentPerSecondOfAudio(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Supertonic3LatentSampler::sampleNoisyLatent({1.0f}, 44100, 512, 6, 24));
}
BENCHMARK(BM_NoiseLatentPerSecondOfAudio)->Unit(benchmark::kMicrosecond);

// 0, 1 and 8 steps of one text: the slope is the cost of a step.
void BM_EstimatorSteps(benchmark::State& state) {
    gSeconds = 5.0f;
    const auto synth = fixture().synthesizer(Supertonic3VectorEstimator::dynamic(Supertonic3Quantization::int8));
    for (auto _ : state)
        benchmark::DoNotOptimize(synth.infer("Hello world", "en", fixture().style, int(state.range(0)), 1.0f));
}
BENCHMARK(BM_EstimatorSteps)->Arg(0)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);

// 100 latent frames: padded to 128 and cropped back, against the dynamic build at 100.
void BM_BucketPadCrop(benchmark::State& state) {
    gSeconds = float(100 * 3072 - 100) / 44100.0f;
    const auto ve = state.range(0) ? Supertonic3VectorEstimator::aneBucketed(Supertonic3Quantization::int8)
                                   : Supertonic3VectorEstimator::dynamic(Supertonic3Quantization::int8);
    const auto synth = fixture().synthesizer(ve);
    for (auto _ : state) benchmark::DoNotOptimize(synth.infer("Hello world", "en", fixture().style, 8, 1.0f));
    state.SetLabel(state.range(0) ? "bucketed" : "dynamic");
}
BENCHMARK(BM_BucketPadCrop)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

std::string mixedText(std::size_t bytes) {
    const std::string pieces[] = {
        "Dr. Smith arrived at 5 p.m., e.g., on time \u2014 then left. ",
        "\uD55C\uAD6D\uC5B4 \uD14D\uC2A4\uD2B8\uB97C \uC77D\uC2B5\uB2C8\uB2E4. ",
        "\u304B\u304C\u307F \u3072\u3089\u304C\u306A\u3002 ",
        "Caf\u00E9 na \u00FAlici \u201Cdobr\u00FD\u201D den! \U0001F600 ",
        "\n\n",
    };
    std::string out;
    for (std::size_t i = 0; out.size() < bytes; ++i) out += pieces[i % 5];
    return out;
}

// Chunking at 70 and normalising every chunk, per KB.
void BM_TextFrontEndPerKB(benchmark::State& state) {
    const std::string text = mixedText(std::size_t(state.range(0)) * 1024);
    for (auto _ : state)
        for (const auto& chunk : Supertonic3TextChunker::chunk(text, 70))
            benchmark::DoNotOptimize(Supertonic3UnicodeProcessor::preprocess(chunk, "en"));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_TextFrontEndPerKB)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
