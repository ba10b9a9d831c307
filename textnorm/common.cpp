#include "textnorm/common.hpp"

#include "platform/text/text.hpp"

#include <algorithm>
#include <utility>

namespace zov::textnorm {


namespace {
bool isAscii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}
bool asciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The code point at byte i of valid UTF-8 and its length in bytes; a cut
// or stray byte reads as U+FFFD of length 1, which is not white space.
char32_t decodeAt(std::string_view s, std::size_t i, std::size_t& len) {
    const auto b = static_cast<unsigned char>(s[i]);
    len = b < 0x80 ? 1 : b < 0xC0 ? 0 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return len = 1, U'\uFFFD';
    char32_t c = len == 1 ? b : b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        const auto cont = static_cast<unsigned char>(s[i + k]);
        if ((cont & 0xC0) != 0x80) return len = 1, U'\uFFFD';
        c = (c << 6) | (cont & 0x3F);
    }
    return c;
}

bool whiteAt(std::string_view s, std::size_t i, std::size_t& len) {
    if (static_cast<unsigned char>(s[i]) < 0x80) return len = 1, asciiSpace(s[i]);
    return zov::text::isWhitespace(decodeAt(s, i, len));
}

// Byte offsets of the first and one-past-last non-white-space code points.
// Only the white space at the ends is read: spans rarely have any.
std::pair<std::size_t, std::size_t> contentBounds(std::string_view s) {
    std::size_t first = 0, len = 0;
    while (first < s.size() && whiteAt(s, first, len)) first += len;
    if (first == s.size()) return {s.size(), 0};
    std::size_t last = s.size();
    while (last > first) {
        std::size_t k = last - 1;
        while (k > first && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && last - k < 4) --k;
        if (!whiteAt(s, k, len) || k + len != last) break;
        last = k;
    }
    return {first, last};
}

// Calls word(begin, end) for each maximal run without white space or any
// of the ASCII `separators`.
template <class F>
void forEachWord(std::string_view s, F word, std::string_view separators = {}) {
    std::size_t i = 0, len = 0;
    auto apart = [&](std::size_t at) {
        for (char sep : separators)
            if (s[at] == sep) return len = 1, true;
        return whiteAt(s, at, len);
    };
    while (i < s.size()) {
        while (i < s.size() && apart(i)) i += len;
        const std::size_t b = i;
        while (i < s.size() && !apart(i)) i += len;
        if (i > b) word(b, i);
    }
}
}  // namespace

std::string trim(std::string_view s) {
    auto [first, last] = contentBounds(s);
    if (first >= s.size()) return std::string();
    return std::string(s.substr(first, last - first));
}

std::string trimStart(std::string_view s) {
    auto [first, last] = contentBounds(s);
    if (first >= s.size()) return std::string();
    return std::string(s.substr(first));
}

std::string trimEnd(std::string_view s) {
    auto [first, last] = contentBounds(s);
    if (first >= s.size()) return std::string();
    return std::string(s.substr(0, last));
}

std::string lower(std::string_view s) {
    if (isAscii(s)) return asciiLower(s);
    return zov::text::toLower(s);
}

std::vector<std::string> splitWs(std::string_view s) {
    std::vector<std::string> out;
    forEachWord(s, [&](std::size_t b, std::size_t e) { out.emplace_back(s.substr(b, e - b)); });
    return out;
}

std::size_t wordCount(std::string_view s, std::string_view separators) {
    std::size_t n = 0;
    forEachWord(s, [&](std::size_t, std::size_t) { ++n; }, separators);
    return n;
}

bool hasWhitespace(std::string_view s) {
    if (isAscii(s)) {
        for (char c : s)
            if (asciiSpace(c)) return true;
        return false;
    }
    return zov::text::anyOf(s, zov::text::isWhitespace);
}

std::string join(const std::vector<std::string>& words, std::string_view sep, std::size_t from, std::size_t to) {
    std::string out;
    to = std::min(to, words.size());
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) out += sep;
        out += words[i];
    }
    return out;
}

