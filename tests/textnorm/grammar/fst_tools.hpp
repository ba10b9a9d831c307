// Test helpers: grammars made with the OpenFst command-line tools.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "tests/shell_quote.hpp"

namespace zov::textnorm::test {

// A folder of this process's own, removed when the process ends.
inline std::filesystem::path scratch() {
    struct Dir {
        std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("zov-fst-" + std::to_string(::getpid()));
        Dir() { std::filesystem::create_directories(path); }
        ~Dir() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static const Dir dir;
    return dir.path;
}

inline std::string readBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeBytes(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

using test_support::shellQuoted;
inline std::string q(const std::filesystem::path& p) { return shellQuoted(p); }

// Runs a shell command and returns its standard output; throws on failure.
inline std::string run(const std::string& cmd) {
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) throw std::runtime_error("popen failed: " + cmd);
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (::pclose(p) != 0) throw std::runtime_error("command failed: " + cmd);
    return out;
}

// Compiles AT&T text form (byte values as labels) into an input-label
// sorted binary transducer; returns its path.
inline std::filesystem::path compileFst(const std::string& text, const std::string& name,
                                        const std::string& flags = "") {
    const auto src = scratch() / (name + ".txt");
    const auto bin = scratch() / (name + ".fst");
    writeBytes(src, text);
    run("fstcompile " + flags + " " + q(src) + " | fstarcsort --sort_type=ilabel > " + q(bin));
    return bin;
}

// Text form of a transducer made of one path per (input, output, weight),
// all from state 0; input and output bytes are paired, padded with epsilons.
inline std::string pathsText(const std::vector<std::tuple<std::string, std::string, float>>& paths) {
    std::ostringstream t;
    int next = 1;
    for (const auto& [in, out, w] : paths) {
        const std::size_t n = std::max(in.size(), out.size());
        int s = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const int il = i < in.size() ? static_cast<unsigned char>(in[i]) : 0;
            const int ol = i < out.size() ? static_cast<unsigned char>(out[i]) : 0;
            t << s << ' ' << next << ' ' << il << ' ' << ol << ' ' << (i == 0 ? w : 0.0f) << '\n';
            s = next++;
        }
        t << s << '\n';
    }
    return t.str();
}

// One arc of a transducer built in memory: byte labels, 0 for epsilon.
struct TestArc {
    int from, to, in, out;
    float weight;
};

// The binary vector form of a transducer (standard arcs, start state 0),
// made without the tools: for properties over thousands of grammars.
// `finals` holds each state's final weight (infinity: not final).
inline std::string vectorFstBytes(const std::vector<TestArc>& arcs, const std::vector<float>& finals) {
    std::string b;
    auto put = [&b](auto v) { b.append(reinterpret_cast<const char*>(&v), sizeof v); };
    auto str = [&](const std::string& s) {
        put(static_cast<std::int32_t>(s.size()));
        b += s;
    };
    put(std::int32_t{2125659606});
    str("vector");
    str("standard");
    put(std::int32_t{2});
    put(std::int32_t{0});
    put(std::uint64_t{0});
    put(std::int64_t{0});
    put(static_cast<std::int64_t>(finals.size()));
    put(static_cast<std::int64_t>(arcs.size()));
    // Each state's arcs in the order given.
    std::vector<std::vector<const TestArc*>> from(finals.size());
    for (const auto& a : arcs)
        if (a.from >= 0 && static_cast<std::size_t>(a.from) < finals.size()) from[static_cast<std::size_t>(a.from)].push_back(&a);
    for (std::size_t s = 0; s < finals.size(); ++s) {
        put(finals[s]);
        put(static_cast<std::int64_t>(from[s].size()));
        for (const TestArc* p : from[s]) {
            const TestArc& a = *p;
            put(static_cast<std::int32_t>(a.in));
            put(static_cast<std::int32_t>(a.out));
            put(a.weight);
            put(static_cast<std::int32_t>(a.to));
        }
    }
    return b;
}

inline std::string gzipBytes(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace zov::textnorm::test
