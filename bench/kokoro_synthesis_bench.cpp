// Host-side cost of Kokoro synthesis with the stand-in executors (each stage
// is a few passes over its tensors): seconds of speech per wall second for
// the seven-stage chain through the manager (1, 10 and 100 chunks of about
// 500 phonemes) and for the v3 pipeline (1, 10 and 100 chunks on the decoder
// path and on the fallback path); the native harmonic source at 120, 200 and
// 2,000 frames; 1 M-element array conversions; checking a 200 MB v3 root
// (read and SHA-256 of every file, as a warm start does); the heap held by
// 54 loaded voice packs. The English front end against espeak-ng and the
// lexicon's memory are measured in kokoro_frontends_bench.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <malloc.h>
#include <nlohmann/json.hpp>

#include "platform/base/util.hpp"
#include "speech/tts/frontend/phoneme_chunker.hpp"
#include "speech/tts/kokoro/arrays.hpp"
#include "speech/tts/kokoro/manager.hpp"
#include "speech/tts/kokoro/v3/assets.hpp"
#include "speech/tts/kokoro/v3/pipeline.hpp"
#include "tests/plugins/kokoro_stand_ins.hpp"

namespace {

using namespace zov::speech;
namespace fs = std::filesystem;
namespace ks = zov::testing::kokoro;
namespace cm = zov::platform::coreml;
using Json = nlohmann::json;

// Scratch folder for the whole run, removed at exit.
const fs::path& scratch() {
    static const fs::path p = [] {
        const fs::path dir = fs::temp_directory_path() / ("zov-kokoro-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(fs::temp_directory_path() / ("zov-kokoro-bench-" + std::to_string(::getpid())), ec);
        });
        return dir;
    }();
    return p;
}

void registerStandIns() {
    static const bool once = [] {
        ks::registerExecutors([](const std::string& key, cm::MLExecutorFactory f) {
            cm::registerExecutor(key, "*", std::move(f));
        });
        // Nothing here should reach a network; a closed local port fails at once.
        ::setenv("REGISTRY_URL", "http://127.0.0.1:9", 1);
        return true;
    }();
    (void)once;
}

const std::string kLetters = " .abcdefghijklmnopqrstuvwxyz";

std::string vocabJSON() {
    Json j = Json::object();
    for (std::size_t i = 0; i < kLetters.size(); ++i) j[std::string(1, kLetters[i])] = int(i) + 1;
    return j.dump();
}

std::string voicePackBytes(float timbre) {
    std::vector<float> v(510 * 256, 0.5f);
    for (int r = 0; r < 510; ++r) v[std::size_t(r) * 256] = timbre;
    std::string bytes(v.size() * 4, '\0');
    std::memcpy(bytes.data(), v.data(), bytes.size());
    return bytes;
}

// The Japanese set (its text of Latin letters is spoken as given, so the
// chain is measured without a front end) under a models folder.
const fs::path& legacyModels() {
    static const fs::path models = [] {
        const fs::path m = scratch() / "models";
        const fs::path repo = m / "kokoro-82m-coreml/ANE-ja";
        for (const auto& [file, description] : ks::stageBundles()) ks::writeBundle(repo / file, description);
        zov::atomicWriteFile(repo / "vocab.json", vocabJSON());
        zov::atomicWriteFile(repo / "voices/jf_alpha.bin", voicePackBytes(0.2f));
        return m;
    }();
    return models;
}

// About `chunks` chunks of at most 510 phonemes.
std::string chunkedText(std::int64_t chunks) {
    std::string sentence = "the quick brown fox jumps over a lazy dog. ";
    std::string text;
    while (text.size() + sentence.size() <= std::size_t(chunks) * 500) text += sentence;
    return text;
}

void BM_LegacyChainPerSecondOfSpeech(benchmark::State& state) {
    registerStandIns();
    KokoroAneManager manager(KokoroAneVariant::japanese, std::nullopt, legacyModels());
    const std::string text = chunkedText(state.range(0));
    manager.synthesizeDetailed(text);  // load outside the timing
    double speech = 0;
    for (auto _ : state) {
        const auto r = manager.synthesizeDetailed(text);
        speech += double(r.samples().size()) / 24000.0;
        benchmark::DoNotOptimize(r.samples().data());
    }
    state.counters["chunks"] = double(
        PhonemeChunker::chunk(text, 510, PhonemeChunker::defaultBoundaryPunctuation(), true).size());
    state.counters["speech_s_per_s"] = benchmark::Counter(speech, benchmark::Counter::kIsRate);
    state.counters["ms_per_speech_s"] =
        benchmark::Counter(speech, benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                           benchmark::Counter::OneK::kIs1000);
}

