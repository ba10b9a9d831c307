// What a language's grammars cost a process, for one or more builds of
// liblexiform.so side by side (e.g. this tree's and an older commit's):
//   first call: CPU time and peak resident size of a fresh process that
//               loads the library and reads one short sentence in the
//               language (which loads all of the language's grammars);
//   corpus:     CPU time of reading every line of a corpus file once the
//               grammars are loaded, as a ratio to the first build's.
// Each figure is the median of `runs` fresh processes, the builds taking
// turns so that a busy machine slows them alike.
//
//   lexiform_startup [--runs N] [--corpus DIR] [--langs en,de,...] LIB [LIB ...]
//
// DIR holds <lang>.txt, one text a line (../shared/corpora/lexiform from the
// project's root); without it only the first call is measured.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Fst = char* (*)(const char*, const char*);
using Free = void (*)(char*);

double cpuMs() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return (static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double peakMb() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

const char* sentence(const std::string& lang) {
    if (lang == "de") return "Am 3. Mai kostete es 12,50 €.";
    if (lang == "es") return "El 3 de mayo costaba 12,50 €.";
    if (lang == "fr") return "Le 3 mai, cela coûtait 12,50 €.";
    if (lang == "hi") return "3 मई को इसकी कीमत ₹12.50 थी।";
    if (lang == "ja") return "5月3日は12.50ドルでした。";
    if (lang == "zh") return "5月3日花了12.50元。";
    return "On May 3 it cost $12.50.";
}

// In the child: prints "cpu_ms peak_mb" for the first call, or the CPU time
// of reading the corpus file after it.
int child(const std::string& lib, const std::string& lang, const std::string& corpus) {
    const double cpu0 = cpuMs();
    void* h = ::dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        std::fprintf(stderr, "%s\n", ::dlerror());
        return 1;
    }
    auto fst = reinterpret_cast<Fst>(::dlsym(h, "nemo_tn_fst"));
    auto release = reinterpret_cast<Free>(::dlsym(h, "nemo_free_string"));
    if (!fst || !release) return 1;
    const double cpu1 = cpuMs();
    release(fst(sentence(lang), lang.c_str()));
    const double cpu2 = cpuMs();
    if (corpus.empty()) {
        // Loading the library's code is no part of the first call's cost.
        std::printf("%.3f %.3f\n", cpu2 - cpu1, peakMb());
        (void)cpu0;
        return 0;
    }
    std::ifstream in(corpus);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const double t0 = cpuMs();
    for (const auto& line : lines) release(fst(line.c_str(), lang.c_str()));
    std::printf("%.3f\n", cpuMs() - t0);
    return 0;
}

// Runs this program as a child and returns the numbers it printed.
std::vector<double> run(const std::string& self, const std::string& lib, const std::string& lang, const std::string& corpus) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        std::vector<const char*> args{self.c_str(), "--child", lib.c_str(), lang.c_str()};
        if (!corpus.empty()) args.push_back(corpus.c_str());
        args.push_back(nullptr);
        ::execv(self.c_str(), const_cast<char* const*>(args.data()));
        std::_Exit(127);
    }
    ::close(fds[1]);
    std::string out;
    char buf[256];
    for (ssize_t k; (k = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(k));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::vector<double> v;
    std::istringstream s(out);
    for (double x; s >> x;) v.push_back(x);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) v.clear();
    return v;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A figure, or "failed" where no run gave one.
std::string figure(const std::vector<double>& v, int width) {
    char b[64];
    if (v.empty()) std::snprintf(b, sizeof b, "%*s", width, "failed");
    else std::snprintf(b, sizeof b, "%*.1f", width, median(v));
    return b;
}

// Drops the library file's pages from the page cache. A file just written
// (a fresh link) is cached in larger pieces than one read back, and a
// process maps what it touches of the library a piece at a time: the same
// bytes would show megabytes more peak memory. Read back alike, every
// build is measured alike.
void uncache(const std::string& lib) {
    const int fd = ::open(lib.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "--child") == 0) return child(argv[2], argv[3], argc > 4 ? argv[4] : "");
    int runs = 5;
    std::string corpusDir;
    std::vector<std::string> langs{"en", "de", "es", "fr", "hi", "ja", "zh"}, libs;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--corpus" && i + 1 < argc) corpusDir = argv[++i];
        else if (a == "--langs" && i + 1 < argc) {
            langs.clear();
            std::istringstream s(argv[++i]);
            for (std::string l; std::getline(s, l, ',');) langs.push_back(l);
        } else {
            // A path, never a name to look for on the library path.
            libs.push_back(a.find('/') == std::string::npos ? "./" + a : a);
        }
    }
    if (libs.empty()) {
        std::fprintf(stderr, "usage: lexiform_startup [--runs N] [--corpus DIR] [--langs en,de,...] LIB [LIB ...]\n");
        return 2;
    }
    const std::string self = "/proc/self/exe";
    char path[4096];
    const ssize_t k = ::readlink(self.c_str(), path, sizeof path - 1);
    if (k <= 0) return 1;
    path[k] = 0;

    for (const auto& lib : libs) uncache(lib);
    bool failed = false;
    std::printf("%-4s %-4s %12s %12s %14s\n", "lang", "lib", "first_cpu_ms", "peak_MB", "corpus_cpu_ms");
    for (const auto& lang : langs) {
        std::vector<std::vector<double>> cpu(libs.size()), peak(libs.size()), corpus(libs.size());
        const std::string file = corpusDir.empty() ? "" : corpusDir + "/" + lang + ".txt";
        for (int r = 0; r < runs; ++r)
            for (std::size_t l = 0; l < libs.size(); ++l) {
                const auto first = run(path, libs[l], lang, "");
                if (first.size() == 2) {
                    cpu[l].push_back(first[0]);
                    peak[l].push_back(first[1]);
                }
                if (!file.empty()) {
                    const auto reading = run(path, libs[l], lang, file);
                    if (reading.size() == 1) corpus[l].push_back(reading[0]);
                }
            }
        for (std::size_t l = 0; l < libs.size(); ++l) {
            failed = failed || cpu[l].empty() || (!file.empty() && corpus[l].empty());
            std::printf("%-4s %-4zu %s %s", lang.c_str(), l, figure(cpu[l], 12).c_str(), figure(peak[l], 12).c_str());
            if (!file.empty()) {
                std::printf(" %s", figure(corpus[l], 14).c_str());
                if (!corpus[l].empty() && !corpus[0].empty()) std::printf("  (x%.3f)", median(corpus[l]) / median(corpus[0]));
            }
            std::printf("\n");
        }
    }
    for (std::size_t l = 0; l < libs.size(); ++l) std::printf("lib %zu: %s\n", l, libs[l].c_str());
    return failed ? 1 : 0;
}
