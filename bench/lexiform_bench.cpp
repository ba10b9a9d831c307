// Sentence ITN and TN throughput over a generated corpus.
#include "lexiform.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::vector<std::string> spokenCorpus() {
    static const char* pieces[] = {"i paid twenty three dollars", "at half past five", "on january fifth",
                                   "it weighs two point five kilograms", "the twenty first of march",
                                   "call me at ten thirty pm", "nineteen eighty four", "we need three quarters",
                                   "the period of time", "doctor smith said", "about one hundred and twenty people"};
    std::mt19937 rng(7);
    std::vector<std::string> out;
    for (int i = 0; i < 200; ++i) {
        std::string s;
        for (int k = 0; k < 4; ++k) s += std::string(k ? " " : "") + pieces[rng() % std::size(pieces)];
        out.push_back(s);
    }
    return out;
}

std::vector<std::string> writtenCorpus() {
    static const char* pieces[] = {"It costs $5.50", "on 2020-01-05", "at 10:30 pm", "about 1,234 people",
                                   "Chapter IV", "Dr. Smith", "call (555) 123-4567", "visit example.com",
                                   "5 kg of flour", "the 1990s", "3/4 of them", "rank 21st"};
    std::mt19937 rng(11);
    std::vector<std::string> out;
    for (int i = 0; i < 200; ++i) {
        std::string s;
        for (int k = 0; k < 4; ++k) s += std::string(k ? " " : "") + pieces[rng() % std::size(pieces)];
        out.push_back(s);
    }
    return out;
}

void BM_SentenceItn(benchmark::State& state) {
    auto corpus = spokenCorpus();
    std::size_t i = 0, bytes = 0;
    for (auto _ : state) {
        const std::string& s = corpus[i++ % corpus.size()];
        char* out = nemo_normalize_sentence(s.c_str());
        benchmark::DoNotOptimize(out);
        nemo_free_string(out);
        bytes += s.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_SentenceItn);

void BM_SentenceTn(benchmark::State& state) {
    auto corpus = writtenCorpus();
    std::size_t i = 0, bytes = 0;
    for (auto _ : state) {
        const std::string& s = corpus[i++ % corpus.size()];
        char* out = nemo_tn_normalize_sentence(s.c_str());
        benchmark::DoNotOptimize(out);
        nemo_free_string(out);
        bytes += s.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_SentenceTn);

// Sentence ITN with the largest span limit: linear in the text length.
void BM_SentenceItnLargeSpanLimit(benchmark::State& state) {
    const auto corpus = spokenCorpus();
    std::string text;
    for (std::size_t i = 0; text.size() < static_cast<std::size_t>(state.range(0)); ++i)
        text += corpus[i % corpus.size()] + " ";
    for (auto _ : state) {
        char* out = nemo_normalize_sentence_with_options(text.c_str(), 0, 0xFFFFFFFFu, 0);
        benchmark::DoNotOptimize(out);
        nemo_free_string(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_SentenceItnLargeSpanLimit)->Arg(4 << 10)->Arg(16 << 10)->Arg(64 << 10)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
