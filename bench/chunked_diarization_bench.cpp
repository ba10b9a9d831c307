// The speaker database's scans with 1,000 speakers, clean embeddings over one
// hour of chunk embeddings, and the chunk loop's own cost on trivial models.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/base/util.hpp"
#include "platform/coreml/coreml.hpp"
#include "speech/diarization/chunked/diarizer_manager.hpp"
#include "speech/diarization/chunked/speaker_manager.hpp"
#include "speech/diarization/chunked/speaker_utilities.hpp"

namespace {

using namespace zov::speech;
using namespace zov::platform::coreml;

std::vector<float> randomEmbedding(std::mt19937& rng) {
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> v(256);
    for (float& x : v) x = normal(rng);
    return v;
}

SpeakerManager databaseOf(int speakers) {
    std::mt19937 rng(7);
    SpeakerManager db(0.84f, 0.56f, 1.0f, 2.0f);
    for (int i = 0; i < speakers; ++i)
        db.upsertSpeaker(std::to_string(i + 1), std::nullopt, randomEmbedding(rng), 5, {}, 1, std::nullopt,
                         std::nullopt, false);
    return db;
}

// One scan of every speaker (the probe is too short to found a new one).
void BM_AssignSpeaker1000(benchmark::State& state) {
    auto db = databaseOf(1000);
    std::mt19937 rng(11);
    const auto probe = randomEmbedding(rng);
    for (auto _ : state) benchmark::DoNotOptimize(db.assignSpeaker(probe, 0.1f, 1.0f, 0.01f));
}
BENCHMARK(BM_AssignSpeaker1000);

// All 499,500 pairs.
void BM_FindMergeablePairs1000(benchmark::State& state) {
    const auto db = databaseOf(1000);
    for (auto _ : state) benchmark::DoNotOptimize(db.findMergeablePairs(0.01f, true));
}
BENCHMARK(BM_FindMergeablePairs1000)->Unit(benchmark::kMillisecond);

// 360 chunks of 10 s, three speakers in each.
void BM_CleanEmbeddingsOneHour(benchmark::State& state) {
    std::mt19937 rng(5);
    std::vector<std::vector<float>> voices;
    for (int v = 0; v < 8; ++v) voices.push_back(randomEmbedding(rng));
    DiarizationResult result;
    result.chunkEmbeddings.emplace();
    for (int c = 0; c < 360; ++c)
        for (int s = 0; s < 3; ++s) {
            const int voice = (c + s) % 8;
            const double start = c * 10.0 + s * 3.0;
            result.segments.emplace_back(std::to_string(voice + 1), voices[voice], float(start), float(start + 3.0), 1.0f);
            result.chunkEmbeddings->push_back({std::to_string(voice + 1), c, s, start, start + 3.0, voices[voice], {}});
        }
    for (auto _ : state)
        benchmark::DoNotOptimize(SpeakerUtilities::cleanEmbeddingsBySpeaker(result, 1.0, 2.0, 0.3f, 0.5, 2));
}
BENCHMARK(BM_CleanEmbeddingsOneHour)->Unit(benchmark::kMillisecond);

// The loop around the models: trivial executors, one chunk per item.
void BM_ChunkLoopTrivialModels(benchmark::State& state) {
    namespace fs = std::filesystem;
    registerExecutor("bench-seg", "*", makeFunctionExecutor([](const auto&, const MLState*) {
                         MLMultiArray out({1, 589, 7}, MLMultiArrayDataType::float32);
                         for (int f = 0; f < 589; ++f) out[f * 7 + 1 + (f / 200)] = 1.0;  // three local speakers
                         return std::map<std::string, MLFeatureValue>{{"segments", out}};
                     }));
    registerExecutor("bench-emb", "*", makeFunctionExecutor([](const auto&, const MLState*) {
                         MLMultiArray out({3, 256}, MLMultiArrayDataType::float32);
                         out[0] = 1.0;
                         return std::map<std::string, MLFeatureValue>{{"embedding", out}};
                     }));
    const fs::path folder = fs::temp_directory_path() / ("zov-bench-chunked-" + zov::uuidString());
    const std::string seg = R"({"executor": "bench-seg", "inputs": [{"name": "audio", "type": "multiArray",
        "dataType": "float32", "shape": [1, 1, 160000]}], "outputs": [{"name": "segments", "type": "multiArray",
        "dataType": "float32", "shape": [1, 589, 7]}]})";
    const std::string emb = R"({"executor": "bench-emb", "inputs": [{"name": "waveform", "type": "multiArray",
        "dataType": "float32", "shape": [3, 160000]}, {"name": "mask", "type": "multiArray", "dataType": "float32",
        "shape": [3, 589]}], "outputs": [{"name": "embedding", "type": "multiArray", "dataType": "float32",
        "shape": [3, 256]}]})";
    for (const auto& [name, meta] : {std::pair{"seg", seg}, std::pair{"emb", emb}}) {
        fs::create_directories(folder / (std::string(name) + ".mlmodelc"));
        std::ofstream(folder / (std::string(name) + ".mlmodelc") / "coremldata.bin") << "x";
        std::ofstream(folder / (std::string(name) + ".mlmodelc") / "metadata.json") << meta;
    }
    DiarizerManager manager;
    manager.initialize(DiarizerModels::load(folder / "seg.mlmodelc", folder / "emb.mlmodelc"));
    const std::vector<float> minute(60 * 16000, 0.1f);
    for (auto _ : state) benchmark::DoNotOptimize(manager.performCompleteDiarization(minute));
    state.SetItemsProcessed(state.iterations() * 6);  // chunks
    fs::remove_all(folder);
    unregisterExecutor("bench-seg", "*");
    unregisterExecutor("bench-emb", "*");
}
BENCHMARK(BM_ChunkLoopTrivialModels)->Unit(benchmark::kMillisecond);

}  // namespace
