// What typographic characters cost the grammar path: for each character the
// plain-character pass reads as another, 100 kB of text where it stands in
// its place, against the same text typed with the plain character. Run-on
// text without a sentence's end, and runs of one sign, are where a cost
// that grows with the run would show. `vs_plain` is the typographic text's
// processor time over its plain twin's (at most 3).
#include "lexiform.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <string>

namespace {

struct Twin {
    const char* name;
    const char* lang;
    const char* typographic;  // a piece repeated to 100 kB
    const char* plain;        // the same piece typed plainly
};

constexpr Twin kTwins[] = {
    {"no_break_space", "en", "20\u00A0minutes and ", "20 minutes and "},
    {"narrow_no_break_space_in_number", "fr", "35\u202F000 et ", "35 000 et "},
    {"thin_space", "en", "a\u2009b ", "a b "},
    {"hyphen", "en", "e\u2010mail ", "e-mail "},
    {"non_breaking_hyphen", "en", "555\u2011123\u20114567 ", "555-123-4567 "},
    {"minus_sign_run", "en", "\u2212", "-"},
    {"minus_sign", "en", "\u22125 \u00B0C ", "-5 \u00B0C "},
    {"full_width_hyphen_minus", "ja", "\uFF0D10度、", "-10度、"},
    {"right_single_quotation_mark", "en", "don\u2019t ", "don't "},
    {"modifier_letter_apostrophe", "en", "Fo\u02BCou ", "Fo'ou "},
    {"full_width_percent", "ja", "5\uFF05、", "5%、"},
    {"full_width_plus", "zh", "\uFF0B86 ", "+86 "},
    {"full_width_colon", "ja", "12\uFF1A30、", "12:30、"},
    {"full_width_comma", "zh", "12\uFF0C000元，", "12,000元，"},
    {"full_width_full_stop", "zh", "3\uFF0E14，", "3.14，"},
    {"full_width_solidus", "zh", "3500元\uFF0F月，", "3500元/月，"},
    {"full_width_equals", "zh", "1+1\uFF1D2，", "1+1=2，"},
    {"full_width_dollar", "zh", "\uFF04100，", "$100，"},
    {"full_width_number_sign", "zh", "\uFF0310，", "#10，"},
    {"en_dash", "en", "10\u201320 ", "10-20 "},
    {"em_dash", "en", "10:00\u201414:00 ", "10:00-14:00 "},
    {"wave_dash", "ja", "10ページ\u301C20ページ、", "10ページ-20ページ、"},
    {"full_width_tilde", "ja", "1,100円\uFF5E1,300円、", "1,100円-1,300円、"},
    {"double_prime", "en", "27\u2033 ", "27\" "},
    {"prime", "en", "5\u20326 ", "5'6 "},
    {"right_double_quotation_mark", "en", "55\u201D TV ", "55\" TV "},
    {"left_double_quotation_mark", "en", "\u201Ctop\u201D list ", "\"top\" list "},
    {"low_double_quotation_mark", "de", "\u201EHallo\u201C und ", "\"Hallo\" und "},
    {"guillemets", "fr", "\u00ABoui\u00BB et ", "\"oui\" et "},
    {"left_single_quotation_mark", "en", "\u2018top\u2019 list ", "'top' list "},
    {"quotation_mark_run", "en", "\u201C", "\""},
    {"full_width_commercial_at", "ja", "\uFF20150円、", "@150円、"},
    {"multiplication_x", "en", "3 \u2715 Latte ", "3 \u00D7 Latte "},
    {"full_width_digits", "ja", "\uFF11\uFF12\uFF13円、", "123円、"},
    {"full_width_letters", "en", "\uFF33\uFF2E\uFF33 ", "SNS "},
    {"squared_unit", "zh", "160\u339D，", "160cm，"},
};

// `piece` repeated to `bytes` bytes, and `twin` as many times.
std::pair<std::string, std::string> texts(const Twin& t, std::size_t bytes) {
    const std::string piece = t.typographic, twin = t.plain;
    const std::size_t times = std::max<std::size_t>(1, bytes / piece.size());
    std::string a, b;
    a.reserve(times * piece.size());
    b.reserve(times * twin.size());
    for (std::size_t i = 0; i < times; ++i) {
        a += piece;
        b += twin;
    }
    return {a, b};
}

double threadSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double secondsFor(const std::string& text, const char* lang) {
    const double t0 = threadSeconds();
    char* out = nemo_tn_fst(text.c_str(), lang);
    benchmark::DoNotOptimize(out);
    const double spent = threadSeconds() - t0;
    nemo_free_string(out);
    return spent;
}

void typographicVsPlain(benchmark::State& state, Twin twin) {
    const auto [typographic, plain] = texts(twin, static_cast<std::size_t>(state.range(0)));
    nemo_free_string(nemo_tn_fst("1", twin.lang));  // loads the grammars
    double typographicSeconds = 1e9, plainSeconds = 1e9;
    for (auto _ : state) {
        typographicSeconds = std::min(typographicSeconds, secondsFor(typographic, twin.lang));
        plainSeconds = std::min(plainSeconds, secondsFor(plain, twin.lang));
    }
    state.counters["typographic_s"] = typographicSeconds;
    state.counters["plain_s"] = plainSeconds;
    state.counters["vs_plain"] = typographicSeconds / plainSeconds;
}

const bool registered = [] {
    for (const auto& t : kTwins)
        benchmark::RegisterBenchmark((std::string("typographic_vs_plain/") + t.name + "/" + t.lang).c_str(), typographicVsPlain, t)
            ->Arg(100 * 1000)
            ->Iterations(2)
            ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
