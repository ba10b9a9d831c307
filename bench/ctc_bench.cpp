// CTC decoding: prefix beam search per frame by width, vocabulary size and
// candidate count, with and without a language model; its growth with the
// frame count; loading a large ARPA file; and transcribe-lite's windowing and
// stitching for an hour of audio on trivial models, beside the mel front end
// alone.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/base/util.hpp"
#include "platform/coreml/executor.hpp"
#include "speech/asr/ctc/decoding.hpp"
#include "speech/asr/transcribelite/manager.hpp"
#include "speech/audio/mel_spectrogram.hpp"

namespace {

using namespace zov::speech;
namespace fs = std::filesystem;
namespace cm = zov::platform::coreml;
const std::string W = "\xE2\x96\x81";

std::vector<std::vector<float>> rows(int T, int V, unsigned seed = 1) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> normal(0, 2.5f);
    std::vector<std::vector<float>> out(static_cast<std::size_t>(T), std::vector<float>(static_cast<std::size_t>(V)));
    for (auto& r : out) {
        float m = -1e30f, sum = 0;
        for (auto& x : r) m = std::max(m, x = normal(rng));
        for (float x : r) sum += std::exp(x - m);
        for (auto& x : r) x -= m + std::log(sum);
    }
    return out;
}

Vocabulary vocabulary(int V) {
    Vocabulary v;
    for (int id = 1; id < V; ++id) v[id] = (id % 3 == 0 ? W : "") + "p" + std::to_string(id % 50);
    return v;
}

const ARPALanguageModel& smallModel() {
    static const ARPALanguageModel lm = [] {
        ARPALanguageModel m;
        for (int i = 0; i < 2000; ++i) m.unigrams["p" + std::to_string(i)] = {-3.0f - static_cast<float>(i % 7), -0.3f};
        for (int i = 0; i < 2000; ++i) m.bigrams["p" + std::to_string(i)]["p" + std::to_string((i * 7) % 50)] = {-1, 0};
        return m;
    }();
    return lm;
}

