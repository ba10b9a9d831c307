// Sortformer and LS-EEND costs: the state update with cache compression per
// chunk, streaming an hour through trivial executors (time and peak memory
// against ten minutes), and the LS-EEND feature provider against the mel
// front end alone.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/base/util.hpp"
#include "speech/diarization/lseend/feature_provider.hpp"
#include "speech/diarization/sortformer/diarizer.hpp"
#include "speech/runtime/host_info.hpp"
#include "tests/plugins/lseend_voice_models.hpp"
#include "tests/plugins/sortformer_voice_models.hpp"

namespace {

using namespace zov::speech;
using namespace zov::platform::coreml;
namespace fs = std::filesystem;

std::vector<float> randomPreds(std::mt19937& rng, std::int64_t frames) {
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<float> p(static_cast<std::size_t>(frames * 4));
    for (auto& v : p) v = u(rng);
    return p;
}

// One chunk of the steady state: FIFO refresh, append, spill and compression.
void stateUpdatePerChunk(benchmark::State& st, const SortformerConfig& c) {
    const SortformerStateUpdater updater(c);
    SortformerStreamingState state(c);
    std::mt19937 rng(3);
    const std::int64_t L = c.chunkLeftContext, C = c.chunkLen, R = c.chunkRightContext;
    const std::vector<float> chunk(static_cast<std::size_t>((L + C + R) * c.preEncoderDims), 0.5f);
    // Fill until the cache has been compressed once.
    while (!state.spkcachePreds)
        updater.streamingUpdate(state, chunk, randomPreds(rng, state.spkcacheLength + state.fifoLength + L + C + R), L, R);
    for (auto _ : st) {
        st.PauseTiming();
        const auto preds = randomPreds(rng, state.spkcacheLength + state.fifoLength + L + C + R);
        st.ResumeTiming();
        benchmark::DoNotOptimize(updater.streamingUpdate(state, chunk, preds, L, R));
    }
}
void BM_StateUpdateFast(benchmark::State& st) { stateUpdatePerChunk(st, SortformerConfig::fastV2_1()); }
void BM_StateUpdateBalanced(benchmark::State& st) { stateUpdatePerChunk(st, SortformerConfig::balancedV2_1()); }
BENCHMARK(BM_StateUpdateFast);
BENCHMARK(BM_StateUpdateBalanced);

// The compression alone on 217 cached frames (the default's first overflow);
// a numpy transcription of scores and top-k on the same size is the reference.
void BM_CompressSpkcache(benchmark::State& st) {
    const SortformerConfig c = SortformerConfig::fastV2_1();
    const SortformerStateUpdater updater(c);
    std::mt19937 rng(5);
    SortformerStreamingState base(c);
    base.spkcache.assign(217 * 512, 0.25f);
    base.spkcacheLength = 217;
    base.spkcachePreds = randomPreds(rng, 217);
    for (auto _ : st) {
        st.PauseTiming();
        SortformerStreamingState s = base;
        st.ResumeTiming();
        updater.compressSpkcache(s);
        benchmark::DoNotOptimize(s.spkcache.data());
    }
}
BENCHMARK(BM_CompressSpkcache);

// Streaming with an executor that only shapes its outputs.
void BM_StreamingSortformer(benchmark::State& st) {
    const fs::path bundle = fs::temp_directory_path() / ("zov-bench-" + zov::uuidString()) / "Sortformer_v2.1.mlmodelc";
    fs::create_directories(bundle);
    std::ofstream(bundle / "coremldata.bin") << "x";
    std::ofstream(bundle / "metadata.json") << zov::test::sortformer_voices::streamingMetadata();
    registerExecutor("Sortformer_v2.1", "*", makeFunctionExecutor([](const auto& in, const MLState*) {
                         const auto length = static_cast<std::int64_t>((*in.at("chunk_lengths").multiArrayValue())[0]);
                         MLMultiArray lengths({1}, MLMultiArrayDataType::int32);
                         lengths[0] = static_cast<double>((length + 7) / 8);
                         return std::map<std::string, MLFeatureValue>{
                             {"speaker_preds", MLMultiArray({1, 242, 4}, MLMultiArrayDataType::float32)},
                             {"chunk_pre_encoder_embs", MLMultiArray({1, 14, 512}, MLMultiArrayDataType::float32)},
                             {"chunk_pre_encoder_lengths", lengths}};
                     }));
    const auto seconds = st.range(0);
    std::vector<float> second(16000);
    std::mt19937 rng(9);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (auto& v : second) v = noise(rng);
    for (auto _ : st) {
        SortformerDiarizer d;
        d.initialize(SortformerModels::load(d.config(), bundle, MLComputeUnits::cpuOnly));
        for (std::int64_t i = 0; i < seconds; ++i) {
            d.addAudio(second);
            d.process();
        }
        d.finalizeSession();
    }
    st.counters["audio_s"] = static_cast<double>(seconds);
    if (auto peak = SystemInfo::peakResidentMemoryBytes()) st.counters["peak_rss_MB"] = static_cast<double>(*peak) / 1e6;
    unregisterExecutor("Sortformer_v2.1", "*");
    fs::remove_all(bundle.parent_path());
}
BENCHMARK(BM_StreamingSortformer)->Arg(600)->Arg(3600)->Iterations(1)->Unit(benchmark::kSecond);

// One second of audio through the LS-EEND provider (resampling off), against the mel front end alone.
void BM_LSEENDProviderPerSecond(benchmark::State& st) {
    const auto m = LSEENDMetadata::decode(zov::test::lseend_voices::Geometry{}.configJson(false));
    LSEENDFeatureProvider p(m);
    const std::vector<float> second(16000, 0.01f);
    for (auto _ : st) {
        p.enqueueAudio(second, std::nullopt, true);
        while (p.emitNextChunk()) {
        }
    }
}
BENCHMARK(BM_LSEENDProviderPerSecond);

void BM_MelAlonePerSecond(benchmark::State& st) {
    AudioMelSpectrogram::Params params;
    params.preemph = 0;
    params.logFloor = 1e-10f;
    params.logFloorMode = AudioMelSpectrogram::LogFloorMode::clamped;
    params.windowPeriodic = true;
    AudioMelSpectrogram mel(params);
    const std::vector<float> second(16000 + 352, 0.01f);
    for (auto _ : st) benchmark::DoNotOptimize(mel.computeFlatTransposed(second, 0, AudioMelSpectrogram::PaddingMode::prePadded, std::nullopt));
}
BENCHMARK(BM_MelAlonePerSecond);

}  // namespace
