// Host-side cost of Norvu synthesis (models excluded): one chunk filling the
// 2,048-frame bucket through trivial models, whose latent draws a normal for
// every channel of every frame, micro (192 channels) against nano (128); and
// the text path (lexicon phonemizing, 240-character chunks) per KB.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "bench/lexicon_text.hpp"
#include "bench/trivial_bundles.hpp"
#include "platform/coreml/coreml.hpp"
#include "speech/runtime/repository.hpp"
#include "speech/tts/frontend/phoneme_chunker.hpp"
#include "speech/tts/norvu/synthesizer.hpp"
#include "speech/tts/styletts2/phonemizer.hpp"

using namespace zov::speech;
using namespace zov::platform::coreml;
namespace fs = std::filesystem;
using zov::bench::bundle;
using zov::bench::feature;
using zov::bench::filled;
namespace NC = NorvuConstants;

namespace {

// 512 tokens of four frames (exp(logw) = 3.9, rounded up): the 2,048-frame bucket, 21.8 s of audio.
constexpr std::int64_t kFramesPerToken = 4;
constexpr double kAudioSeconds = double(NC::encoderTokens * kFramesPerToken * NC::hopLength) / NC::sampleRate;

using Inputs = std::map<std::string, MLFeatureValue>;
// The nine bundles of one size in a models root, answered by trivial models.
struct Models {
    fs::path root;
    std::shared_ptr<NorvuModelStore> store;
    std::unique_ptr<NorvuSynthesizer> synth;

    explicit Models(NorvuVariant variant)
        : root(fs::temp_directory_path() / ("zov-norvu-bench-" + rawValue(variant) + "-" + std::to_string(::getpid()))) {
        const std::int64_t C = NC::interChannels(variant);
        const std::string key = "bench_norvu_" + rawValue(variant);
        registerExecutor(key + "_encoder", "*", makeFunctionExecutor([C](const Inputs&, const MLState*) {
                             return Inputs{{"m_p", filled({1, C, NC::encoderTokens}, 0.1f)},
                                           {"logs_p", filled({1, C, NC::encoderTokens}, -1.0f)},
                                           {"logw", filled({1, 1, NC::encoderTokens}, std::log(float(kFramesPerToken) - 0.1f))}};
                         }));
        registerExecutor(key + "_synthesizer", "*", makeFunctionExecutor([](const Inputs& in, const MLState*) {
                             const auto frames = in.at("z_p").multiArrayValue()->shape().back();
                             return Inputs{{"audio", filled({1, frames * NC::hopLength}, 0.1f)}};
                         }));
        const fs::path folder = root / Repo(variant == NorvuVariant::micro ? Repo::norvuMicro : Repo::norvuNano).folderName();
        bundle(folder / "encoder.mlmodelc", key + "_encoder", feature("tokens", 2, "int32") + "," + feature("x_mask", 3),
               feature("m_p", 3) + "," + feature("logs_p", 3) + "," + feature("logw", 3));
        for (int f : NC::frameBuckets())
            bundle(folder / ("synthesizer_f" + std::to_string(f) + ".mlmodelc"), key + "_synthesizer",
                   feature("z_p", 3) + "," + feature("y_mask", 3), feature("audio", 2));
        store = std::make_shared<NorvuModelStore>(variant, root, MLComputeUnits::cpuOnly);
        store->loadIfNeeded();
        synth = std::make_unique<NorvuSynthesizer>(store, variant);
    }
    ~Models() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

void BM_NorvuChunkAt2048Frames(benchmark::State& state) {
    static Models micro(NorvuVariant::micro), nano(NorvuVariant::nano);
    const Models& models = state.range(0) == 192 ? micro : nano;
    const std::vector<std::int32_t> tokens(std::size_t(NC::encoderTokens), 43);
    for (auto _ : state) benchmark::DoNotOptimize(models.synth->synthesize(tokens, 0.667f, 1.0f, 42));
    state.counters["audio_s_per_s"] =
        benchmark::Counter(kAudioSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NorvuChunkAt2048Frames)->Arg(192)->Arg(128)->ArgName("channels")->Unit(benchmark::kMillisecond);

// Lexicon phonemizing (every word known, no G2P model) and 240-character chunks of `range(0)` KB.
void BM_NorvuTextPathPerKB(benchmark::State& state) {
    const auto [lower, text] = zov::bench::lexiconText(std::size_t(state.range(0)));
    const StyleTTS2Phonemizer phonemizer(lower, {}, nullptr);
    std::size_t chunks = 0;
    for (auto _ : state) {
        chunks = PhonemeChunker::chunk(phonemizer.phonemize(text), NC::maxPhonemeChunkChars,
                                       PhonemeChunker::defaultBoundaryPunctuation(), false)
                     .size();
        benchmark::DoNotOptimize(chunks);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
    state.counters["chunks"] = double(chunks);
}
BENCHMARK(BM_NorvuTextPathPerKB)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
