// Host-side cost of StyleTTS2 synthesis (models excluded): the glue of a
// request per second of audio against the reference mel of the same length,
// the frame expansion as a matrix product against a gather, phonemizing per
// KB, and the reference mel against the package's mel front end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "bench/lexicon_text.hpp"
#include "platform/coreml/coreml.hpp"
#include "speech/audio/mel_spectrogram.hpp"
#include "speech/tts/frontend/split_mix64.hpp"
#include "speech/tts/styletts2/constants.hpp"
#include "speech/tts/styletts2/model_store.hpp"
#include "speech/tts/styletts2/phonemizer.hpp"
#include "speech/tts/styletts2/signal.hpp"
#include "speech/tts/styletts2/synthesizer.hpp"

using namespace zov::speech;
using namespace zov::platform::coreml;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kTokens = 20, kFramesPerToken = 4;  // 80 frames: one second

std::vector<float> noiseAudio(std::size_t n) {
    SplitMix64 rng(3);
    std::vector<float> v(n);
    for (auto& x : v) x = 0.1f * rng.gaussian();
    return v;
}

using Inputs = std::map<std::string, MLFeatureValue>;
MLFeatureValue zeros(const Shape& shape) { return MLFeatureValue(MLMultiArray(shape, MLMultiArrayDataType::float32)); }
std::int64_t dim(const Inputs& in, const std::string& name, std::size_t d) { return in.at(name).multiArrayValue()->shape().at(d); }

// Executors that only answer arrays of the real models' sizes.
void registerTrivialExecutors() {
    auto add = [](const std::string& key, MLPredictFunction fn) { registerExecutor(key, "*", makeFunctionExecutor(std::move(fn))); };
    add("bench_text_encoder", [](const Inputs& in, const MLState*) { return Inputs{{"t_en", zeros({1, 512, dim(in, "tokens", 1)})}}; });
    add("bench_bert", [](const Inputs& in, const MLState*) {
        const auto T = dim(in, "tokens", 1);
        return Inputs{{"bert_dur", zeros({1, T, 768})}, {"d_en", zeros({1, 512, T})}};
    });
    add("bench_ref_encoder", [](const Inputs&, const MLState*) { return Inputs{{"ref_s", zeros({1, 256})}}; });
    add("bench_sampler", [](const Inputs&, const MLState*) { return Inputs{{"s_pred", zeros({1, 256})}}; });
    add("bench_duration", [](const Inputs& in, const MLState*) {
        const auto n = dim(in, "d_en", 2);
        MLMultiArray logits({1, n, 50}, MLMultiArrayDataType::float32);
        for (std::int64_t i = 0; i < n * 50; ++i) logits[i] = (i % 50) < kFramesPerToken ? 30.0 : -30.0;
        return Inputs{{"d", zeros({1, n, 640})}, {"logits", MLFeatureValue(logits)}};
    });
    add("bench_f0", [](const Inputs& in, const MLState*) {
        const auto f = dim(in, "en", 2);
        return Inputs{{"F0_pred", zeros({1, 2 * f})}, {"N_pred", zeros({1, 2 * f})}, {"har_source", zeros({1, 1, f * 300})}};
    });
    add("bench_decoder_pre", [](const Inputs& in, const MLState*) { return Inputs{{"x_pre", zeros({1, 512, 2 * dim(in, "asr", 2)})}}; });
    add("bench_upsample", [](const Inputs& in, const MLState*) { return Inputs{{"waveform", zeros({1, dim(in, "x_pre", 2) * 150})}}; });
}

std::string feature(const std::string& name, int rank, const std::string& type = "float32") {
    std::string shape = "[", ranges = "[";
    for (int i = 0; i < rank; ++i) shape += std::string(i ? "," : "") + "1", ranges += std::string(i ? "," : "") + "[1,-1]";
    return "{\"name\":\"" + name + "\",\"type\":\"multiArray\",\"dataType\":\"" + type + "\",\"shape\":" + shape +
           "],\"shapeConstraint\":{\"ranges\":" + ranges + "]}}";
}

void bundle(const fs::path& repo, const std::string& file, const std::string& executor, const std::string& inputs,
            const std::string& outputs) {
    fs::create_directories(repo / file);
    std::ofstream(repo / file / "coremldata.bin") << "bench";
    std::ofstream(repo / file / "metadata.json")
        << "{\"executor\":\"" + executor + "\",\"inputs\":[" + inputs + "],\"outputs\":[" + outputs + "]}";
}

struct Glue {
    fs::path root = fs::temp_directory_path() / ("zov-styletts2-bench-" + std::to_string(::getpid()));
    std::shared_ptr<StyleTTS2ModelStore> store;
    std::unique_ptr<StyleTTS2Synthesizer> synth;

