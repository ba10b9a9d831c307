// Vocabulary boosting: keyword spotting over long matrices, term-centric
// rescoring by vocabulary size, and candidate search by scan or BK-tree.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <random>

#include <nlohmann/json.hpp>

#include "platform/base/util.hpp"
#include "speech/asr/boosting/keyword_spotter.hpp"
#include "speech/asr/boosting/rescorer.hpp"

namespace {

using namespace zov::speech;
namespace fs = std::filesystem;

constexpr int kLetters = 26;
constexpr int kBlank = 28;  // a..z, "▁", "<unk>", then the blank
constexpr int kWidth = 29;

std::shared_ptr<const CtcTokenizer> letterTokenizer() {
    static std::shared_ptr<const CtcTokenizer> tok = [] {
        nlohmann::json vocab = nlohmann::json::object();
        for (int i = 0; i < kLetters; ++i) vocab[std::string(1, static_cast<char>('a' + i))] = i;
        vocab["\xE2\x96\x81"] = 26;
        vocab["<unk>"] = 27;
        const fs::path dir = fs::temp_directory_path() / ("vocab-bench-" + zov::uuidString());
        fs::create_directories(dir);
        nlohmann::json doc = {{"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", nlohmann::json::array()}}}};
        zov::atomicWriteFile(dir / "tokenizer.json", doc.dump());
        auto t = CtcTokenizer::load(dir);
        fs::remove_all(dir);
        return t;
    }();
    return tok;
}

std::string randomWord(std::mt19937& rng, int minLen, int maxLen) {
    std::uniform_int_distribution<int> len(minLen, maxLen), letter(0, kLetters - 1);
    std::string w;
    for (int i = len(rng); i > 0; --i) w += static_cast<char>('a' + letter(rng));
    return w;
}

std::vector<float> frameFor(int id) {
    std::vector<float> f(kWidth, std::log(0.001f / (kWidth - 1)));
    f[static_cast<std::size_t>(id)] = std::log(0.999f);
    return f;
}

LogProbMatrix randomMatrix(std::size_t frames, std::mt19937& rng) {
    std::uniform_int_distribution<int> id(0, kWidth - 1);
    LogProbMatrix m;
    m.reserve(frames);
    for (std::size_t i = 0; i < frames; ++i) m.push_back(frameFor(i % 2 ? kBlank : id(rng)));
    return m;
}

CustomVocabularyContext randomVocabulary(int terms, std::mt19937& rng) {
    CustomVocabularyContext ctx;
    for (int i = 0; i < terms; ++i) {
        auto text = randomWord(rng, 5, 11);
        ctx.terms.emplace_back(text, std::nullopt, std::nullopt, std::nullopt, letterTokenizer()->encode(text));
    }
    return ctx;
}

void BM_SpotOneHour(benchmark::State& state) {
    std::mt19937 rng(7);
    const auto matrix = randomMatrix(45000, rng);  // one hour of 80 ms frames
    const auto vocab = randomVocabulary(100, rng);
    CtcKeywordSpotter spotter(CtcModels{}, kBlank);
    for (auto _ : state) {
        auto r = spotter.spotKeywordsFromLogProbs(matrix, 0.08, vocab, -6.0f);
        benchmark::DoNotOptimize(r.detections.data());
    }
}
BENCHMARK(BM_SpotOneHour)->Unit(benchmark::kMillisecond);

void BM_TermCentricRescore(benchmark::State& state) {
    std::mt19937 rng(11);
    const auto vocab = randomVocabulary(static_cast<int>(state.range(0)), rng);
    // Thirty words, one of them a misspelling of the first term, spoken as the term.
    LogProbMatrix matrix;
    std::vector<TokenTiming> tokens;
    std::string text;
    for (int w = 0; w < 30; ++w) {
        std::string spoken = w == 12 ? vocab.terms[0].text : randomWord(rng, 3, 8);
        std::string written = spoken;
        if (w == 12) written[0] = written[0] == 'z' ? 'y' : static_cast<char>(written[0] + 1);
        const double start = static_cast<double>(matrix.size()) * 0.08;
        for (int id : letterTokenizer()->encode(spoken)) {
            matrix.push_back(frameFor(id));
            matrix.push_back(frameFor(kBlank));
        }
        tokens.push_back({"\xE2\x96\x81" + written, 0, start, static_cast<double>(matrix.size()) * 0.08, 0.6f});
        text += (text.empty() ? "" : " ") + written;
        matrix.push_back(frameFor(kBlank));
    }
    VocabularyRescorer rescorer(CtcKeywordSpotter(CtcModels{}, kBlank), vocab, VocabularyRescorer::Config{},
                                letterTokenizer());
    for (auto _ : state) {
        auto out = rescorer.ctcTokenRescore(text, tokens, matrix, 0.08, 4.5f, 0.5, 0.6f);
        benchmark::DoNotOptimize(out.text.data());
    }
}
BENCHMARK(BM_TermCentricRescore)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_CandidateSearch(benchmark::State& state) {
    const bool useTree = state.range(0) != 0;
    std::mt19937 rng(13);
    const auto vocab = randomVocabulary(10000, rng);
    VocabularyRescorer rescorer(CtcKeywordSpotter(CtcModels{}, kBlank), vocab, VocabularyRescorer::Config{},
                                letterTokenizer(), true);
    if (useTree) rescorer.setBKTree(BKTree(vocab.terms));
    std::vector<std::string> words;
    for (int i = 0; i < 50; ++i) words.push_back(randomWord(rng, 4, 9));
    for (auto _ : state) {
        std::size_t found = 0;
        for (std::size_t i = 0; i + 1 < words.size(); ++i)
            found += rescorer.findCandidateTermsForWord(words[i], {words[i + 1]}, 0.8f, 0.8f).size();
        benchmark::DoNotOptimize(found);
    }
    state.SetLabel(useTree ? "bk-tree" : "scan");
}
BENCHMARK(BM_CandidateSearch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
