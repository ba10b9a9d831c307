// PocketTTS on the stand-in models: session and batch cost per frame and per
// second of audio on the cache and state paths (the stand-ins' own work, mostly
// copying the cache, is included; no real model runs here), text chunking, a
// 24-layer voice of 512 positions, the small-pack engine per step, voice
// cloning without its encoder, and small-pack voice snapshots.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "platform/log/log.hpp"
#include "speech/tts/pockettts/constants_loader.hpp"
#include "speech/tts/pockettts/model_store.hpp"
#include "speech/tts/pockettts/session.hpp"
#include "speech/tts/pockettts/small/small_manager.hpp"
#include "speech/tts/pockettts/streaming_synthesis.hpp"
#include "speech/tts/pockettts/synthesizer.hpp"
#include "speech/tts/pockettts/voice_cloner.hpp"
#include "tests/speech/tts/pockettts/pocket_fixtures.hpp"
#include "tests/speech/tts/pockettts/small/small_fixtures.hpp"

namespace {

using namespace zov::speech;
using namespace zov::speech::pocket_test;

struct Silence {
    Silence() { AppLogger::setMinimumLevel(AppLogger::Level::error); }
} silence;

void BM_Session(benchmark::State& state) {
    const int layers = static_cast<int>(state.range(0));
    const int sentences = static_cast<int>(state.range(1));
    const auto placement = state.range(2) ? PocketTtsModelPlacement::aneState : PocketTtsModelPlacement::gpu;
    zov::test::TempDir dir;
    const auto language = layers == 24 ? PocketTtsLanguage::german24L : PocketTtsLanguage::german;
    writePack(dir.path() / "Models/pocket-tts" / repoSubdirectory(language), {layers});
    PocketTtsModelStore store(language, dir.path(), PocketTtsPrecision::fp16, placement);
    store.loadIfNeeded();
    const auto voice = store.voiceData("alba");
    std::int64_t frames = 0;
    for (auto _ : state) {
        auto session = placement == PocketTtsModelPlacement::aneState
                           ? PocketTtsSynthesizer::makeStateSession(store, voice, 0.7f, 1, language)
                           : PocketTtsSynthesizer::makeSession(store, voice, 0.7f, 1, language);
        auto stream = session->frames();
        for (int i = 0; i < sentences; ++i) session->enqueue("Go on.");
        session->finish();
        while (auto f = stream.next()) ++frames;
    }
    state.counters["frames"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["audio_s_per_s"] = benchmark::Counter(double(frames) * 0.08, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Session)
    ->Args({6, 1, 0})->Args({6, 20, 0})->Args({24, 1, 0})->Args({6, 1, 1})->Args({6, 20, 1})->Args({24, 1, 1})
    ->ArgNames({"layers", "sentences", "state"})->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

std::string words(int n, bool punctuated) {
    std::string text;
    for (int i = 0; i < n; ++i) {
        text += (i ? " " : "") + std::string(i % 7 == 0 ? "alpha" : "word") + std::to_string(i % 13);
        if (punctuated && i % 12 == 11) text += ".";
    }
    return text;
}

void BM_Chunking(benchmark::State& state) {
    const auto c = constants();
    const std::string text = words(static_cast<int>(state.range(0)), state.range(1) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(PocketTtsSynthesizer::chunkTextWithMetadata(text, c.tokenizer, 509, 50, 2,
                                                                               PocketTtsLanguage::english, 512));
}
BENCHMARK(BM_Chunking)->Args({1000, 1})->Args({10000, 1})->Args({2000, 0})->ArgNames({"words", "punctuated"})
    ->Unit(benchmark::kMillisecond);

void BM_Voice24x512(benchmark::State& state) {
    const std::string bytes = voiceFile(24, 512, 512, 0.5f);
    std::size_t held = 0;
    for (auto _ : state) {
        auto snapshot = PocketTtsConstantsLoader::parseVoiceSnapshot(bytes, "alba");
        if (state.range(0)) {
            auto half = PocketTtsStateEngine::fp16Snapshot(snapshot, 24);
            held = half.kBuffers.size() * half.kBuffers[0].size() * 4;
        } else {
            held = snapshot.layers.size() * snapshot.layers[0].cache.size() * 4;
        }
        benchmark::DoNotOptimize(snapshot);
    }
    state.counters["held_MiB"] = double(held) / (1 << 20);
    state.counters["file_MiB"] = double(bytes.size()) / (1 << 20);
}
BENCHMARK(BM_Voice24x512)->Arg(0)->Arg(1)->ArgNames({"fp16"})->Unit(benchmark::kMillisecond);

std::string sentences(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += (i ? " " : "") + std::string("Go on now.");
    return text;
}

void BM_Batch(benchmark::State& state) {
    const int layers = static_cast<int>(state.range(0));
    zov::test::TempDir dir;
    const auto language = layers == 24 ? PocketTtsLanguage::german24L : PocketTtsLanguage::german;
    writePack(dir.path() / "Models/pocket-tts" / repoSubdirectory(language), {layers});
    PocketTtsModelStore store(language, dir.path(), PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
    store.loadIfNeeded();
    const auto voice = store.voiceData("alba");
    std::int64_t frames = 0;
    for (auto _ : state)
        frames += PocketTtsSynthesizer::synthesize({&store, {}}, sentences(int(state.range(1))), voice, 0.7f, 1, true,
                                                   512, language)
                      .frameCount;
    state.counters["frames"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["audio_s_per_s"] = benchmark::Counter(double(frames) * 0.08, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Batch)->Args({6, 1})->Args({24, 1})->Args({6, 10})->ArgNames({"layers", "sentences"})
    ->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// Small pack, fused path, 6 layers of a 512-slot cache: per step and per second of audio.
void BM_SmallPack(benchmark::State& state) {
    zov::test::TempDir dir;
    zov::testing::pocket::SmallGeometry g;
    g.layers = 6;
    g.slots = 512;
    g.kvHeads = 4;
    g.headDim = 64;
    g.tMax = 64;
    small_test::writeSmallPack(dir.path(), g);
    PocketTtsSmallManager manager(PocketTtsSmallModel::english2m, std::nullopt, zov::platform::coreml::MLComputeUnits::all,
                                  PocketTtsSmallMimiPrecision::fp16Fused);
    manager.load(dir.path());
    const std::string text = sentences(int(state.range(0)));
    std::int64_t samples = 0;
    for (auto _ : state) samples += std::int64_t(manager.synthesizeSamples(text, std::nullopt, std::nullopt, 1).size());
    const double frames = double(samples) / 1920;
    state.counters["steps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["audio_s_per_s"] = benchmark::Counter(frames * 0.08, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SmallPack)->Arg(1)->Arg(10)->Arg(100)->ArgNames({"sentences"})->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Cloning without the encoder: a padded fp16 [1, 125, 1024] output read and reprojected.
void BM_CloneWithoutEncoder(benchmark::State& state) {
    using namespace zov::platform::coreml;
    MLMultiArray out({1, 125, 1024}, MLMultiArrayDataType::float16, {125 * 1040, 1040, 1});
    for (long long i = 0; i < out.extentElements(); ++i) out.setValueAtOffset(i, double(i % 97) / 97.0);
    PocketTtsVoiceCloner::SpeakerProjection projection{std::vector<float>(32768, 0.01f), std::vector<float>(32768, 0.02f)};
    for (auto _ : state) {
        auto rows = PocketTtsVoiceCloner::extractConditioning(out, 125, 1024);
        benchmark::DoNotOptimize(PocketTtsVoiceCloner::reproject(rows, 125, projection));
    }
}
BENCHMARK(BM_CloneWithoutEncoder)->Unit(benchmark::kMicrosecond);

// Restoring a small pack's voice snapshot before a chunk, and what one cached voice holds.
void BM_SmallSnapshotRestore(benchmark::State& state) {
    zov::test::TempDir dir;
    zov::testing::pocket::SmallGeometry g;
    g.layers = int(state.range(0));
    g.slots = 512;
    g.kvHeads = 4;
    g.headDim = 64;
    small_test::writeSmallPack(dir.path(), g);
    const auto constants = PocketTtsSmallConstants::load(dir.path());
    PocketTtsSmallEngine engine(
        PocketTtsSmallModels::load(dir.path(), zov::platform::coreml::MLComputeUnits::all,
                                   PocketTtsSmallMimiPrecision::fp16Fused),
        constants);
    const auto snapshot = engine.fp16Snapshot(constants.loadVoice("alba"));
    for (auto _ : state) engine.reset(snapshot);
    std::size_t bytes = 0;
    for (const auto* list : {&snapshot.kBuffers, &snapshot.vBuffers})
        for (const auto& b : *list) bytes += b.size() * 2;
    state.counters["voice_cache_bytes"] = double(bytes);
}
BENCHMARK(BM_SmallSnapshotRestore)->Arg(6)->Arg(12)->ArgNames({"layers"})->Unit(benchmark::kMicrosecond);

}  // namespace
