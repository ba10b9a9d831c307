// Greedy TDT decoding loop overhead per encoder frame, with trivial joint and
// prediction networks: what the decoder itself costs around the models.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "platform/base/util.hpp"
#include "platform/coreml/coreml.hpp"
#include "speech/asr/tdt/decoder.hpp"
#include "tests/plugins/tdt_tone_bundles.hpp"

namespace {

namespace cm = zov::platform::coreml;
using namespace zov::speech;

constexpr int kHidden = 1024;
constexpr int kBlank = 8192;

cm::MLMultiArray one(cm::MLMultiArrayDataType type, double v) {
    cm::MLMultiArray a({1, 1, 1}, type);
    a[0] = v;
    return a;
}

struct Models {
    std::filesystem::path dir;
    cm::MLModel decoder, joint;

    // tokenEvery: a token every n-th frame (0: blanks only).
    explicit Models(int tokenEvery) {
        cm::registerExecutor("bench-joint", "*", cm::makeFunctionExecutor([tokenEvery](const auto& in, const auto*) {
                                 const int frame = static_cast<int>(
                                     in.at("encoder_step").multiArrayValue()->template data<float>()[0]);
                                 const bool token = tokenEvery > 0 && frame % tokenEvery == 0;
                                 return std::map<std::string, cm::MLFeatureValue>{
                                     {"token_id", one(cm::MLMultiArrayDataType::int32, token ? 5 : kBlank)},
                                     {"token_prob", one(cm::MLMultiArrayDataType::float32, 0.9)},
                                     {"duration", one(cm::MLMultiArrayDataType::int32, 1)}};
                             }));
        cm::registerExecutor("bench-decoder", "*", cm::makeFunctionExecutor([](const auto& in, const auto*) {
                                 const cm::MLMultiArray h = *in.at("h_in").multiArrayValue();
                                 return std::map<std::string, cm::MLFeatureValue>{
                                     {"decoder", cm::MLMultiArray({1, 640, 1}, cm::MLMultiArrayDataType::float32)},
                                     {"h_out", cm::MLMultiArray(h.shape(), cm::MLMultiArrayDataType::float32)},
                                     {"c_out", cm::MLMultiArray(h.shape(), cm::MLMultiArrayDataType::float32)}};
                             }));
        dir = std::filesystem::temp_directory_path() / ("zov-tdt-bench-" + zov::uuidString());
        zov::testing::tone::RepositorySpec spec;
        spec.decoderExecutor = "bench-decoder";
        spec.jointExecutor = "bench-joint";
        spec.topK = false;
        spec.vocabulary = {{0, "a"}};
        zov::testing::tone::writeRepository(dir, spec);
        decoder = cm::MLModel::load(dir / "Decoder.mlmodelc");
        joint = cm::MLModel::load(dir / "JointDecisionv3.mlmodelc");
    }
    ~Models() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

void decodeWindow(benchmark::State& state, int tokenEvery) {
    Models models(tokenEvery);
    const int frames = 188;
    cm::MLMultiArray encoder({1, kHidden, frames}, cm::MLMultiArrayDataType::float32);
    for (int t = 0; t < frames; ++t) encoder[{0, 0, t}] = t;
    TdtDecodeArguments a;
    a.encoderSequenceLength = frames;
    a.actualAudioFrames = frames;
    a.isLastChunk = true;
    for (auto _ : state) {
        TdtDecoderState decoderState(2);
        TdtDecoderV3 decoder(ASRConfig::defaultConfig(), TdtModelInference{});
        auto h = decoder.decodeWithTimings(encoder, models.decoder, models.joint, decoderState, a);
        benchmark::DoNotOptimize(h.ySequence.data());
    }
    state.SetItemsProcessed(state.iterations() * frames);
    state.counters["frames"] = frames;
}

void BM_TdtDecodeBlanks(benchmark::State& state) { decodeWindow(state, 0); }
void BM_TdtDecodeTokenEveryFourthFrame(benchmark::State& state) { decodeWindow(state, 4); }

BENCHMARK(BM_TdtDecodeBlanks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TdtDecodeTokenEveryFourthFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
