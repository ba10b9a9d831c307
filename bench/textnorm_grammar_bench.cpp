// Grammar path: loading each language's grammars (time and resident
// memory), sentence latency on a mixed corpus (p50, p99) beside OpenFst's
// own composition over the same grammars, and how the cost grows with the
// length of the text.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/textnorm_corpus.hpp"
#include "textnorm/grammar/embedded_grammars.hpp"
#include "textnorm/grammar/grammar_engine.hpp"
#include "textnorm/grammar/grammar_normalizer.hpp"
#include "textnorm/grammar/tag_parser.hpp"

namespace {

using namespace zov::textnorm;

const embedded::Member* member(const std::string& name) {
    for (std::size_t i = 0; i < embedded::kMemberCount; ++i)
        if (name == embedded::kMembers[i].name) return &embedded::kMembers[i];
    return nullptr;
}

Grammar loadMember(const embedded::Member& m) {
    return load_gz(std::string_view(reinterpret_cast<const char*>(m.data), m.size));
}

double residentMB() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

std::vector<const embedded::Member*> languageMembers(const std::string& code) {
    std::vector<const embedded::Member*> out;
    for (const char* kind : {"_classify.fst", "_verbalize.fst", "_postprocess.fst"})
        if (const auto* m = member(code + kind)) out.push_back(m);
    return out;
}

// Every member of a language, decompressed and read; `resident_MB` is what
// the first load added to the process's resident memory.
void loadLanguage(benchmark::State& state, const char* code) {
    const auto members = languageMembers(code);
    const double before = residentMB();
    std::vector<Grammar> kept;
    for (const auto* m : members) kept.push_back(loadMember(*m));
    state.counters["resident_MB"] = residentMB() - before;
    std::int64_t states = 0;
    for (const auto& g : kept) states += g.numStates();
    state.counters["states"] = static_cast<double>(states);
    for (auto _ : state)
        for (const auto* m : members) benchmark::DoNotOptimize(loadMember(*m).numStates());
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

double threadMicroseconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// Processor time of this thread, so that a busy machine's waits do not
// count as latency.
template <class F>
double microseconds(F&& f) {
    const double t0 = threadMicroseconds();
    f();
    return threadMicroseconds() - t0;
}

// The whole grammar path (classify, verbalize, post-process, punctuation)
// on 1,000 sentences, one at a time; the counters are processor time.
void sentenceLatency(benchmark::State& state, const char* code) {
    const auto corpus = zov::bench::mixedCorpus(code, 1000);
    (void)grammarNormalize(corpus[0], code);  // loads the grammars
    std::vector<double> us;
    for (auto _ : state) {
        us.clear();
        for (const auto& s : corpus) us.push_back(microseconds([&] { benchmark::DoNotOptimize(grammarNormalize(s, code)); }));
    }
    state.counters["p50_us"] = percentile(us, 0.5);
    state.counters["p99_us"] = percentile(us, 0.99);
}

// Classify and verbalize of a sentence with the given engine: what the
// driver does, without its spacing and punctuation steps.
using Engine = std::function<std::optional<std::string>(const Grammar&, std::string_view)>;
std::string classifyAndVerbalize(const Engine& engine, const Grammar& classify, const Grammar& verbalize,
                                 const std::string& text) {
    const auto tagged = engine(classify, text);
    if (!tagged) return text;
    TagParser parser(*tagged);
    std::string out;
    for (const auto& field : parser.fields())
        for (const auto& candidate : permute({field}))
            if (auto spoken = engine(verbalize, candidate)) {
                out += *spoken;
                out += ' ';
                break;
            }
    return out;
}

// The search against OpenFst's compose, connect, epsilon removal and best
// path, on the first 200 sentences of the corpus (the composition is slow).
void againstComposition(benchmark::State& state, const char* code) {
    const auto corpus = zov::bench::mixedCorpus(code, 200);
    const Grammar classify = loadMember(*member(std::string(code) + "_classify.fst"));
    const Grammar verbalize = loadMember(*member(std::string(code) + "_verbalize.fst"));
    const Engine search = [](const Grammar& g, std::string_view t) { return apply(g, t); };
    const Engine composition = [](const Grammar& g, std::string_view t) { return applyByComposition(g, t); };
    (void)classifyAndVerbalize(composition, classify, verbalize, corpus[0]);  // builds the OpenFst copies
    std::vector<double> fast, slow;
    std::size_t differ = 0;
    for (auto _ : state) {
        fast.clear();
        slow.clear();
        for (const auto& s : corpus) {
            std::string a, b;
            fast.push_back(microseconds([&] { a = classifyAndVerbalize(search, classify, verbalize, s); }));
            slow.push_back(microseconds([&] { b = classifyAndVerbalize(composition, classify, verbalize, s); }));
            differ += a != b;
        }
    }
    state.counters["search_p50_us"] = percentile(fast, 0.5);
    state.counters["search_p99_us"] = percentile(fast, 0.99);
    state.counters["compose_p50_us"] = percentile(slow, 0.5);
    state.counters["compose_p99_us"] = percentile(slow, 0.99);
    state.counters["p50_ratio"] = percentile(slow, 0.5) / std::max(1e-9, percentile(fast, 0.5));
    state.counters["outputs_differ"] = static_cast<double>(differ);
}

#define ZOV_PER_LANGUAGE(fn, unit, iterations)                                                  \
    BENCHMARK_CAPTURE(fn, en, "en")->Unit(unit)->Iterations(iterations);                     \
    BENCHMARK_CAPTURE(fn, de, "de")->Unit(unit)->Iterations(iterations);                     \
    BENCHMARK_CAPTURE(fn, es, "es")->Unit(unit)->Iterations(iterations);                     \
    BENCHMARK_CAPTURE(fn, fr, "fr")->Unit(unit)->Iterations(iterations);                     \
    BENCHMARK_CAPTURE(fn, hi, "hi")->Unit(unit)->Iterations(iterations);                     \
    BENCHMARK_CAPTURE(fn, ja, "ja")->Unit(unit)->Iterations(iterations);                     \
    BENCHMARK_CAPTURE(fn, zh, "zh")->Unit(unit)->Iterations(iterations)

ZOV_PER_LANGUAGE(loadLanguage, benchmark::kMillisecond, 5);
ZOV_PER_LANGUAGE(sentenceLatency, benchmark::kMillisecond, 1);
ZOV_PER_LANGUAGE(againstComposition, benchmark::kMillisecond, 1);

void normalizeSentence(benchmark::State& state, const char* lang, const char* text) {
    (void)grammarNormalize(text, lang);  // loads the language's grammars
    for (auto _ : state) benchmark::DoNotOptimize(grammarNormalize(text, lang));
}
BENCHMARK_CAPTURE(normalizeSentence, en_words, "en", "The quick brown fox jumps over the lazy dog.")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(normalizeSentence, en_mixed, "en",
                  "On January 5, 2020 at 3:30 pm I paid $12.50 for 3 kg of apples, 21% more than the 1st time.")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(normalizeSentence, es_mixed, "es",
                  "El 5 de enero pagué 12,50 euros por 3 kilos y 1.234.567 personas lo vieron.")
    ->Unit(benchmark::kMicrosecond);

// One sentence (no sentence end inside) of growing length.
void sentenceLength(benchmark::State& state) {
    const std::string clause = "then 3 kg for $12.50 on May 5 and ";
    std::string text;
    while (text.size() + clause.size() < static_cast<std::size_t>(state.range(0))) text += clause;
    text += "done";
    (void)grammarNormalize(clause, "en");
    for (auto _ : state) benchmark::DoNotOptimize(grammarNormalize(text, "en"));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(sentenceLength)->RangeMultiplier(4)->Range(64, 1024)->Unit(benchmark::kMicrosecond);

// Long texts of many sentences: the cost per byte stays flat as the text grows.
void normalizeLongText(benchmark::State& state) {
    const std::string sentence = "On May 5 I paid $12.50 for 3 kg of apples and 21 pears. ";
    std::string text;
    while (text.size() < static_cast<std::size_t>(state.range(0))) text += sentence;
    (void)grammarNormalize(sentence, "en");
    for (auto _ : state) benchmark::DoNotOptimize(grammarNormalize(text, "en"));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(normalizeLongText)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
