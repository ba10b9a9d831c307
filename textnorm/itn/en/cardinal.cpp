#include "textnorm/itn/en/itn.hpp"

#include "platform/text/text.hpp"

#include <unordered_map>

namespace zov::textnorm::itn::en::cardinal {

namespace {

const std::unordered_map<std::string_view, std::int64_t>& ONES() {
    static const std::unordered_map<std::string_view, std::int64_t> t{
        {"zero", 0},     {"one", 1},        {"two", 2},        {"three", 3},     {"four", 4},
        {"five", 5},     {"six", 6},        {"seven", 7},      {"eight", 8},     {"nine", 9},
        {"ten", 10},     {"eleven", 11},    {"twelve", 12},    {"thirteen", 13}, {"fourteen", 14},
        {"fifteen", 15}, {"sixteen", 16},   {"seventeen", 17}, {"eighteen", 18}, {"nineteen", 19}};
    return t;
}

const std::unordered_map<std::string_view, std::int64_t>& TENS() {
    static const std::unordered_map<std::string_view, std::int64_t> t{
        {"twenty", 20}, {"thirty", 30},  {"forty", 40},  {"fifty", 50},
        {"sixty", 60},  {"seventy", 70}, {"eighty", 80}, {"ninety", 90}};
    return t;
}

i128 pow10(int n) {
    i128 v = 1;
    while (n-- > 0) v *= 10;
    return v;
}

const std::unordered_map<std::string_view, i128>& SCALES() {
    static const std::unordered_map<std::string_view, i128> t{
        {"hundred", 100},           {"thousand", pow10(3)},     {"million", pow10(6)},
        {"billion", pow10(9)},      {"trillion", pow10(12)},    {"quadrillion", pow10(15)},
        {"quintillion", pow10(18)}, {"sextillion", pow10(21)},  {"lakh", 100000},
        {"crore", 10000000}};
    return t;
}

std::optional<i128> grammatical_reading(const std::vector<std::string>& words, bool digitRuns);

bool allDigitWords(const std::vector<std::string>& words) {
    for (const auto& w : words)
        if (!single_digit_char(w)) return false;
    return true;
}

std::optional<i128> digitString(const std::vector<std::string>& words) {
    std::string digits;
    for (const auto& w : words) digits += *single_digit_char(w);
    return parseDigitsI128(digits);
}

}  // namespace

std::optional<std::int64_t> ones_value(std::string_view w) {
    auto it = ONES().find(w);
    if (it == ONES().end()) return std::nullopt;
    return it->second;
}

std::optional<std::int64_t> tens_value(std::string_view w) {
    auto it = TENS().find(w);
    if (it == TENS().end()) return std::nullopt;
    return it->second;
}

std::optional<i128> scale_value(std::string_view w) {
    auto it = SCALES().find(w);
    if (it == SCALES().end()) return std::nullopt;
    return it->second;
}

std::optional<char> single_digit_char(std::string_view w) {
    if (w == "o" || w == "oh" || w == "zero") return '0';
    static const char* names[] = {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
    for (int i = 0; i < 9; ++i)
        if (w == names[i]) return static_cast<char>('1' + i);
    return std::nullopt;
}

std::vector<std::string> number_words(std::string_view text) {
    std::vector<std::string> out;
    for (auto& w : splitWs(lower(text)))
        if (w != "a" && w != "and") out.push_back(std::move(w));
    return out;
}

std::optional<i128> words_to_number(std::string_view text) {
    auto words = number_words(text);
    if (words.empty()) return std::nullopt;
    if (words.size() >= 2 && allDigitWords(words)) return digitString(words);
    return grammatical_words_to_number(words);
}

// Reads the words as one English cardinal. Groups are checked as they are
// read: number words that cannot stand next to each other in one number
// ("nineteen eighty four", "twenty twenty", "one thousand one thousand") give
// none instead of being added up, and overflow gives none.
std::optional<i128> grammatical_words_to_number(const std::vector<std::string>& words) {
    return grammatical_reading(words, true);
}

namespace {

// `digitRuns`: the rest after "nineteen hundred" may be a run of digit words.
std::optional<i128> grammatical_reading(const std::vector<std::string>& words, bool digitRuns) {
    if (words.empty()) return std::nullopt;
    if (words.size() >= 2 && words[1] == "hundred") {
        std::optional<i128> first;
        if (auto o = ones_value(words[0]); o && *o >= 11 && *o <= 19) first = *o;
        else if (auto t = tens_value(words[0])) first = *t;
        if (first) {
            if (words.size() == 2) return *first * 100;
            const std::vector<std::string> rest(words.begin() + 2, words.end());
            if (auto r = digitRuns ? words_to_number(join(words, " ", 2)) : grammatical_reading(rest, false)) {
                i128 v;
                if (__builtin_add_overflow(*first * 100, *r, &v)) return std::nullopt;
                return v;
            }
        }
    }
    enum class Last { None, Zero, Unit, Teen, Tens, Hundred };
    i128 total = 0, current = 0;
    i128 lastScale = 0;  // 0: no scale word yet
    Last last = Last::None;
    for (const auto& w : words) {
        if (auto o = ones_value(w)) {
            if (*o >= 1 && *o <= 9) {
                if (last != Last::None && last != Last::Hundred && last != Last::Tens) return std::nullopt;
                last = Last::Unit;
            } else {
                if (last != Last::None && last != Last::Hundred) return std::nullopt;
                last = *o == 0 ? Last::Zero : Last::Teen;
            }
            current += *o;
        } else if (auto t = tens_value(w)) {
            if (last != Last::None && last != Last::Hundred) return std::nullopt;
            current += *t;
            last = Last::Tens;
        } else if (w == "hundred") {
            if (last != Last::None && last != Last::Unit && last != Last::Zero) return std::nullopt;
            current = std::max<i128>(current, 1) * 100;
            last = Last::Hundred;
        } else if (auto s = scale_value(w)) {
            // Scales fall from left to right, and each (after the first) needs a group.
            if (lastScale != 0 && (*s >= lastScale || last == Last::None)) return std::nullopt;
            i128 part;
            if (__builtin_mul_overflow(*s, std::max<i128>(current, 1), &part)) return std::nullopt;
            if (__builtin_add_overflow(total, part, &total)) return std::nullopt;
            current = 0;
            lastScale = *s;
            last = Last::None;
        } else {
            return std::nullopt;
        }
    }
    i128 v;
    if (__builtin_add_overflow(total, current, &v)) return std::nullopt;
    return v;
}

std::optional<i128> whole_number(std::string_view text) {
    auto words = number_words(text);
    if (words.size() >= 2 && allDigitWords(words)) return std::nullopt;
    return grammatical_reading(words, false);
}

}  // namespace

std::optional<i128> words_to_number_aviation(std::string_view text) {
    auto words = number_words(text);
    if (words.empty()) return std::nullopt;
    if (words.size() >= 2 && allDigitWords(words)) return digitString(words);
    for (const auto& w : words)
        if (scale_value(w)) return grammatical_words_to_number(words);
    std::vector<std::int64_t> groups;
    for (std::size_t i = 0; i < words.size();) {
        if (auto t = tens_value(words[i])) {
            if (i + 1 < words.size()) {
                if (auto d = ones_value(words[i + 1]); d && *d >= 1 && *d <= 9) {
                    groups.push_back(*t + *d);
                    i += 2;
                    continue;
                }
            }
            groups.push_back(*t);
            ++i;
        } else if (auto o = ones_value(words[i])) {
            groups.push_back(*o);
            ++i;
        } else {
            return grammatical_words_to_number(words);
        }
    }
    if (groups.size() == 1) return grammatical_words_to_number(words);
    std::string digits;
    for (auto g : groups) digits += std::to_string(g);
    return parseDigitsI128(digits);
}

Tag parse_with_reading(std::string_view text, std::optional<i128> (*reader)(std::string_view)) {
    std::string t = trim(text);
    std::string l = lower(t);
    if (l == "zero") return t;
    if (!t.empty() && zov::text::isUppercase(*zov::text::firstCodePoint(t)) && !contains(t, " ") && l == "twelve")
        return t;
    bool negative = false;
    std::string_view rest = l;
    if (startsWith(rest, "minus ")) {
        rest.remove_prefix(6);
        negative = true;
    } else if (startsWith(rest, "negative ")) {
        rest.remove_prefix(9);
        negative = true;
    }
    auto v = reader(rest);
    if (!v) return std::nullopt;
    return (negative ? "-" : "") + toString(*v);
}

Tag parse(std::string_view span) { return parse_with_reading(span, words_to_number); }
Tag parse_aviation(std::string_view span) { return parse_with_reading(span, words_to_number_aviation); }
Tag parse_whole_number(std::string_view span) { return parse_with_reading(span, whole_number); }

}  // namespace zov::textnorm::itn::en::cardinal
