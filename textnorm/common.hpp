#pragma once
// Shared helpers of the rule path: white-space splitting, case, 128-bit
// numbers with overflow checks, and mapping positions of a lower-cased copy
// back to the original text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zov::textnorm {

using i128 = __int128;
using u128 = unsigned __int128;

constexpr i128 kI128Max = static_cast<i128>(~static_cast<u128>(0) >> 1);

// A tagger's answer: the written (or spoken) text, or no match.
using Tag = std::optional<std::string>;

// Trims Unicode White_Space at both ends.
std::string trim(std::string_view s);
std::string trimStart(std::string_view s);
std::string trimEnd(std::string_view s);
// Full Unicode lower-casing of the whole text.
std::string lower(std::string_view s);
// Pieces between runs of Unicode White_Space (no empty pieces).
std::vector<std::string> splitWs(std::string_view s);
// How many pieces splitWs would give, where each of the ASCII `separators`
// counts as white space too.
std::size_t wordCount(std::string_view s, std::string_view separators = {});
bool hasWhitespace(std::string_view s);
std::string join(const std::vector<std::string>& words, std::string_view sep, std::size_t from = 0,
                 std::size_t to = std::string::npos);
// Splits at every occurrence of `sep` (empty pieces kept).
std::vector<std::string> splitOn(std::string_view s, std::string_view sep);
std::string replaceAll(std::string s, std::string_view from, std::string_view to);

inline bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
inline bool endsWith(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}
inline bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

inline bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
inline bool isAsciiLower(char c) { return c >= 'a' && c <= 'z'; }
inline char asciiLowerChar(char c) { return isAsciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
inline char asciiUpperChar(char c) { return isAsciiLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }
std::string asciiLower(std::string_view s);
std::string asciiUpper(std::string_view s);
bool allAsciiDigits(std::string_view s);   // non-empty and only 0-9
bool allAsciiLetters(std::string_view s);  // non-empty and only A-Z a-z

std::string toString(i128 v);
std::string toString(u128 v);
// Reads non-empty ASCII digits as an unsigned 128-bit value; nullopt on overflow.
std::optional<u128> parseU128(std::string_view digits);
// Reads a digit string as a signed 128-bit value (at most 2^127 - 1).
std::optional<i128> parseDigitsI128(std::string_view digits);
// An optionally signed ("+" or "-" when allowSign) decimal integer that fits 64 bits.
std::optional<std::int64_t> parseI64(std::string_view s, bool allowPlus = false, bool allowMinus = true);
std::optional<std::uint32_t> parseU32Digits(std::string_view s);
// Narrowing with a range check.
std::optional<std::int64_t> toI64(i128 v);

// A lower-cased copy whose byte positions map back to the original. Each code
// point is lowered on its own, so every position maps to a code point of the
// original, never into the middle of one.
struct Lowered {
    std::string text;                 // lower-cased copy
    // Per lower byte: original start and end of its code point (start has
    // one more entry, the end). Both empty when the original is ASCII, whose
    // positions map to themselves.
    std::vector<std::size_t> startAt;
    std::vector<std::size_t> endAt;
    std::size_t originalSize = 0;

    explicit Lowered(std::string_view original);
    // Original byte offset for a lower-cased position used as a start.
    std::size_t start(std::size_t lowerPos) const;
    // Original byte offset for a lower-cased position used as an end (rounded up
    // to a code-point boundary).
    std::size_t end(std::size_t lowerPos) const;
};

}  // namespace zov::textnorm
