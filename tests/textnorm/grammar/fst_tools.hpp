// Test helpers: grammars made with the OpenFst command-line tools.
#pragma once

#include <zlib.h>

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
    run("fstcompile " + flags + " " + src.string() + " | fstarcsort --sort_type=ilabel > " + bin.string());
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
