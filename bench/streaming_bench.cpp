// Streaming recognisers around trivial models: what a chunk costs beside the
// mel front end, whether real Nemotron cache shapes cost more than tiny ones
// (they are fed back, not copied), whether a long stream stays flat, and the
// offline Unified path over long clips.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "platform/base/util.hpp"
#include "platform/coreml/coreml.hpp"
#include "speech/asr/streaming/eou_asr_manager.hpp"
#include "speech/asr/streaming/nemotron/streaming_manager.hpp"
#include "speech/asr/streaming/unified/offline_manager.hpp"
#include "tests/plugins/streaming_tone_bundles.hpp"

namespace {

namespace cm = zov::platform::coreml;
namespace fs = std::filesystem;
namespace tone = zov::testing::tone;
using namespace zov::speech;

using Outputs = std::map<std::string, cm::MLFeatureValue>;

cm::MLMultiArray sameShape(const cm::MLMultiArray& a) { return cm::MLMultiArray(a.shape(), a.dataType()); }
cm::MLMultiArray ints(std::int32_t v, cm::Shape shape = {1, 1, 1}) {
    cm::MLMultiArray a(shape, cm::MLMultiArrayDataType::int32);
    a.data<std::int32_t>()[0] = v;
    return a;
}

// Trivial models under the stand-in keys: every frame blank except every 7th.
void registerTrivialExecutors() {
    auto reg = [](const std::string& key, cm::MLPredictFunction fn) {
        cm::registerExecutor(key, "*", cm::makeFunctionExecutor(std::move(fn)));
    };
    reg("nemotron-tone-encoder", [](const auto& in, const auto*) {
        const auto mel = *in.at("mel").multiArrayValue();
        const std::int64_t T = (mel.shape()[2] - 9) / 8;
        cm::MLMultiArray encoded({1, 64, T}, cm::MLMultiArrayDataType::float32);
        for (std::int64_t t = 0; t < T; t += 7) encoded[{0, 5, t}] = 1.0;
        for (std::int64_t t = 0; t < T; ++t) encoded[{0, 63, t}] = 0.5;
        return Outputs{{"encoded", encoded},
                       {"cache_channel_out", sameShape(*in.at("cache_channel").multiArrayValue())},
                       {"cache_time_out", sameShape(*in.at("cache_time").multiArrayValue())},
                       {"cache_len_out", ints(1, {1})}};
    });
    auto decoder = [](const std::string& output, const std::string& tokenName) {
        return [output, tokenName](const auto& in, const auto*) {
            cm::MLMultiArray out({1, 640, 1}, cm::MLMultiArrayDataType::float32);
            out[0] = (*in.at(tokenName).multiArrayValue())[0].doubleValue();
            return Outputs{{output, out},
                           {"h_out", sameShape(*in.at("h_in").multiArrayValue())},
                           {"c_out", sameShape(*in.at("c_in").multiArrayValue())}};
        };
    };
    reg("nemotron-tone-decoder", decoder("decoder_out", "token"));
    reg("unified-tone-decoder", decoder("decoder", "targets"));
    reg("eou-tone-decoder", decoder("decoder", "targets"));
    reg("nemotron-tone-joint", [](const auto& in, const auto*) {
        const auto step = *in.at("encoder").multiArrayValue();
        const bool token = step[{0, 5, 0}].doubleValue() > 0.5 && (*in.at("decoder").multiArrayValue())[0].doubleValue() != 5;
        cm::MLMultiArray logits({1, 1, 1, 1025}, cm::MLMultiArrayDataType::float32);
        logits.data<float>()[token ? 5 : 1024] = 1.0f;
        return Outputs{{"logits", logits}};
    });
    auto tokenJoint = [](int blank) {
        return [blank](const auto& in, const auto*) {
            const auto step = *in.at("encoder_step").multiArrayValue();
            const bool token =
                step[{0, 5, 0}].doubleValue() > 0.5 && (*in.at("decoder_step").multiArrayValue())[0].doubleValue() != 5;
            return Outputs{{"token_id", ints(token ? 5 : blank)}, {"token_prob", cm::MLMultiArray({1, 1, 1}, cm::MLMultiArrayDataType::float32)}};
        };
    };
    reg("unified-tone-joint", tokenJoint(1024));
    reg("eou-tone-joint", tokenJoint(1026));
    reg("eou-tone-encoder", [](const auto& in, const auto*) {
        const auto mel = *in.at("audio_signal").multiArrayValue();
        const std::int64_t T = mel.shape()[2] / 8;
        cm::MLMultiArray encoded({1, 64, T}, cm::MLMultiArrayDataType::float32);
        encoded[{0, 5, 0}] = 1.0;
        return Outputs{{"encoded_output", encoded},
                       {"new_pre_cache", sameShape(*in.at("pre_cache").multiArrayValue())},
                       {"new_cache_last_channel", sameShape(*in.at("cache_last_channel").multiArrayValue())},
                       {"new_cache_last_time", sameShape(*in.at("cache_last_time").multiArrayValue())},
                       {"new_cache_last_channel_len", ints(1, {1})}};
    });
    reg("unified-tone-encoder", [](const auto& in, const auto*) {
        const auto mel = *in.at("mel").multiArrayValue();
        const std::int64_t T = mel.shape()[2] / 8;
        cm::MLMultiArray encoded({1, 64, T}, cm::MLMultiArrayDataType::float32);
        for (std::int64_t t = 0; t < T; t += 7) encoded[{0, 5, t}] = 1.0;
        return Outputs{{"encoder", encoded}, {"encoder_length", ints(static_cast<std::int32_t>(T), {1})}};
    });
}

struct Folder {
    fs::path path = fs::temp_directory_path() / ("zov-streaming-bench-" + zov::uuidString());
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

std::vector<float> noise(std::size_t n) {
    std::vector<float> v(n);
    std::uint32_t x = 12345;
    for (auto& s : v) {
        x = x * 1664525u + 1013904223u;
        s = static_cast<float>(x >> 8) / 16777216.0f * 0.2f - 0.1f;
    }
    return v;
}

void BM_NemotronMelOfOneChunk(benchmark::State& state) {
    NemotronMelExtractor mel(128);
    const auto chunk = noise(35840);
    for (auto _ : state) benchmark::DoNotOptimize(mel.melSpectrogram(chunk));
}
BENCHMARK(BM_NemotronMelOfOneChunk)->Unit(benchmark::kMillisecond);

// range(0): 1 = the real cache shapes [1, 24, 70, 1024] / [1, 24, 1024, 8]; 0 = tiny ones.
void BM_NemotronChunk(benchmark::State& state) {
    registerTrivialExecutors();
    Folder folder;
    auto spec = tone::nemotronSpec(2240);
    if (state.range(0) == 1) {
        spec.cacheChannelShape = {1, 24, 70, 1024};
        spec.cacheTimeShape = {1, 24, 1024, 8};
        spec.metadata["cache_channel_shape"] = spec.cacheChannelShape;
        spec.metadata["cache_time_shape"] = spec.cacheTimeShape;
    }
    tone::writeNemotronRepository(folder.path, spec);
    StreamingNemotronAsrManager m(std::nullopt, NemotronChunkSize::ms2240);
    m.loadModels(folder.path);
    const auto chunk = noise(35840);
    zov::platform::media::AudioFormat format;
    auto buffer = *zov::platform::media::PCMBuffer::make(format, 35840);
    std::copy(chunk.begin(), chunk.end(), buffer.floatChannelData()[0]);
    buffer.setFrameLength(35840);
    for (auto _ : state) m.process(buffer);
    state.counters["chunks"] = static_cast<double>(m.processedChunks());
}
BENCHMARK(BM_NemotronChunk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Cost of one 2240 ms chunk after `range(0)` minutes of stream: flat when the
// transcript's growth is the only thing that grows.
void BM_NemotronChunkAfterMinutes(benchmark::State& state) {
    registerTrivialExecutors();
    Folder folder;
    tone::writeNemotronRepository(folder.path, tone::nemotronSpec(2240));
    StreamingNemotronAsrManager m(std::nullopt, NemotronChunkSize::ms2240);
    m.loadModels(folder.path);
    zov::platform::media::AudioFormat format;
    auto buffer = *zov::platform::media::PCMBuffer::make(format, 35840);
    const auto chunk = noise(35840);
    std::copy(chunk.begin(), chunk.end(), buffer.floatChannelData()[0]);
    buffer.setFrameLength(35840);
    const std::int64_t warm = state.range(0) * 60000 / 2240;
    for (std::int64_t i = 0; i < warm; ++i) m.process(buffer);
    for (auto _ : state) m.process(buffer);
    state.counters["tokens"] = static_cast<double>(m.getTokenTimings().size());
}
BENCHMARK(BM_NemotronChunkAfterMinutes)->Arg(1)->Arg(30)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_EouWindow(benchmark::State& state) {
    registerTrivialExecutors();
    Folder folder;
    tone::writeEouRepository(folder.path, tone::eouSpec(1280));
    StreamingEouAsrManager m(cm::MLModelConfiguration{}, StreamingChunkSize::ms1280);
    m.loadModels(folder.path);
    zov::platform::media::AudioFormat format;
    auto buffer = *zov::platform::media::PCMBuffer::make(format, 20480);
    const auto chunk = noise(20480);
    std::copy(chunk.begin(), chunk.end(), buffer.floatChannelData()[0]);
    buffer.setFrameLength(20480);
    for (auto _ : state) m.process(buffer);
}
BENCHMARK(BM_EouWindow)->Unit(benchmark::kMillisecond);

// The offline Unified path over range(0) minutes of audio.
void BM_UnifiedOfflineMinutes(benchmark::State& state) {
    registerTrivialExecutors();
    Folder folder;
    tone::writeUnifiedRepository(folder.path, tone::UnifiedSpec{});
    UnifiedAsrManager m(std::nullopt, UnifiedConfig::parakeetEnglish(70, 13, 13));
    m.loadModels(folder.path);
    const auto audio = noise(static_cast<std::size_t>(state.range(0)) * 60 * 16000);
    for (auto _ : state) benchmark::DoNotOptimize(m.transcribe(audio));
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.range(0)) * 60.0 * state.iterations(),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UnifiedOfflineMinutes)->Arg(1)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
