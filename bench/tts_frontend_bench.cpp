// Synthesis text front end: normalisation through the grammar against the
// numeric fallbacks alone, SSML with growing element counts, say-as on one
// and eight threads, G2P per word against one encoder run, lexicon load.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/coreml/coreml.hpp"
#include "speech/tts/frontend/english_text_normalizer.hpp"
#include "speech/tts/frontend/g2p_model.hpp"
#include "speech/tts/frontend/lexicon_asset_cache.hpp"
#include "speech/tts/frontend/say_as_interpreter.hpp"
#include "speech/tts/frontend/ssml_processor.hpp"
#include "tests/plugins/g2p_stand_ins.hpp"

namespace {

using namespace zov::speech;
namespace fs = std::filesystem;

std::string textOfSize(std::size_t bytes) {
    const std::string sentence =
        "On March 5, 2024 at 3:05 pm the 21st runner paid $12.50 for 42 apples in the 1990s style, agent 007 said. ";
    std::string out;
    while (out.size() < bytes) out += sentence;
    out.resize(bytes);
    return out;
}

void BM_NormalizeThroughGrammar(benchmark::State& state) {
    const std::string text = textOfSize(static_cast<std::size_t>(state.range(0)) * 1024);
    for (auto _ : state) benchmark::DoNotOptimize(EnglishTextNormalizer::normalizeForFrontend(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NormalizeThroughGrammar)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_NormalizeFallbacksOnly(benchmark::State& state) {
    const std::string text = textOfSize(static_cast<std::size_t>(state.range(0)) * 1024);
    for (auto _ : state) benchmark::DoNotOptimize(EnglishTextNormalizer::spellNumericForms(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NormalizeFallbacksOnly)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_SsmlElements(benchmark::State& state) {
    std::string text;
    for (std::int64_t i = 0; i < state.range(0); ++i)
        text += "word <phoneme ph='w ɝ d'>word</phoneme> and <say-as interpret-as='cardinal'>" + std::to_string(i) + "</say-as> ";
    for (auto _ : state) benchmark::DoNotOptimize(SSMLProcessor::process(text));
}
BENCHMARK(BM_SsmlElements)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_SayAs(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(SayAsInterpreter::interpret("12/25/2024", "date"));
        benchmark::DoNotOptimize(SayAsInterpreter::interpret("1234567", "cardinal"));
    }
}
BENCHMARK(BM_SayAs)->Threads(1)->Threads(8);

// A models folder with the stand-in G2P pair answering "benchmark" with
// `phonemes` ids, or never ending.
fs::path g2pFolder(int phonemes, bool endless) {
    using Json = nlohmann::json;
    static bool registered = false;
    if (!registered) {
        zov::test::g2p::registerExecutors([](const std::string& key, zov::platform::coreml::MLExecutorFactory f) {
            zov::platform::coreml::registerExecutor(key, "*", std::move(f));
        });
        registered = true;
    }
    const fs::path root = fs::temp_directory_path() / ("zov-g2p-bench-" + std::to_string(phonemes) + (endless ? "e" : ""));
    Json graphemes = Json::object(), g2i = Json::object(), i2p = Json::object(), ids = Json::array();
    const std::string word = "benchmark";
    for (std::size_t i = 0; i < word.size(); ++i) {
        g2i[std::string(1, word[i])] = 10 + (word[i] - 'a');
        graphemes[std::to_string(10 + (word[i] - 'a'))] = std::string(1, word[i]);
    }
    for (int i = 0; i < 40; ++i) i2p[std::to_string(40 + i)] = "p" + std::to_string(i);
    for (int i = 0; i < phonemes; ++i) ids.push_back(40 + i);
    zov::test::g2p::writeEnglishBundles(root / "kokoro", {{"graphemes", graphemes}, {"letters", Json::object()},
                                                          {"words", {{word, ids}}}, {"vocab_size", 96},
                                                          {"variant", endless ? "endless" : ""}});
    std::ofstream(root / "kokoro" / "g2p_vocab.json") << Json{{"grapheme_to_id", g2i}, {"id_to_phoneme", i2p}}.dump();
    return root;
}

void BM_G2PWord(benchmark::State& state) {
    const bool endless = state.range(0) == 64;
    G2PModel model(g2pFolder(endless ? 4 : static_cast<int>(state.range(0)) - 1, endless));
    model.ensureModelsAvailable();
    for (auto _ : state) benchmark::DoNotOptimize(model.phonemize("benchmark"));
}
BENCHMARK(BM_G2PWord)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond);

void BM_G2PEncoderRun(benchmark::State& state) {
    namespace cm = zov::platform::coreml;
    const fs::path folder = g2pFolder(7, false) / "kokoro" / "G2PEncoder.mlmodelc";
    cm::MLModelConfiguration configuration;
    configuration.computeUnits = cm::MLComputeUnits::cpuOnly;
    const cm::MLModel encoder = cm::MLModel::load(folder, configuration);
    cm::MLMultiArray ids({1, 11}, cm::MLMultiArrayDataType::int32);
    const cm::MLDictionaryFeatureProvider input({{"input_ids", cm::MLFeatureValue(ids)}});
    for (auto _ : state) benchmark::DoNotOptimize(encoder.prediction(input));
}
BENCHMARK(BM_G2PEncoderRun)->Unit(benchmark::kMicrosecond);

void BM_LexiconLoad(benchmark::State& state) {
    std::ifstream in("/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict");
    if (!in) {
        state.SkipWithError("pocketsphinx-en-us is not installed");
        return;
    }
    nlohmann::json lower = nlohmann::json::object();
    std::set<std::string> allowed;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string word, p;
        fields >> word;
        std::vector<std::string> tokens;
        while (fields >> p) {
            tokens.push_back(p);
            allowed.insert(p);
        }
        lower[word] = tokens;
    }
    const fs::path dir = fs::temp_directory_path() / "zov-lexicon-bench";
    fs::create_directories(dir);
    std::ofstream(dir / "us_lexicon_cache.json") << nlohmann::json{{"lower", lower}, {"caseSensitive", {{"NASA", {"N"}}}}}.dump();
    lower = nullptr;
    allowed.erase("ZH");
    for (auto _ : state) {
        LexiconAssetCache cache;
        cache.ensureLoaded(dir, allowed, "us_lexicon_cache.json");
        benchmark::DoNotOptimize(cache.isLoaded());
    }
    // Peak growth of one load, measured in a child so nothing of the above is reused.
    malloc_trim(0);
    int fds[2];
    if (pipe(fds) != 0) return;
    if (const pid_t child = fork(); child == 0) {
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        LexiconAssetCache cache;
        cache.ensureLoaded(dir, allowed, "us_lexicon_cache.json");
        getrusage(RUSAGE_SELF, &after);
        const long grown = after.ru_maxrss - before.ru_maxrss;
        (void)!write(fds[1], &grown, sizeof grown);
        _exit(0);
    } else {
        long grown = 0;
        (void)!read(fds[0], &grown, sizeof grown);
        waitpid(child, nullptr, 0);
        state.counters["peak_growth_MB"] = static_cast<double>(grown) / 1024.0;
    }
    close(fds[0]);
    close(fds[1]);
}
BENCHMARK(BM_LexiconLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