// Per frame: width x vocabulary x candidates x language model.
void BM_BeamSearchPerFrame(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), V = static_cast<int>(state.range(1));
    const int candidates = static_cast<int>(state.range(2));
    const bool withLm = state.range(3) != 0;
    const int T = 200;
    const auto logProbs = rows(T, V);
    const auto v = vocabulary(V);
    for (auto _ : state)
        benchmark::DoNotOptimize(ctcBeamSearch(logProbs, v, withLm ? &smallModel() : nullptr, width, 0.5f, 1.0f, 0, candidates));
    state.SetItemsProcessed(state.iterations() * T);  // frames per second
}
BENCHMARK(BM_BeamSearchPerFrame)
    ->ArgNames({"width", "V", "cand", "lm"})
    ->ArgsProduct({{1, 4, 8, 16}, {1025, 5000, 16384}, {8, 32}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

void BM_BeamSearchGrowth(benchmark::State& state) {
    const int T = static_cast<int>(state.range(0));
    const auto logProbs = rows(T, 1025, 3);
    const auto v = vocabulary(1025);
    for (auto _ : state) benchmark::DoNotOptimize(ctcBeamSearch(logProbs, v, &smallModel(), 8, 0.5f, 1.0f, 0, 8));
    state.SetItemsProcessed(state.iterations() * T);
}
BENCHMARK(BM_BeamSearchGrowth)->Arg(1000)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

// 100,000 unigrams and 1,000,000 bigrams, written once.
const fs::path& largeArpa() {
    static const fs::path path = [] {
        const fs::path p = fs::temp_directory_path() / ("zov-bench-" + zov::uuidString() + ".arpa");
        std::ofstream out(p);
        out << "\\data\\\nngram 1=100000\nngram 2=1000000\n\n\\1-grams:\n";
        for (int i = 0; i < 100000; ++i) out << "-" << (1 + i % 5) << ".25\tw" << i << "\t-0.5\n";
        out << "\n\\2-grams:\n";
        for (int i = 0; i < 1000000; ++i) out << "-0." << (i % 9 + 1) << "\tw" << i % 100000 << " w" << (i * 31) % 100000 << "\n";
        out << "\n\\end\\\n";
        return p;
    }();
    return path;
}

// Resident set size in KiB (Linux).
long residentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

void BM_ArpaLoad(benchmark::State& state) {
    const auto& path = largeArpa();
    long grown = 0;
    for (auto _ : state) {
        const long before = residentKiB();
        const auto lm = ARPALanguageModel::load(path);
        grown = std::max(grown, residentKiB() - before);  // the first load shows it; later ones reuse freed pages
        benchmark::DoNotOptimize(lm.unigrams.size());
    }
    state.counters["model_MiB"] = static_cast<double>(grown) / 1024.0;
}
BENCHMARK(BM_ArpaLoad)->Unit(benchmark::kMillisecond)->Iterations(2);

// ---- Transcribe-lite stitching for one hour, on models that return zeros ----

NemotronTranscribeLiteModels trivialModels() {
    static const bool registered = [] {
        cm::registerExecutor("bench-lite-encoder", "*", cm::makeFunctionExecutor([](const auto&, const cm::MLState*) {
            return std::map<std::string, cm::MLFeatureValue>{
                {"states", cm::MLMultiArray({1, 1280, 600}, cm::MLMultiArrayDataType::float16)}};
        }));
        cm::registerExecutor("bench-lite-head", "*", cm::makeFunctionExecutor([](const auto&, const cm::MLState*) {
            cm::MLMultiArray ids({1, 1200}, cm::MLMultiArrayDataType::int32);
            for (int i = 0; i < 1200; ++i) ids.data<std::int32_t>()[i] = 23862;
            return std::map<std::string, cm::MLFeatureValue>{{"token_ids", ids}};
        }));
        return true;
    }();
    (void)registered;
    static const fs::path folder = [] {
        const fs::path f = fs::temp_directory_path() / ("zov-bench-lite-" + zov::uuidString());
        // The model layer hands back declared outputs only.
        const std::pair<const char*, const char*> bundles[] = {
            {"encoder", R"({"executor": "bench-lite-encoder", "outputs": [{"name": "states", "type": "multiArray",
                "dataType": "float16", "shape": [1, 1280, 600]}]})"},
            {"head", R"({"executor": "bench-lite-head", "outputs": [{"name": "token_ids", "type": "multiArray",
                "dataType": "int32", "shape": [1, 1200]}]})"}};
        for (const auto& [name, metadata] : bundles) {
            fs::create_directories(f / (std::string(name) + ".mlmodelc"));
            std::ofstream(f / (std::string(name) + ".mlmodelc") / "coremldata.bin") << "x";
            std::ofstream(f / (std::string(name) + ".mlmodelc") / "metadata.json") << metadata;
        }
        return f;
    }();
    NemotronTranscribeLiteModels m;
    m.encoder = cm::MLModel::load(folder / "encoder.mlmodelc");
    m.ctcHead = cm::MLModel::load(folder / "head.mlmodelc");
    m.vocabulary.assign(23862, "x");
    m.melWindow = AudioMelSpectrogram::createHannWindow(400, false);
    for (const auto& row : AudioMelSpectrogram::createMelFilterbank(512, 128, 16000, 0, 8000))
        m.melFilterbank.insert(m.melFilterbank.end(), row.begin(), row.end());
    return m;
}

const std::vector<float>& hourOfAudio() {
    static const std::vector<float> audio = [] {
        std::vector<float> a(3600u * 16000u);
        for (std::size_t i = 0; i < a.size(); ++i) a[i] = 0.1f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
        return a;
    }();
    return audio;
}

void BM_TranscribeLiteHour(benchmark::State& state) {
    NemotronTranscribeLiteManager manager(trivialModels());
    for (auto _ : state) benchmark::DoNotOptimize(manager.transcribe(hourOfAudio()).words.size());
    state.SetLabel("whole pipeline, trivial models");
}
BENCHMARK(BM_TranscribeLiteHour)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_MelFrontEndHour(benchmark::State& state) {
    const auto m = trivialModels();
    AudioMelSpectrogram::Params p;
    p.window = m.melWindow;
    p.filterbank = m.melFilterbank;
    AudioMelSpectrogram mel(p);
    const auto& audio = hourOfAudio();
    for (auto _ : state)
        benchmark::DoNotOptimize(mel.computeFlatTransposed(audio, 0, AudioMelSpectrogram::PaddingMode::center,
                                                           static_cast<int>(audio.size() / 160 + 1))
                                     .numFrames);
    state.SetLabel("mel front end alone");
}
BENCHMARK(BM_MelFrontEndHour)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
