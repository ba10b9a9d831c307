// Host-side cost of Orvel synthesis (models excluded): one chunk at the
// 4,000-frame limit (100 s of audio) through trivial models, its expansion and
// noise alone, against a copy of as many floats; and the text front end
// (sentences, normalising, lexicon phonemizing, 510-phoneme chunks) per KB.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "bench/trivial_bundles.hpp"
#include "platform/coreml/coreml.hpp"
#include "speech/tts/frontend/english_text_normalizer.hpp"
#include "speech/tts/frontend/phoneme_chunker.hpp"
#include "speech/tts/kokoro/frontends/english/english_phonemizer.hpp"
#include "speech/tts/orvel/manager.hpp"
#include "speech/tts/orvel/synthesizer.hpp"

using namespace zov::speech;
using namespace zov::platform::coreml;
namespace fs = std::filesystem;
using zov::bench::bundle;
using zov::bench::feature;
using zov::bench::filled;
namespace OC = OrvelConstants;

namespace {

// 400 ids of 10 frames each: the 4,000-frame limit.
constexpr std::int64_t kIds = 400, kFramesPerId = 10, kFrames = kIds * kFramesPerId;
constexpr double kAudioSeconds = double(kFrames * OC::samplesPerFrame) / OC::sampleRate;

using Inputs = std::map<std::string, MLFeatureValue>;
std::int64_t lastDim(const Inputs& in, const std::string& name) { return in.at(name).multiArrayValue()->shape().back(); }
// Models that answer arrays of the real sizes: ten frames an id, silent audio.
struct Models {
    fs::path root = fs::temp_directory_path() / ("zov-orvel-bench-" + std::to_string(::getpid()));
    MLModel text, acoustic;

    Models() {
        registerExecutor("bench_orvel_text", "*", makeFunctionExecutor([](const Inputs& in, const MLState*) {
                             const auto n = lastDim(in, "input_ids");
                             return Inputs{{"duration", filled({1, n}, float(kFramesPerId))},
                                           {"d", filled({1, OC::prosodyChannels, n}, 0.5f)},
                                           {"asr_tok", filled({1, OC::textChannels, n}, 0.25f)}};
                         }));
        registerExecutor("bench_orvel_acoustic", "*", makeFunctionExecutor([](const Inputs& in, const MLState*) {
                             return Inputs{{"audio", filled({1, lastDim(in, "noise")}, 0.0f)}};
                         }));
        const std::string voice = feature("voice", 1, "int32");
        bundle(root / "OrvelText.mlmodelc", "bench_orvel_text", feature("input_ids", 2, "int32") + "," + voice,
               feature("duration", 2) + "," + feature("d", 3) + "," + feature("asr_tok", 3));
        bundle(root / "OrvelAcoustic.mlmodelc", "bench_orvel_acoustic",
               feature("en", 3) + "," + feature("asr", 3) + "," + feature("noise", 3) + "," + voice, feature("audio", 2));
        text = MLModel::load(root / "OrvelText.mlmodelc");
        acoustic = MLModel::load(root / "OrvelAcoustic.mlmodelc");
    }
    ~Models() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

void audioRate(benchmark::State& state) {
    state.counters["audio_s_per_s"] =
        benchmark::Counter(kAudioSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_OrvelChunkAtFrameLimit(benchmark::State& state) {
    static Models models;
    const std::vector<std::int32_t> ids(std::size_t(kIds), 7);
    for (auto _ : state)
        benchmark::DoNotOptimize(OrvelSynthesizer::synthesize(ids, 1, 1.0f, 42, models.text, models.acoustic));
    audioRate(state);
}
BENCHMARK(BM_OrvelChunkAtFrameLimit)->Unit(benchmark::kMillisecond);

void BM_OrvelExpansionAndNoise(benchmark::State& state) {
    const std::vector<float> prosody(std::size_t(OC::prosodyChannels * kIds), 0.5f);
    const std::vector<float> features(std::size_t(OC::textChannels * kIds), 0.25f);
    const std::vector<std::int64_t> counts(std::size_t(kIds), kFramesPerId);
    for (auto _ : state) {
        benchmark::DoNotOptimize(OrvelSynthesizer::expand(prosody, OC::prosodyChannels, counts));
        benchmark::DoNotOptimize(OrvelSynthesizer::expand(features, OC::textChannels, counts));
        benchmark::DoNotOptimize(OrvelSynthesizer::noise(42, std::size_t(kFrames * OC::samplesPerFrame)));
    }
    audioRate(state);
}
BENCHMARK(BM_OrvelExpansionAndNoise)->Unit(benchmark::kMillisecond);

// As many floats as the expansion and the noise write, copied.
void BM_OrvelCopyOfAsManyFloats(benchmark::State& state) {
    const std::size_t n = std::size_t((OC::prosodyChannels + OC::textChannels) * kFrames + kFrames * OC::samplesPerFrame);
    const std::vector<float> source(n, 0.5f);
    for (auto _ : state) {
        std::vector<float> copy(n);
        std::memcpy(copy.data(), source.data(), n * sizeof(float));
        benchmark::DoNotOptimize(copy);
    }
    audioRate(state);
}
BENCHMARK(BM_OrvelCopyOfAsManyFloats)->Unit(benchmark::kMillisecond);

// Sentences, normalising, lexicon phonemizing (every word known, no G2P model)
// and chunking of `range(0)` KB of text.
void BM_OrvelTextFrontEndPerKB(benchmark::State& state) {
    const std::vector<std::string> words = {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog"};
    KokoroAneEnglishPhonemizer phonemizer;
    for (const auto& w : words) phonemizer.wordToPhonemes[w] = {"ð", "ə", "k", "w", "ˈ", "ɪ", "k"};
    for (const char* p : {".", ",", "!", "?"}) phonemizer.allowedPunctuation.insert(p);
    std::string text;
    for (std::size_t i = 0; text.size() < std::size_t(state.range(0)) * 1024; ++i)
        text += words[i % words.size()] + (i % 12 == 11 ? ". " : " ");
    const auto none = [](const std::string&) { return std::optional<std::vector<std::string>>(); };
    std::size_t chunks = 0;
    for (auto _ : state) {
        chunks = 0;
        for (const auto& sentence : OrvelManager::sentences(text)) {
            const auto phonemes = phonemizer.phonemize(EnglishTextNormalizer::normalizeForFrontend(sentence), none);
            chunks += PhonemeChunker::chunk(phonemes, OC::maxPhonemeLength, PhonemeChunker::defaultBoundaryPunctuation(), true)
                          .size();
        }
        benchmark::DoNotOptimize(chunks);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
    state.counters["chunks"] = double(chunks);
}
BENCHMARK(BM_OrvelTextFrontEndPerKB)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