    Glue() {
        registerTrivialExecutors();
        const fs::path repo = root / "styletts2";
        bundle(repo, "text_encoder_fp16.mlmodelc", "bench_text_encoder",
               feature("tokens", 2, "int32") + "," + feature("input_lengths", 1, "int32") + "," + feature("text_mask", 2), feature("t_en", 3));
        bundle(repo, "bert_fp16.mlmodelc", "bench_bert", feature("tokens", 2, "int32") + "," + feature("attention_mask", 2, "int32"),
               feature("bert_dur", 3) + "," + feature("d_en", 3));
        bundle(repo, "ref_encoder_fp16.mlmodelc", "bench_ref_encoder", feature("mel", 4), feature("ref_s", 2));
        bundle(repo, "fused_diffusion_sampler_fp16.mlmodelc", "bench_sampler",
               feature("noise_init", 3) + "," + feature("noises_aux", 4) + "," + feature("embedding", 3) + "," + feature("features", 2),
               feature("s_pred", 2));
        bundle(repo, "duration_predictor_fp16.mlmodelc", "bench_duration",
               feature("d_en", 3) + "," + feature("s", 2) + "," + feature("text_mask", 2), feature("d", 3) + "," + feature("logits", 3));
        bundle(repo, "fused_f0n_har_source.mlmodelc", "bench_f0", feature("en", 3) + "," + feature("s", 2),
               feature("F0_pred", 2) + "," + feature("N_pred", 2) + "," + feature("har_source", 3));
        bundle(repo, "decoder_pre_fp16.mlmodelc", "bench_decoder_pre",
               feature("asr", 3) + "," + feature("f0_pred", 2) + "," + feature("n_pred", 2) + "," + feature("ref", 2), feature("x_pre", 3));
        bundle(repo, "decoder_upsample_fp16.mlmodelc", "bench_upsample",
               feature("x_pre", 3) + "," + feature("ref", 2) + "," + feature("har_source", 3), feature("waveform", 2));
        store = std::make_shared<StyleTTS2ModelStore>(root, MLComputeUnits::all);
        store->loadIfNeeded();
        synth = std::make_unique<StyleTTS2Synthesizer>(store);
    }
    ~Glue() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

StyleTTS2MelExtractor& extractor() {
    namespace C = StyleTTS2Constants;
    static StyleTTS2MelExtractor mel(C::melNFFT, C::melWinLength, C::melHopLength, C::melNMels, C::melFilterSampleRate,
                                     C::melLogMean, C::melLogStd, C::melLogEpsilon);
    return mel;
}

// One second of audio from 20 tokens with a one-second reference.
void BM_GluePerSecondOfAudio(benchmark::State& state) {
    static Glue glue;
    std::vector<std::int32_t> ids(kTokens, 43);
    const auto mel = extractor().compute(noiseAudio(24000));
    for (auto _ : state) benchmark::DoNotOptimize(glue.synth->synthesize(ids, mel.mel, mel.frames, 0.3f, 0.7f, 1));
}
BENCHMARK(BM_GluePerSecondOfAudio)->Unit(benchmark::kMillisecond);

void BM_ReferenceMelPerSecond(benchmark::State& state) {
    const auto audio = noiseAudio(std::size_t(state.range(0)) * 24000);
    for (auto _ : state) benchmark::DoNotOptimize(extractor().compute(audio));
}
BENCHMARK(BM_ReferenceMelPerSecond)->Arg(1)->Arg(60)->Unit(benchmark::kMillisecond);

// The package's own front end over the same 60 s (its 16 kHz settings).
void BM_AudioMelFrontEnd60s(benchmark::State& state) {
    AudioMelSpectrogram mel;
    const auto audio = noiseAudio(60 * 24000);
    for (auto _ : state) benchmark::DoNotOptimize(mel.computeFlat(audio));
}
BENCHMARK(BM_AudioMelFrontEnd60s)->Unit(benchmark::kMillisecond);

// [512, 256 tokens] to [512, 1,600 frames].
struct Expansion {
    std::vector<float> features = noiseAudio(512 * 256);
    std::vector<std::int64_t> durations = std::vector<std::int64_t>(256, 6);
    StyleTTS2GlueOps::Alignment alignment;
    Expansion() {
        for (int i = 0; i < 64; ++i) durations[std::size_t(i)] = 7;  // 1,600 frames in all
        alignment = StyleTTS2GlueOps::buildAlignmentMatrix(durations);
    }
};

void BM_ExpansionSgemm(benchmark::State& state) {
    static Expansion e;
    for (auto _ : state)
        benchmark::DoNotOptimize(StyleTTS2GlueOps::matmulAligned(e.features, 512, 256, e.alignment.matrix, e.alignment.totalFrames));
}
BENCHMARK(BM_ExpansionSgemm)->Unit(benchmark::kMicrosecond);

void BM_ExpansionGather(benchmark::State& state) {
    static Expansion e;
    for (auto _ : state) {
        std::vector<float> out(std::size_t(512 * e.alignment.totalFrames));
        for (std::int64_t c = 0; c < 512; ++c) {
            std::int64_t f = 0;
            for (std::size_t t = 0; t < e.durations.size(); ++t)
                for (std::int64_t k = 0; k < e.durations[t]; ++k)
                    out[std::size_t(c * e.alignment.totalFrames + f++)] = e.features[std::size_t(c * 256) + t];
        }
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_ExpansionGather)->Unit(benchmark::kMicrosecond);

// Lexicon words only (no G2P model), `range(0)` KB of text.
void BM_PhonemizePerKB(benchmark::State& state) {
    const auto [lower, text] = zov::bench::lexiconText(std::size_t(state.range(0)));
    const StyleTTS2Phonemizer phonemizer(lower, {}, nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(phonemizer.phonemize(text));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_PhonemizePerKB)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
