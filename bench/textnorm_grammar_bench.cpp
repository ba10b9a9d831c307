// Grammar path: loading a built-in grammar, and one sentence through it.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "textnorm/grammar/embedded_grammars.hpp"
#include "textnorm/grammar/grammar_engine.hpp"
#include "textnorm/grammar/grammar_normalizer.hpp"

namespace {

using namespace zov::textnorm;

void loadMember(benchmark::State& state, const char* name) {
    const embedded::Member* member = nullptr;
    for (std::size_t i = 0; i < embedded::kMemberCount; ++i)
        if (std::strcmp(embedded::kMembers[i].name, name) == 0) member = &embedded::kMembers[i];
    if (!member) {
        state.SkipWithError("no such member");
        return;
    }
    for (auto _ : state) {
        Grammar g = load_gz(std::string_view(reinterpret_cast<const char*>(member->data), member->size));
        benchmark::DoNotOptimize(g.numStates());
    }
}
BENCHMARK_CAPTURE(loadMember, en_classify, "en_classify.fst")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(loadMember, en_verbalize, "en_verbalize.fst")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(loadMember, es_classify, "es_classify.fst")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(loadMember, es_verbalize, "es_verbalize.fst")->Unit(benchmark::kMillisecond);

void normalizeSentence(benchmark::State& state, const char* lang, const char* text) {
    (void)grammarNormalize(text, lang);  // loads the language's grammars
    for (auto _ : state) benchmark::DoNotOptimize(grammarNormalize(text, lang));
}
BENCHMARK_CAPTURE(normalizeSentence, en_words, "en", "The quick brown fox jumps over the lazy dog.")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(normalizeSentence, en_mixed, "en",
                  "On January 5, 2020 at 3:30 pm I paid $12.50 for 3 kg of apples, 21% more than the 1st time.")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(normalizeSentence, es_mixed, "es",
                  "El 5 de enero pagué 12,50 euros por 3 kilos y 1.234.567 personas lo vieron.")
    ->Unit(benchmark::kMillisecond);

// Long texts: the cost per byte stays flat as the text grows.
void normalizeLongText(benchmark::State& state) {
    const std::string sentence = "On May 5 I paid $12.50 for 3 kg of apples and 21 pears. ";
    std::string text;
    while (text.size() < static_cast<std::size_t>(state.range(0))) text += sentence;
    (void)grammarNormalize(sentence, "en");
    for (auto _ : state) benchmark::DoNotOptimize(grammarNormalize(text, "en"));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(normalizeLongText)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
