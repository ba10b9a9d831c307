// How Lexiform's cost grows with the length of its text: every entry point
// that reads running text (the grammar path in each language, sentence ITN
// and sentence TN) on texts of 100, 1,000 and 10,000 characters, with white
// space and without. The figure is processor time per character; at 10,000
// characters `vs_1000` is the cost of the whole text over the cost of its
// first 1,000 characters (10 for a cost in proportion to the text).
//
// `tn_fst_<lang>/long_number_vs_prose`: a megabyte that is one number, in
// ASCII digits and in the language's own digits where it has them, against
// a megabyte of everyday sentences of the language. `vs_prose` and
// `native_vs_prose` are the number's processor time over the prose's; a
// number may cost at most ten times as much as prose.
#include "lexiform.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "bench/textnorm_corpus.hpp"

namespace {

using Entry = std::function<char*(const char*)>;

// Spoken English for sentence ITN, joined in a fixed rotation.
const std::vector<std::string>& spokenPieces() {
    static const std::vector<std::string> pieces{
        "i paid twenty three dollars and fifty cents", "at half past five on january fifth",
        "it weighs two point five kilograms", "the twenty first of march nineteen eighty four",
        "call me at ten thirty pm", "we need three quarters of the flour", "doctor smith said nothing at all",
        "about one hundred and twenty people came"};
    return pieces;
}

// The first `chars` characters (code points) of `text`, which is long enough.
std::string firstChars(const std::string& text, std::size_t chars) {
    std::size_t i = 0;
    for (std::size_t n = 0; i < text.size() && n < chars; ++n) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return text.substr(0, i);
}

// A text of the given shape, `chars` characters long.
//   spaced:  everyday sentences of the language, as written;
//   glued:   the same sentences with their white space taken out;
//   list:    "1,1,1,..." with no white space;
//   digits:  one long number.
std::string textOf(const std::string& source, const std::string& shape, std::size_t chars) {
    std::string text;
    if (shape == "list") {
        while (text.size() < chars) text += text.empty() ? "1" : ",1";
    } else if (shape == "digits") {
        for (std::size_t i = 0; text.size() < chars; ++i) text += static_cast<char>('1' + i % 9);
    } else {
        std::vector<std::string> sentences;
        if (source == "itn") sentences = spokenPieces();
        else sentences = zov::bench::mixedCorpus(source, 64);
        for (std::size_t i = 0; text.size() < 4 * chars; ++i) {
            const std::string& s = sentences[i % sentences.size()];
            if (!text.empty() && shape == "spaced") text += ' ';
            for (char c : s)
                if (shape == "spaced" || (c != ' ' && c != '\t')) text += c;
        }
    }
    return firstChars(text, chars);
}

double threadSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void runOnce(const Entry& entry, const std::string& text) {
    char* out = entry(text.c_str());
    benchmark::DoNotOptimize(out);
    nemo_free_string(out);
}

// Best of a few runs, in processor time, so a busy machine's waits do not count.
double bestSeconds(const Entry& entry, const std::string& text, int runs) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const double t0 = threadSeconds();
        runOnce(entry, text);
        best = std::min(best, threadSeconds() - t0);
    }
    return best;
}

void length(benchmark::State& state, Entry entry, std::string source, std::string shape) {
    const auto chars = static_cast<std::size_t>(state.range(0));
    const std::string text = textOf(source, shape, chars);
    runOnce(entry, text);  // loads grammars and tables
    double best = 1e9;
    for (auto _ : state) {
        const double t0 = threadSeconds();
        runOnce(entry, text);
        best = std::min(best, threadSeconds() - t0);
    }
    state.counters["us_per_char"] = best * 1e6 / static_cast<double>(chars);
    if (chars == 10000) {
        const std::string thousand = firstChars(text, 1000);
        state.counters["vs_1000"] = bestSeconds(entry, text, 3) / bestSeconds(entry, thousand, 10);
    }
}

// One number `bytes` long in the digits `script` (each a digit's bytes).
std::string numberOf(const std::vector<std::string>& script, std::size_t bytes) {
    std::string text;
    for (std::size_t i = 0; text.size() + script[i % 9].size() <= bytes; ++i) text += script[i % 9];
    return text;
}

// Everyday sentences of `lang`, `bytes` long, cut at a character boundary.
std::string proseOf(const std::string& lang, std::size_t bytes) {
    const auto sentences = zov::bench::mixedCorpus(lang, 64);
    std::string text;
    for (std::size_t i = 0; text.size() < bytes; ++i) text += (text.empty() ? "" : " ") + sentences[i % sentences.size()];
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

void longNumberVsProse(benchmark::State& state, Entry entry, std::string lang) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    static const std::vector<std::string> ascii{"1", "2", "3", "4", "5", "6", "7", "8", "9"};
    static const std::vector<std::string> fullWidth{"１", "２", "３", "４", "５", "６", "７", "８", "９"};
    static const std::vector<std::string> devanagari{"१", "२", "३", "४", "५", "६", "७", "८", "९"};
    const std::vector<std::string>* native = lang == "ja" || lang == "zh" ? &fullWidth : lang == "hi" ? &devanagari : nullptr;
    const std::string prose = proseOf(lang, bytes), number = numberOf(ascii, bytes);
    const std::string nativeNumber = native ? numberOf(*native, bytes) : std::string();
    runOnce(entry, "1");  // loads the grammars
    double proseSeconds = 0, numberSeconds = 0, nativeSeconds = 0;
    for (auto _ : state) {
        proseSeconds = bestSeconds(entry, prose, 1);
        numberSeconds = bestSeconds(entry, number, 1);
        if (native) nativeSeconds = bestSeconds(entry, nativeNumber, 1);
    }
    state.counters["prose_s"] = proseSeconds;
    state.counters["number_s"] = numberSeconds;
    state.counters["vs_prose"] = numberSeconds / proseSeconds;
    if (native) state.counters["native_vs_prose"] = nativeSeconds / proseSeconds;
}

Entry grammarPath(std::string lang) {
    return [lang](const char* text) { return nemo_tn_fst(text, lang.c_str()); };
}

const bool registered = [] {
    struct Point {
        std::string name, source;
        Entry entry;
    };
    std::vector<Point> points;
    for (const char* lang : {"en", "de", "es", "fr", "hi", "ja", "zh"}) {
        points.push_back({std::string("tn_fst_") + lang, lang, grammarPath(lang)});
        benchmark::RegisterBenchmark((std::string("tn_fst_") + lang + "/long_number_vs_prose").c_str(), longNumberVsProse,
                                     grammarPath(lang), std::string(lang))
            ->Arg(1 << 20)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    points.push_back({"tn_sentence", "en", nemo_tn_normalize_sentence});
    points.push_back({"itn_sentence", "itn", nemo_normalize_sentence});
    for (const auto& p : points)
        for (const char* shape : {"spaced", "glued", "list", "digits"})
            benchmark::RegisterBenchmark((p.name + "/" + shape).c_str(), length, p.entry, p.source, std::string(shape))
                ->Arg(100)
                ->Arg(1000)
                ->Arg(10000)
                ->Unit(benchmark::kMicrosecond)
                ->MinTime(0.2);
    return true;
}();

}  // namespace
