#pragma once
// One word of a shell command line, whatever it holds (spaces, quotes): the
// text in single quotes, each single quote in it written as '\''.
#include <filesystem>
#include <string>
#include <string_view>

namespace zov::test_support {

inline std::string shellQuoted(std::string_view text) {
    std::string word = "'";
    for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

inline std::string shellQuoted(const std::string& text) { return shellQuoted(std::string_view(text)); }
inline std::string shellQuoted(const char* text) { return shellQuoted(std::string_view(text)); }
inline std::string shellQuoted(const std::filesystem::path& path) { return shellQuoted(std::string_view(path.native())); }

}  // namespace zov::test_support