std::string nativeSourceJSON() {
    std::vector<float> re, im;
    for (int b = 0; b < 11; ++b)
        for (int j = 0; j < 20; ++j) {
            const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * j / 20.0);
            re.push_back(float(hann * std::cos(2 * M_PI * b * j / 20.0)));
            im.push_back(float(-hann * std::sin(2 * M_PI * b * j / 20.0)));
        }
    return Json{{"linear_weights", {0.6, 0.3, 0.2, 0.1, 0.05, 0.05, 0.02, 0.02, 0.01}},
                {"linear_bias", 0.01},
                {"real_basis", re},
                {"imag_basis", im}}
        .dump();
}

KokoroAneV3Pipeline& v3Pipeline() {
    static KokoroAneV3Pipeline* pipeline = [] {
        registerStandIns();
        const fs::path root = scratch() / "v3";
        for (const auto& [file, description] : ks::stageBundles()) ks::writeBundle(root / "base" / file, description);
        const std::string h = "float16", f = "float32", i = "int32";
        for (int b : {32, 64})
            ks::writeBundle(root / "fast" / ("KokoroAlbert_" + std::to_string(b) + ".mlmodelc"),
                            ks::describe("KokoroAlbertBucket", {{"input_ids", i}, {"attention_mask", i}},
                                         {{"bert_dur", f}}, {{"bucket", std::to_string(b)}}));
        for (int c : {120, 200})
            ks::writeBundle(root / "decoder" / ("KokoroDecoderPre_" + std::to_string(c) + ".mlmodelc"),
                            ks::describe("KokoroDecoderBucket",
                                         {{"asr", h}, {"F0_curve", h}, {"N_pred", h}, {"style_timbre", h}, {"mask", h}},
                                         {{"features", f}}, {{"bucket", std::to_string(c)}}));
        ks::writeBundle(root / "fast/KokoroSourceGenerator.mlmodelc",
                        ks::describe("KokoroSourceGenerator", {{"features", h}, {"har", f}, {"style_timbre", h}},
                                     {{"audio", f}}));
        zov::atomicWriteFile(root / "fast/native-source.json", nativeSourceJSON());
        return new KokoroAneV3Pipeline(root / "base", root / "fast", root / "decoder");
    }();
    return *pipeline;
}

// range(0) chunks; range(1) 1: 150 one-frame tokens (decoder path), 0: 500 tokens (fallback).
void BM_V3PipelinePerSecondOfSpeech(benchmark::State& state) {
    auto& pipeline = v3Pipeline();
    const bool fast = state.range(1) == 1;
    std::vector<std::int32_t> ids(fast ? 150 : 500);
    for (std::size_t k = 0; k < ids.size(); ++k) ids[k] = fast ? 3 * std::int32_t(1 + k % 50) : std::int32_t(1 + k % 170);
    const std::vector<float> style(256, 0.3f);
    double speech = 0;
    bool usedFast = false;
    for (auto _ : state) {
        for (std::int64_t c = 0; c < state.range(0); ++c) {
            const auto r = pipeline.synthesize(ids, style, 1.0f);
            speech += double(r.samples.size()) / 24000.0;
            usedFast = r.usedFastVocoder;
        }
    }
    if (usedFast != fast) state.SkipWithError("unexpected path");
    state.counters["speech_s_per_s"] = benchmark::Counter(speech, benchmark::Counter::kIsRate);
    state.counters["ms_per_speech_s"] =
        benchmark::Counter(speech, benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                           benchmark::Counter::OneK::kIs1000);
}

void BM_NativeSource(benchmark::State& state) {
    const KokoroAneV3NativeSource source = [] {
        const fs::path p = scratch() / "native-source.json";
        zov::atomicWriteFile(p, nativeSourceJSON());
        return KokoroAneV3NativeSource(p);
    }();
    const auto frames = state.range(0);
    std::vector<float> f0(std::size_t(2 * frames));
    for (std::size_t k = 0; k < f0.size(); ++k) f0[k] = 120.0f + 60.0f * std::sin(float(k) * 0.05f);
    for (auto _ : state) {
        const auto spectrum = source.spectrum(source.waveform(f0));
        benchmark::DoNotOptimize(spectrum.data());
    }
    state.SetItemsProcessed(state.iterations() * frames);
}

