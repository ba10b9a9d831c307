// Peak memory of the grammar path on long texts: each point runs one call in
// a fresh child process (after a short call that loads the language's
// grammars) and reports
//   peak_MB: the child's peak resident size, grammars included;
//   call_MB: how far the long call raised that peak;
//   kept_MB: how much larger the process stays once the call has returned
//            (after asking the allocator to give back what it caches, so
//            that the figure is what the library still holds).
// Texts of 100 KB and 1 MB: "1,1,1,..." (a token every two bytes), one long
// number, and everyday sentences of the language.
#include "lexiform.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/textnorm_corpus.hpp"

namespace {

std::string textOf(const std::string& lang, const std::string& shape, std::size_t bytes) {
    std::string text;
    if (shape == "list") {
        while (text.size() < bytes) text += text.empty() ? "1" : ",1";
    } else if (shape == "digits") {
        for (std::size_t i = 0; text.size() < bytes; ++i) text += static_cast<char>('1' + i % 9);
    } else {
        const auto sentences = zov::bench::mixedCorpus(lang, 64);
        for (std::size_t i = 0; text.size() < bytes; ++i) {
            if (!text.empty()) text += ' ';
            text += sentences[i % sentences.size()];
        }
    }
    // Cut at a character boundary.
    std::size_t end = std::min(bytes, text.size());
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

double maxRssMb() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

double rssMb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct Figures {
    double base = 0, peak = 0, before = 0, after = 0;
};

void peak(benchmark::State& state, std::string lang, std::string shape) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    const std::string text = textOf(lang, shape, bytes);
    Figures got;
    for (auto _ : state) {
        int fds[2];
        if (::pipe(fds) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(fds[0]);
            Figures f;
            nemo_free_string(nemo_tn_fst("1", lang.c_str()));
            f.base = maxRssMb();
            ::malloc_trim(0);
            f.before = rssMb();
            char* out = nemo_tn_fst(text.c_str(), lang.c_str());
            benchmark::DoNotOptimize(out);
            nemo_free_string(out);
            f.peak = maxRssMb();
            ::malloc_trim(0);
            f.after = rssMb();
            const bool written = ::write(fds[1], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
            ::_exit(written ? 0 : 1);
        }
        ::close(fds[1]);
        const bool read = child > 0 && ::read(fds[0], &got, sizeof got) == static_cast<ssize_t>(sizeof got);
        ::close(fds[0]);
        int status = 0;
        if (child > 0) ::waitpid(child, &status, 0);
        if (!read) {
            state.SkipWithError("the child gave no figures");
            return;
        }
    }
    state.counters["peak_MB"] = got.peak;
    state.counters["call_MB"] = got.peak - got.base;
    state.counters["kept_MB"] = got.after - got.before;
}

const bool registered = [] {
    for (const char* lang : {"en", "de", "es", "fr", "hi", "ja", "zh"})
        for (const char* shape : {"list", "digits", "sentences"})
            benchmark::RegisterBenchmark((std::string("tn_fst_") + lang + "/" + shape).c_str(), peak, std::string(lang),
                                         std::string(shape))
                ->Arg(100 * 1024)
                ->Arg(1024 * 1024)
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
