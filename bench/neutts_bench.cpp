// Host-side cost of NeuTTS-2E synthesis (models excluded): the top-k draw over
// the full vocabulary, BPE, seeding the 28-layer half-float decode state, and
// a whole request over trivial in-process models, per decode step and per
// second of audio, for a short prompt and one near the 768-token window.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/coreml/coreml.hpp"
#include "speech/tts/neutts/synthesizer.hpp"

using namespace zov::speech;
using namespace zov::platform::coreml;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kSpeech0 = 1000, kEnd = 303, kVocab = kSpeech0 + 65536;

std::vector<float> randomLogits(std::size_t n, std::uint64_t seed) {
    SplitMix64 rng(seed);
    std::vector<float> v(n);
    for (auto& x : v) x = rng.gaussian() * 3.0f;
    return v;
}

void write(const fs::path& p, const std::string& s) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << s;
}

std::string feature(const std::string& name, const std::string& type, const std::string& shape) {
    return R"({"name":")" + name + R"(","type":"multiArray","dataType":")" + type + R"(","shape":)" + shape + "}";
}

// A folder with the tokenizer, one speaker sample and three trivial bundles:
// the decode offers one speech token a step and the end token from draw 50.
struct Fixture {
    fs::path dir = fs::temp_directory_path() / ("zov-neutts-bench-" + std::to_string(::getpid()));
    NeuTtsModels models;

    explicit Fixture(std::size_t referenceCodes) {
        nlohmann::json vocab = nlohmann::json::object();
        for (int b = 33; b <= 126; ++b) vocab[std::string(1, char(b))] = b;
        vocab["\u0120"] = 32;
        vocab["\u0120t"] = 256;
        vocab["he"] = 257;
        vocab["\u0120the"] = 258;
        nlohmann::json added = nlohmann::json::array();
        const std::pair<const char*, int> markers[] = {{"<|TEXT_PROMPT_START|>", 300}, {"<|TEXT_PROMPT_END|>", 301},
                                                       {"<|SPEECH_GENERATION_START|>", 302},
                                                       {"<|SPEECH_GENERATION_END|>", int(kEnd)}, {"<|speech_0|>", int(kSpeech0)}};
        for (const auto& [content, id] : markers) added.push_back({{"content", content}, {"id", id}});
        write(dir / "tokenizer.json",
              nlohmann::json{{"model", {{"vocab", vocab}, {"merges", {"\u0120 t", "h e", "\u0120t he"}}}}, {"added_tokens", added}}.dump());
        write(dir / "samples" / "emily.json",
              nlohmann::json{{"codes", std::vector<int>(referenceCodes, 7)}, {"text", "Hi."}}.dump());
        std::string states;
        for (const char* k : {"kv_k_", "kv_v_"})
            for (int l = 0; l < 28; ++l)
                states += std::string(states.empty() ? "" : ",") + R"({"name":")" + k + std::to_string(l) +
                          R"(","dataType":"float16","shape":[1,4,2048,128]})";
        const std::string V = "[1," + std::to_string(kVocab) + "]";
        bundle("prefill", R"({"executor":"neutts-bench-prefill","inputs":[)" + feature("input_ids", "int32", "[1,768]") +
                              "," + feature("input_len", "int32", "[1]") + R"(],"outputs":[)" +
                              feature("logits_last", "float16", V) + "," + feature("kv_k", "float32", "[28,4,2048,128]") +
                              "," + feature("kv_v", "float32", "[28,4,2048,128]") + "]}");
        bundle("decode", R"({"executor":"neutts-bench-decode","inputs":[)" + feature("input_ids", "int32", "[1,1]") + "," +
                             feature("cur_len", "int32", "[1]") + R"(],"outputs":[)" + feature("logits", "float32", V) +
                             R"(],"states":[)" + states + "]}");
        bundle("codec", R"({"executor":"neutts-bench-codec","inputs":[{"name":"codes","type":"multiArray","dataType":"int32","shape":[1,1],"shapeConstraint":{"ranges":[[1,1],[1,2000]]}}],"outputs":[)" +
                            feature("audio", "float32", "[1,480]") + "]}");
        registerExecutor("neutts-bench-prefill", "*", makeFunctionExecutor([](const auto&, const MLState*) {
                             MLMultiArray logits({1, kVocab}, MLMultiArrayDataType::float16);
                             logits.data<Float16>()[kSpeech0] = Float16(20.0f);
                             return std::map<std::string, MLFeatureValue>{
                                 {"logits_last", MLFeatureValue(logits)},
                                 {"kv_k", MLFeatureValue(MLMultiArray({28, 4, 2048, 128}, MLMultiArrayDataType::float32))},
                                 {"kv_v", MLFeatureValue(MLMultiArray({28, 4, 2048, 128}, MLMultiArrayDataType::float32))}};
                         }));
        registerExecutor("neutts-bench-decode", "*", makeFunctionExecutor([](const auto&, const MLState*) {
                             MLMultiArray logits({1, kVocab}, MLMultiArrayDataType::float32);
                             logits.data<float>()[kSpeech0 + 5] = 20.0f;
                             logits.data<float>()[kEnd] = 30.0f;
                             return std::map<std::string, MLFeatureValue>{{"logits", MLFeatureValue(logits)}};
                         }));
        registerExecutor("neutts-bench-codec", "*", makeFunctionExecutor([](const auto& in, const MLState*) {
                             const std::int64_t n = in.at("codes").multiArrayValue()->shape()[1];
                             return std::map<std::string, MLFeatureValue>{
                                 {"audio", MLFeatureValue(MLMultiArray({1, 480 * n}, MLMultiArrayDataType::float32))}};
                         }));
        models.prefill = MLModel::load(dir / "prefill.mlmodelc");
        models.decode = MLModel::load(dir / "decode.mlmodelc");
        models.codec = MLModel::load(dir / "codec.mlmodelc");
        models.tokenizer = std::make_shared<const NeuTtsBpeTokenizer>(dir / "tokenizer.json");
        models.repoDir = dir;
    }
    ~Fixture() { fs::remove_all(dir); }

    void bundle(const std::string& name, const std::string& metadata) {
        write(dir / (name + ".mlmodelc") / "coremldata.bin", "x");
        write(dir / (name + ".mlmodelc") / "metadata.json", metadata);
    }
};

