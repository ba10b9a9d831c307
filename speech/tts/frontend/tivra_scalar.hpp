#pragma once
// Scalar helpers of the Tivra normaliser: classification and splitting of
// Unicode scalar sequences, and the output buffer that tidies punctuation.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zov::speech {

namespace TivraScalar {

bool isWhitespace(char32_t c);  // White_Space property
bool isAlphabetic(char32_t c);  // Alphabetic property
inline bool isAsciiDigit(char32_t c) { return c >= U'0' && c <= U'9'; }
inline bool isAsciiUpper(char32_t c) { return c >= U'A' && c <= U'Z'; }
inline bool isAsciiLower(char32_t c) { return c >= U'a' && c <= U'z'; }
inline bool isAsciiLetter(char32_t c) { return isAsciiUpper(c) || isAsciiLower(c); }
inline char32_t asciiLower(char32_t c) { return isAsciiUpper(c) ? c + 32 : c; }
inline char32_t asciiUpper(char32_t c) { return isAsciiLower(c) ? c - 32 : c; }
// Above U+007F: alphabetic, or a number of category Nd, Nl or No.
bool isWideAlphanumeric(char32_t c);
// ASCII digit or letter up to U+007F; above it as isWideAlphanumeric.
bool isAlphanumeric(char32_t c);

std::u32string_view trimWhitespace(std::u32string_view s);
// Splits at whitespace; empty pieces are dropped.
std::vector<std::u32string> splitWhitespace(std::u32string_view s);
// Splits at every separator; empty pieces are kept (empty input gives one).
std::vector<std::u32string> split(std::u32string_view s, char32_t separator);
// The text when every scalar is ASCII.
std::optional<std::string> ascii(std::u32string_view s);

// Decoding with U+FFFD for every bad byte, and encoding back to UTF-8.
std::u32string scalars(std::string_view utf8);
std::string utf8(std::u32string_view s);

}  // namespace TivraScalar

// Growable scalar buffer; pushing a comma or full stop first drops the
// spaces and stray punctuation it would follow.
class TivraStringAppender {
public:
    void push(char32_t c);
    void pushString(std::u32string_view s);
    void pushString(std::string_view asciiText);
    void pushWhitespace();

    bool endsWithN() const;
    bool endsWithOne() const;
    bool endsWithSpacedDigit() const;

    void trimTrailingWhitespace();
    void reserve(std::size_t n) { buffer_.reserve(n); }
    void popBack() { buffer_.pop_back(); }
    bool empty() const { return buffer_.empty(); }
    char32_t back() const { return buffer_.back(); }
    const std::u32string& scalars() const { return buffer_; }
    std::u32string take() { return std::move(buffer_); }
    std::string string() const { return TivraScalar::utf8(buffer_); }

private:
    std::u32string buffer_;
};

}  // namespace zov::speech