std::vector<std::string> splitOn(std::string_view s, std::string_view sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        std::size_t p = s.find(sep, start);
        if (p == std::string_view::npos) {
            out.emplace_back(s.substr(start));
            return out;
        }
        out.emplace_back(s.substr(start, p - start));
        start = p + sep.size();
    }
}

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
    if (from.empty()) return s;
    std::size_t p = s.find(from);
    if (p == std::string::npos) return s;
    // Built anew rather than replaced in place, which would move the rest of
    // the text at every match.
    std::string out;
    out.reserve(s.size());
    std::size_t done = 0;
    for (; p != std::string::npos; p = s.find(from, done)) {
        out.append(s, done, p - done);
        out.append(to);
        done = p + from.size();
    }
    out.append(s, done, std::string::npos);
    return out;
}

std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = asciiLowerChar(c);
    return out;
}

std::string asciiUpper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = asciiUpperChar(c);
    return out;
}

bool allAsciiDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!isAsciiDigit(c)) return false;
    return true;
}

bool allAsciiLetters(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!isAsciiLetter(c)) return false;
    return true;
}

std::string toString(u128 v) {
    if (v == 0) return "0";
    std::string out;
    while (v > 0) {
        out += static_cast<char>('0' + static_cast<int>(v % 10));
        v /= 10;
    }
    return std::string(out.rbegin(), out.rend());
}

std::string toString(i128 v) {
    if (v < 0) return "-" + toString(static_cast<u128>(0) - static_cast<u128>(v));
    return toString(static_cast<u128>(v));
}

std::optional<u128> parseU128(std::string_view digits) {
    if (!allAsciiDigits(digits)) return std::nullopt;
    u128 v = 0;
    for (char c : digits) {
        u128 next;
        if (__builtin_mul_overflow(v, static_cast<u128>(10), &next)) return std::nullopt;
        if (__builtin_add_overflow(next, static_cast<u128>(c - '0'), &v)) return std::nullopt;
    }
    return v;
}

std::optional<i128> parseDigitsI128(std::string_view digits) {
    auto v = parseU128(digits);
    if (!v || *v > static_cast<u128>(kI128Max)) return std::nullopt;
    return static_cast<i128>(*v);
}

std::optional<std::int64_t> parseI64(std::string_view s, bool allowPlus, bool allowMinus) {
    bool neg = false;
    if (!s.empty() && ((s[0] == '-' && allowMinus) || (s[0] == '+' && allowPlus))) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    auto v = parseU128(s);
    if (!v) return std::nullopt;
    if (neg) {
        if (*v > static_cast<u128>(INT64_MAX) + 1) return std::nullopt;
        return static_cast<std::int64_t>(static_cast<i128>(0) - static_cast<i128>(*v));
    }
    if (*v > static_cast<u128>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(*v);
}

std::optional<std::uint32_t> parseU32Digits(std::string_view s) {
    auto v = parseU128(s);
    if (!v || *v > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

std::optional<std::int64_t> toI64(i128 v) {
    if (v > INT64_MAX || v < INT64_MIN) return std::nullopt;
    return static_cast<std::int64_t>(v);
}

Lowered::Lowered(std::string_view input) {
    // Callers pass valid UTF-8; anything else is read with U+FFFD so that
    // every code point's length is known.
    if (isAscii(input)) {
        originalSize = input.size();
        text = asciiLower(input);
        return;
    }
    std::string original = zov::text::isValidUtf8(input) ? std::string(input) : zov::text::sanitizeUtf8(input);
    originalSize = original.size();
    std::size_t i = 0;
    for (char32_t c : zov::text::toUtf32(original)) {
        std::string piece = zov::text::fromCodePoint(c);
        std::size_t ob = i, oe = i + piece.size();
        std::string low = c < 0x80 ? std::string(1, asciiLowerChar(static_cast<char>(c))) : zov::text::toLower(piece);
        for (std::size_t k = 0; k < low.size(); ++k) {
            startAt.push_back(ob);
            endAt.push_back(oe);
        }
        text += low;
        i = oe;
    }
    startAt.push_back(originalSize);
    endAt.push_back(originalSize);
}

std::size_t Lowered::start(std::size_t p) const {
    if (p >= text.size()) return originalSize;
    return startAt.empty() ? p : startAt[p];
}

std::size_t Lowered::end(std::size_t p) const {
    if (p >= text.size()) return originalSize;
    if (startAt.empty()) return p;
    if (p == 0 || startAt[p] != startAt[p - 1]) return startAt[p];
    return endAt[p];
}

}  // namespace zov::textnorm