void BM_SampleTopK(benchmark::State& state) {
    const auto logits = randomLogits(std::size_t(kVocab), 1);
    SplitMix64 rng(2);
    for (auto _ : state) benchmark::DoNotOptimize(NeuTtsSynthesizer::sampleTopK(logits, 50, 1.0f, kEnd, rng));
}
BENCHMARK(BM_SampleTopK);

void BM_Bpe1KB(benchmark::State& state) {
    Fixture f(3);
    std::string text;
    while (text.size() < 1024) text += "Then the weather turned, and 42 of them walked the other way. ";
    text.resize(1024);
    for (auto _ : state) benchmark::DoNotOptimize(f.models.tokenizer->encode(text));
    state.SetBytesProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_Bpe1KB);

// 56 state buffers of 1,048,576 half floats from the float32 caches, against
// converting the same values one by one.
void BM_SeedState(benchmark::State& state) {
    Fixture f(3);
    const MLMultiArray k({28, 4, 2048, 128}, MLMultiArrayDataType::float32);
    const MLMultiArray v({28, 4, 2048, 128}, MLMultiArrayDataType::float32);
    std::fill_n(k.data<float>(), k.count(), 0.25f);
    std::fill_n(v.data<float>(), v.count(), -0.5f);
    const auto mlState = f.models.decode.makeState();
    for (auto _ : state) NeuTtsSynthesizer::seedState(mlState, k, v);
    state.SetBytesProcessed(state.iterations() * 2 * 28 * 1048576LL * 4);
}
BENCHMARK(BM_SeedState)->Unit(benchmark::kMillisecond);

void BM_SeedStatePlainConversion(benchmark::State& state) {
    std::vector<float> src(2 * 28 * 1048576ULL, 0.25f);
    std::vector<Float16> dst(src.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < src.size(); ++i) dst[i] = static_cast<Float16>(src[i]);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(src.size()) * 4);
}
BENCHMARK(BM_SeedStatePlainConversion)->Unit(benchmark::kMillisecond);

// A whole request of 50 codes (1 s of audio) with a reference of `arg` codes:
// 3 for a short prompt, 750 for one near the window.
void BM_RequestHostOverhead(benchmark::State& state) {
    Fixture f(std::size_t(state.range(0)));
    const NeuTtsSynthesizer synth(f.models);
    std::int64_t steps = 0;
    for (auto _ : state) steps += synth.synthesize("Then the other", "emily", "neutral", 1.0f, 50, 1).generatedCount;
    state.counters["s_per_audio_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["s_per_step"] = benchmark::Counter(double(steps), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RequestHostOverhead)->Arg(3)->Arg(750)->Unit(benchmark::kMillisecond);

}  // namespace
