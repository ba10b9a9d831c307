#pragma once
// Small text helpers shared by the Mandarin readers: user-perceived
// characters, trimming of horizontal space, whole-file reads.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zov::speech::mandarin {

// The extended grapheme clusters of `s`.
std::vector<std::string> characters(std::string_view s);
// Tab or a space separator (Zs): the white space of one line.
bool isHorizontalSpace(char32_t c);
// `s` without horizontal space at either end.
std::string trimHorizontal(std::string_view s);
// The first scalar of a character (0 for an empty text).
char32_t firstScalar(std::string_view s);
// The whole file as bytes; throws zov::Error naming the path when it cannot be read.
std::string readWholeFile(const std::filesystem::path& path);
// Joins characters [from, from + count).
std::string joined(const std::vector<std::string>& chars, std::size_t from, std::size_t count);

}  // namespace zov::speech::mandarin
