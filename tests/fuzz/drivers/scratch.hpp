#pragma once
// For the drivers of files from the model hub: a selector byte that picks
// one of several small readers, parts of one input for readers of several
// files, and a folder per call for readers that take a path.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tests/fuzz/drivers/bytes.hpp"
#include "tests/temp_folder.hpp"

namespace zov::fuzz {

struct Selected {
    unsigned selector = 0;
    std::string_view rest;
};

// The first byte picks the reader (modulo `readers`); the rest is its input.
inline Selected select(const std::uint8_t* data, std::size_t size, unsigned readers) {
    const std::string_view all = asText(data, size);
    if (all.empty()) return {};
    return {static_cast<unsigned char>(all[0]) % readers, all.substr(1)};
}

// `count` parts of `text`, cut at each "\n--\n" (missing parts are empty; the
// last takes the rest), for a reader that needs several files at once.
inline std::vector<std::string_view> parts(std::string_view text, std::size_t count) {
    static constexpr std::string_view kCut = "\n--\n";
    std::vector<std::string_view> out;
    while (out.size() + 1 < count) {
        const auto at = text.find(kCut);
        if (at == std::string_view::npos) break;
        out.push_back(text.substr(0, at));
        text.remove_prefix(at + kCut.size());
    }
    out.push_back(text);
    out.resize(count);
    return out;
}

// A folder of its own per call, removed with everything in it when the call
// returns (it writes the bytes of an input as a file).
using ScratchFolder = test_support::TempFolder;

}  // namespace zov::fuzz
