#include "textnorm/tn/en/tn.hpp"

namespace zov::textnorm::tn::en {

namespace {

const char* const SMALL_NUMBER_WORDS[] = {"zero",    "one",     "two",       "three",    "four",
                                          "five",    "six",     "seven",     "eight",    "nine",
                                          "ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                          "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
const char* const TENS_WORDS[] = {"twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};

struct Scale {
    std::uint64_t value;
    const char* word;
};
constexpr Scale SCALE_WORDS[] = {{1000000000000000000ULL, "quintillion"},
                                 {1000000000000000ULL, "quadrillion"},
                                 {1000000000000ULL, "trillion"},
                                 {1000000000ULL, "billion"},
                                 {1000000ULL, "million"},
                                 {1000ULL, "thousand"}};

void append(std::string& out, std::string_view part) {
    if (part.empty()) return;
    if (!out.empty()) out += ' ';
    out += part;
}

}  // namespace

std::string spell_digits(std::string_view text) {
    std::string out;
    for (char c : text)
        if (isAsciiDigit(c)) append(out, SMALL_NUMBER_WORDS[c - '0']);
    return out;
}

std::string chunk_to_words(std::uint32_t n) {
    std::string out;
    if (n >= 2000) return out;  // outside the table: callers never pass it
    if (n >= 100) {
        append(out, SMALL_NUMBER_WORDS[n / 100]);
        append(out, "hundred");
    }
    std::uint32_t r = n % 100;
    if (r >= 1 && r <= 19) {
        append(out, SMALL_NUMBER_WORDS[r]);
    } else if (r >= 20) {
        append(out, TENS_WORDS[r / 10 - 2]);
        if (r % 10) append(out, SMALL_NUMBER_WORDS[r % 10]);
    }
    return out;
}

std::string number_to_words(std::int64_t n) {
    if (n == 0) return "zero";
    std::uint64_t m = n < 0 ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    std::string out;
    for (const auto& s : SCALE_WORDS) {
        if (m >= s.value) {
            append(out, chunk_to_words(static_cast<std::uint32_t>(m / s.value)) + " " + s.word);
            m %= s.value;
        }
    }
    if (m) append(out, chunk_to_words(static_cast<std::uint32_t>(m)));
    return n < 0 ? "minus " + out : out;
}

std::optional<std::string> number_to_words_and(u128 n) {
    if (n == 0) return std::string("zero");
    // 2 x 10^21: the largest quotient the word tables can say is 1999 quintillion.
    const u128 limit = static_cast<u128>(2000) * 1000000000000000000ULL;
    if (n >= limit) return std::nullopt;
    std::string out;
    for (const auto& s : SCALE_WORDS) {
        if (n >= s.value) {
            u128 q = n / s.value;
            append(out, chunk_to_words(static_cast<std::uint32_t>(q)) + " " + s.word);
            n -= q * s.value;
        }
    }
    if (n) {
        auto v = static_cast<std::uint32_t>(n);
        if (v >= 100 && v % 100 != 0)
            append(out, std::string(SMALL_NUMBER_WORDS[v / 100]) + " hundred and " + chunk_to_words(v % 100));
        else if (v >= 100)
            append(out, std::string(SMALL_NUMBER_WORDS[v / 100]) + " hundred");
        else
            append(out, chunk_to_words(v));
    }
    return out;
}

namespace cardinal {

Tag parse(std::string_view span) {
    std::string t = trim(span);
    if (t.empty()) return std::nullopt;
    std::string_view s = t;
    bool negative = false;
    if (s[0] == '-') {
        negative = true;
        s.remove_prefix(1);
    }
    bool comma = false;
    std::string digits;
    for (char c : s) {
        if (c == ',') comma = true;
        else if (isAsciiDigit(c)) digits += c;
        else return std::nullopt;
    }
    if (digits.empty()) return std::nullopt;
    if (!negative && !comma && digits.size() >= 2 && (digits[0] == '0' || digits.size() >= 5))
        return spell_digits(digits);
    auto v = parseU128(digits);
    if (!v) return std::nullopt;
    auto words = number_to_words_and(*v);
    if (!words) return std::nullopt;
    return negative ? "minus " + *words : *words;
}

}  // namespace cardinal

}  // namespace zov::textnorm::tn::en
