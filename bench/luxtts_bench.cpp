// Host-side cost of LuxTTS synthesis (networks excluded): loading the G2P
// against inflating its lexicon alone, phonemizing per KB, one pass's glue
// per second of audio on trivial executors, a solver step against a plain
// copy of the same floats, the prompt mel against the package's mel front
// end, and the pause scan against one sum-of-squares pass.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/coreml/coreml.hpp"
#include "speech/audio/mel_spectrogram.hpp"
#include "speech/tts/frontend/split_mix64.hpp"
#include "speech/tts/luxtts/continuation.hpp"
#include "speech/tts/luxtts/g2p.hpp"
#include "speech/tts/luxtts/mel_extractor.hpp"
#include "speech/tts/luxtts/model_store.hpp"
#include "speech/tts/luxtts/solver.hpp"
#include "speech/tts/luxtts/synthesizer.hpp"

using namespace zov::speech;
using namespace zov::platform::coreml;
namespace fs = std::filesystem;

namespace {

std::vector<float> noiseAudio(std::size_t n, float scale = 0.1f) {
    SplitMix64 rng(3);
    std::vector<float> v(n);
    for (auto& x : v) x = scale * rng.gaussian();
    return v;
}

std::string lexiconFile() {
    const auto bundle = LuxTtsG2pResources::bundle();
    return bundle ? (*bundle / "luxtts_en_us_lexicon.tsv.zz").string() : std::string();
}

void BM_G2pLoad(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(LuxTtsG2p());
}
BENCHMARK(BM_G2pLoad)->Unit(benchmark::kMillisecond);

// Reading and inflating the same lexicon file, nothing parsed.
void BM_InflateLexiconAlone(benchmark::State& state) {
    for (auto _ : state) {
        std::ifstream in(lexiconFile(), std::ios::binary);
        const std::string data((std::istreambuf_iterator<char>(in)), {});
        z_stream zs{};
        inflateInit2(&zs, -15);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        zs.avail_in = uInt(data.size());
        std::string out(1 << 16, '\0');
        std::size_t total = 0;
        int status = Z_OK;
        while (status == Z_OK) {
            zs.next_out = reinterpret_cast<Bytef*>(out.data());
            zs.avail_out = uInt(out.size());
            status = inflate(&zs, Z_NO_FLUSH);
            total += out.size() - zs.avail_out;
        }
        inflateEnd(&zs);
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_InflateLexiconAlone)->Unit(benchmark::kMillisecond);

void BM_PhonemizePerKB(benchmark::State& state) {
    static const LuxTtsG2p g2p;
    const std::string sentence = "The quick brown fox, born in 1999, jumps over 12 lazy dogs for $3.50 each. ";
    std::string text;
    while (text.size() < std::size_t(state.range(0)) * 1024) text += sentence;
    for (auto _ : state) benchmark::DoNotOptimize(g2p.phonemize(text));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_PhonemizePerKB)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

using Inputs = std::map<std::string, MLFeatureValue>;
MLFeatureValue zeros(const Shape& shape) { return MLFeatureValue(MLMultiArray(shape, MLMultiArrayDataType::float32)); }

struct Feature {
    std::string name, shape, type = "float32";
};

std::string features(const std::vector<Feature>& list) {
    std::string out;
    for (const auto& f : list)
        out += std::string(out.empty() ? "" : ",") + "{\"name\":\"" + f.name +
               "\",\"type\":\"multiArray\",\"dataType\":\"" + f.type + "\",\"shape\":" + f.shape + "}";
    return out;
}

void bundle(const fs::path& folder, const std::string& executor, const std::vector<Feature>& inputs,
            const std::vector<Feature>& outputs) {
    fs::create_directories(folder);
    std::ofstream(folder / "coremldata.bin") << "bench";
    std::ofstream(folder / "metadata.json") << "{\"executor\":\"" + executor + "\",\"inputs\":[" + features(inputs) +
                                                   "],\"outputs\":[" + features(outputs) + "]}";
}

struct Glue {
    fs::path root = fs::temp_directory_path() / ("zov-luxtts-bench-" + std::to_string(::getpid()));
    std::unique_ptr<LuxTtsSynthesizer> synth;

    Glue() {
        auto add = [](const std::string& key, MLPredictFunction fn) {
            registerExecutor(key, "*", makeFunctionExecutor(std::move(fn)));
        };
        add("bench_lux_encoder", [](const Inputs&, const MLState*) { return Inputs{{"token_embeds", zeros({1, 256, 100})}}; });
        add("bench_lux_decoder", [](const Inputs&, const MLState*) { return Inputs{{"v", zeros({1, 1024, 100})}}; });
        add("bench_lux_vocoder", [](const Inputs& in, const MLState*) {
            return Inputs{{"audio", zeros({1, in.at("mel").multiArrayValue()->shape().at(2) * 512})}};
        });
        const fs::path repo = root / "luxtts";
        const std::string frames = "[1,1024,100]";
        bundle(repo / "gpu/TextEncoder.mlmodelc", "bench_lux_encoder",
               {{"tokens", "[1,256]", "int32"}, {"padding_mask", "[1,256]"}}, {{"token_embeds", "[1,256,100]"}});
        bundle(repo / "gpu/FmDecoder.mlmodelc", "bench_lux_decoder",
               {{"t", "[1]"}, {"x", frames}, {"text_condition", frames}, {"speech_condition", frames},
                {"guidance_scale", "[1]"}, {"padding_mask", "[1,1024]"}},
               {{"v", frames}});
        for (int bucket : {282, 555})
            bundle(repo / ("vocoder/Vocoder" + std::to_string(bucket) + ".mlmodelc"), "bench_lux_vocoder",
                   {{"mel", "[1,100," + std::to_string(bucket) + "]"}},
                   {{"audio", "[1," + std::to_string(bucket * 512) + "]"}});
        std::ofstream(repo / "tokens.txt") << "_\t0\na\t1\n";
        std::ofstream(repo / "config.json") << "{}";
        auto store = std::make_shared<LuxTtsModelStore>(root, "gpu");
        store->loadIfNeeded();
        synth = std::make_unique<LuxTtsSynthesizer>(store);
    }
    ~Glue() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// One second of audio: 94 generated frames from 20 tokens after a one-second prompt of 20 tokens.
void BM_PassGluePerSecondOfAudio(benchmark::State& state) {
    static Glue glue;
    const std::vector<std::int64_t> prompt(20, 1), text(20, 1);
    const auto audio = noiseAudio(24000);
    for (auto _ : state) benchmark::DoNotOptimize(glue.synth->synthesize(prompt, text, audio, 1.0f, 1));
}
BENCHMARK(BM_PassGluePerSecondOfAudio)->Unit(benchmark::kMillisecond);

void BM_SolverStepF1024(benchmark::State& state) {
    auto x = noiseAudio(1024 * 100, 1.0f);
    const auto v = noiseAudio(1024 * 100, 1.0f);
    for (auto _ : state) {
        LuxTtsSolver::anchorEulerUpdateInPlace(x.data(), v.data(), x.size(), 1.0f / 7, 1.0f / 3, false);
        benchmark::DoNotOptimize(x.data());
    }
}
BENCHMARK(BM_SolverStepF1024);

void BM_CopyF1024Floats(benchmark::State& state) {
    auto x = noiseAudio(1024 * 100, 1.0f);
    const auto v = noiseAudio(1024 * 100, 1.0f);
    for (auto _ : state) {
        std::copy(v.begin(), v.end(), x.begin());
        benchmark::DoNotOptimize(x.data());
    }
}
BENCHMARK(BM_CopyF1024Floats);

void BM_PromptMel5s(benchmark::State& state) {
    const auto audio = noiseAudio(5 * 24000);
    const LuxTtsMelExtractor mel;
    for (auto _ : state) benchmark::DoNotOptimize(mel.extract(audio));
}
BENCHMARK(BM_PromptMel5s)->Unit(benchmark::kMillisecond);

// The package's own front end over the same 5 s (its own settings).
void BM_AudioMelFrontEnd5s(benchmark::State& state) {
    AudioMelSpectrogram mel;
    const auto audio = noiseAudio(5 * 24000);
    for (auto _ : state) benchmark::DoNotOptimize(mel.computeFlat(audio));
}
BENCHMARK(BM_AudioMelFrontEnd5s)->Unit(benchmark::kMillisecond);

void BM_SpeechRuns6s48k(benchmark::State& state) {
    const auto audio = noiseAudio(6 * 48000);
    for (auto _ : state) benchmark::DoNotOptimize(LuxTtsContinuation::speechRuns(audio, 48000));
}
BENCHMARK(BM_SpeechRuns6s48k)->Unit(benchmark::kMicrosecond);

void BM_SumOfSquares6s48k(benchmark::State& state) {
    const auto audio = noiseAudio(6 * 48000);
    for (auto _ : state) {
        double sum = 0;
        for (float s : audio) sum += double(s) * s;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_SumOfSquares6s48k)->Unit(benchmark::kMicrosecond);

}  // namespace