constexpr std::int64_t kMillion = 1 << 20;

std::vector<float> ramp() {
    std::vector<float> v(static_cast<std::size_t>(kMillion));
    for (std::size_t k = 0; k < v.size(); ++k) v[k] = float(k % 4096) / 4096.0f;
    return v;
}

void BM_FloatsToFloat16(benchmark::State& state) {
    const auto v = ramp();
    for (auto _ : state) benchmark::DoNotOptimize(KokoroAneArrays::float16Array({1, kMillion}, v).dataPointer());
    state.SetItemsProcessed(state.iterations() * kMillion);
}

void BM_Float16ToFloat32Array(benchmark::State& state) {
    const auto half = KokoroAneArrays::float16Array({1, kMillion}, ramp());
    for (auto _ : state) benchmark::DoNotOptimize(KokoroAneArrays::float32Array({1, kMillion}, half).dataPointer());
    state.SetItemsProcessed(state.iterations() * kMillion);
}

void BM_ReadFloatsFloat16(benchmark::State& state) {
    const auto half = KokoroAneArrays::float16Array({1, kMillion}, ramp());
    for (auto _ : state) benchmark::DoNotOptimize(KokoroAneArrays::readFloats(half).data());
    state.SetItemsProcessed(state.iterations() * kMillion);
}

// A transposed view: every element goes through the strides.
void BM_NonContiguousToFloat16(benchmark::State& state) {
    const std::int64_t rows = 1024, cols = kMillion / 1024;
    auto values = ramp();
    cm::MLMultiArray view(values.data(), {1, rows, cols}, cm::MLMultiArrayDataType::float32, {kMillion, 1, rows},
                          nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(KokoroAneArrays::float16Array({1, rows, cols}, view).dataPointer());
    state.SetItemsProcessed(state.iterations() * kMillion);
}

// 200 MB in files of 1 to 40 MB, checked as a warm start checks each listed file.
void BM_VerifyV3Root(benchmark::State& state) {
    const fs::path root = scratch() / "verify";
    std::vector<KokoroAneV3Assets::File> files;
    std::int64_t total = 0;
    for (std::int64_t mb : {40, 40, 40, 30, 20, 10, 10, 5, 2, 1, 1, 1}) {
        std::string bytes(std::size_t(mb) << 20, '\0');
        for (std::size_t k = 0; k < bytes.size(); k += 4096) bytes[k] = char(k >> 12);
        const std::string path = "fast/part" + std::to_string(files.size()) + ".bin";
        zov::atomicWriteFile(root / path, bytes);
        files.push_back({path, std::int64_t(bytes.size()), zov::sha256Hex(bytes)});
        total += std::int64_t(bytes.size());
    }
    for (auto _ : state) {
        bool all = true;
        for (const auto& f : files) all = all && KokoroAneV3Assets::matches(zov::readFile(root / f.path), f);
        if (!all) state.SkipWithError("mismatch");
    }
    state.SetBytesProcessed(state.iterations() * total);
    fs::remove_all(root);
}

// Heap bytes in use (freed pages an allocator keeps would hide growth in the resident size).
std::size_t heapBytesInUse() {
    const auto info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

void BM_FiftyFourVoicePacksHeld(benchmark::State& state) {
    const fs::path folder = scratch() / "voices";
    for (int v = 0; v < 54; ++v) zov::atomicWriteFile(folder / (std::to_string(v) + ".bin"), voicePackBytes(0.01f * v));
    double grown = 0;
    for (auto _ : state) {
        const std::size_t before = heapBytesInUse();
        std::vector<KokoroAneVoicePack> packs;
        for (int v = 0; v < 54; ++v) packs.push_back(KokoroAneVoicePack::load(folder / (std::to_string(v) + ".bin")));
        grown = double(heapBytesInUse() - before);
        benchmark::DoNotOptimize(packs.data());
    }
    state.counters["heap_MB"] = grown / 1048576.0;
    fs::remove_all(folder);
}

}  // namespace

BENCHMARK(BM_LegacyChainPerSecondOfSpeech)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_V3PipelinePerSecondOfSpeech)
    ->ArgsProduct({{1, 10, 100}, {1, 0}})
    ->ArgNames({"chunks", "fast"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NativeSource)->Arg(120)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloatsToFloat16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Float16ToFloat32Array)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadFloatsFloat16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NonContiguousToFloat16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VerifyV3Root)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FiftyFourVoicePacksHeld)->Iterations(1)->Unit(benchmark::kMillisecond);
