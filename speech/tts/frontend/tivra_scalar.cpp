#include "speech/tts/frontend/tivra_scalar.hpp"

#include "platform/text/text.hpp"

namespace zov::speech {

namespace TivraScalar {

bool isWhitespace(char32_t c) {
    if (c < 0x80) return c == U' ' || (c >= 0x09 && c <= 0x0D);
    return zov::text::isWhitespace(c);
}

bool isAlphabetic(char32_t c) {
    if (c < 0x80) return isAsciiLetter(c);
    return zov::text::isAlphabetic(c);
}

bool isWideAlphanumeric(char32_t c) {
    if (zov::text::isAlphabetic(c)) return true;
    auto k = zov::text::category(c);
    using zov::text::Category;
    return k == Category::DecimalNumber || k == Category::LetterNumber || k == Category::OtherNumber;
}

bool isAlphanumeric(char32_t c) {
    if (c <= 0x7F) return isAsciiDigit(c) || isAsciiLetter(c);
    return isWideAlphanumeric(c);
}

std::u32string_view trimWhitespace(std::u32string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && isWhitespace(s[b])) ++b;
    while (e > b && isWhitespace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::vector<std::u32string> splitWhitespace(std::u32string_view s) {
    std::vector<std::u32string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && isWhitespace(s[i])) ++i;
        std::size_t start = i;
        while (i < s.size() && !isWhitespace(s[i])) ++i;
        if (i > start) out.emplace_back(s.substr(start, i - start));
    }
    return out;
}

std::vector<std::u32string> split(std::u32string_view s, char32_t separator) {
    std::vector<std::u32string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == separator) {
            out.emplace_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    out.emplace_back(s.substr(start));
    return out;
}

std::optional<std::string> ascii(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) {
        if (c > 0x7F) return std::nullopt;
        out.push_back(static_cast<char>(c));
    }
    return out;
}

std::u32string scalars(std::string_view utf8) { return zov::text::toUtf32(utf8); }
std::string utf8(std::u32string_view s) { return zov::text::fromUtf32(s); }

}  // namespace TivraScalar

namespace {

// Scalars a comma or full stop swallows when it lands right after them.
bool dropsBeforeStop(char32_t c) {
    if (TivraScalar::isWhitespace(c)) return true;
    return c == U'!' || (c >= 0x28 && c <= 0x2A) || (c >= 0x2C && c <= 0x2F) || (c >= 0x3A && c <= 0x3F) ||
           (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

}  // namespace

void TivraStringAppender::push(char32_t c) {
    if (c == U',' || c == U'.') {
        while (!buffer_.empty()) {
            char32_t last = buffer_.back();
            bool drop = dropsBeforeStop(last);
            if (last == U'$') {
                // An amount such as "5$" keeps its sign.
                drop = !(buffer_.size() >= 2 && TivraScalar::isAsciiDigit(buffer_[buffer_.size() - 2]));
            }
            if (!drop) break;
            buffer_.pop_back();
        }
    }
    buffer_.push_back(c);
}

void TivraStringAppender::pushString(std::u32string_view s) {
    for (char32_t c : s) push(c);
}

void TivraStringAppender::pushString(std::string_view asciiText) {
    for (char c : asciiText) push(static_cast<unsigned char>(c));
}

void TivraStringAppender::pushWhitespace() {
    if (!buffer_.empty() && !TivraScalar::isWhitespace(buffer_.back())) buffer_.push_back(U' ');
}

bool TivraStringAppender::endsWithN() const {
    std::size_t n = buffer_.size();
    if (n > 0 && buffer_[n - 1] == U'.') --n;
    if (n == 0) return false;
    char32_t c = buffer_[n - 1];
    if (c != U'n' && c != U'N') return false;
    return n == 1 || !TivraScalar::isAlphanumeric(buffer_[n - 2]);
}

bool TivraStringAppender::endsWithOne() const {
    std::size_t n = buffer_.size();
    while (n > 0 && TivraScalar::isWhitespace(buffer_[n - 1])) --n;
    if (n == 0 || buffer_[n - 1] != U'1') return false;
    if (n == 1) return true;
    char32_t before = buffer_[n - 2];
    return !(TivraScalar::isAsciiDigit(before) || before == U',' || before == U'.');
}

bool TivraStringAppender::endsWithSpacedDigit() const {
    std::size_t n = buffer_.size();
    if (n == 0 || !TivraScalar::isWhitespace(buffer_[n - 1])) return false;
    while (n > 0 && TivraScalar::isWhitespace(buffer_[n - 1])) --n;
    return n > 0 && TivraScalar::isAsciiDigit(buffer_[n - 1]);
}

void TivraStringAppender::trimTrailingWhitespace() {
    while (!buffer_.empty() && TivraScalar::isWhitespace(buffer_.back())) buffer_.pop_back();
}

}  // namespace zov::speech
