#include "textnorm/itn/en/itn.hpp"

#include <unordered_map>

namespace zov::textnorm::itn::en {

namespace {

const std::unordered_map<std::string_view, std::int64_t>& ORDINAL_ONES() {
    static const std::unordered_map<std::string_view, std::int64_t> t{
        {"zeroth", 0},      {"first", 1},        {"second", 2},       {"third", 3},       {"fourth", 4},
        {"fifth", 5},       {"sixth", 6},        {"seventh", 7},      {"eighth", 8},      {"ninth", 9},
        {"tenth", 10},      {"eleventh", 11},    {"twelfth", 12},     {"thirteenth", 13}, {"fourteenth", 14},
        {"fifteenth", 15},  {"sixteenth", 16},   {"seventeenth", 17}, {"eighteenth", 18}, {"nineteenth", 19}};
    return t;
}

const std::unordered_map<std::string_view, std::int64_t>& ORDINAL_TENS() {
    static const std::unordered_map<std::string_view, std::int64_t> t{
        {"twentieth", 20}, {"thirtieth", 30},  {"fortieth", 40},  {"fiftieth", 50},
        {"sixtieth", 60},  {"seventieth", 70}, {"eightieth", 80}, {"ninetieth", 90}};
    return t;
}

// Ordinal scale word to its value and its cardinal word.
struct OrdinalScale {
    std::int64_t value;
    std::string_view cardinal;
};
const std::unordered_map<std::string_view, OrdinalScale>& ORDINAL_SCALES() {
    static const std::unordered_map<std::string_view, OrdinalScale> t{{"hundredth", {100, "hundred"}},
                                                                      {"thousandth", {1000, "thousand"}},
                                                                      {"millionth", {1000000, "million"}},
                                                                      {"billionth", {1000000000, "billion"}}};
    return t;
}

template <class Map>
std::optional<std::int64_t> find(const Map& m, std::string_view w) {
    auto it = m.find(w);
    if (it == m.end()) return std::nullopt;
    if constexpr (std::is_same_v<typename Map::mapped_type, OrdinalScale>) return it->second.value;
    else return it->second;
}

}  // namespace

namespace ordinal {

std::string suffix_for(i128 value) {
    i128 v = value < 0 ? -value : value;
    int last2 = static_cast<int>(v % 100);
    if (last2 >= 11 && last2 <= 13) return "th";
    switch (static_cast<int>(v % 10)) {
        case 1: return "st";
        case 2: return "nd";
        case 3: return "rd";
        default: return "th";
    }
}

Tag parse(std::string_view span) {
    auto words = splitWs(lower(span));
    if (words.empty()) return std::nullopt;
    const std::string& lastWord = words.back();
    std::optional<std::int64_t> o = find(ORDINAL_ONES(), lastWord);
    if (!o) o = find(ORDINAL_TENS(), lastWord);
    auto scaleIt = ORDINAL_SCALES().find(lastWord);
    bool isScale = false;
    if (!o && scaleIt != ORDINAL_SCALES().end()) {
        o = scaleIt->second.value;
        isScale = true;
    }
    if (!o) return std::nullopt;
    i128 value = *o;
    if (words.size() > 1) {
        std::string before = join(words, " ", 0, words.size() - 1);
        auto n = cardinal::words_to_number(before);
        if (!n || !toI64(*n)) return std::nullopt;
        if (isScale) {
            // The scale belongs to the group right before it: "two thousand five
            // hundredth" is 2500th, read as the cardinal with the scale word.
            auto whole = cardinal::words_to_number(before + " " + std::string(scaleIt->second.cardinal));
            if (!whole || !toI64(*whole)) return std::nullopt;
            value = *whole;
        } else {
            i128 m = *o < 10 ? 10 : 100;
            if (*n % m != 0) return std::nullopt;
            value = *n + *o;
        }
    }
    return toString(value) + suffix_for(value);
}

}  // namespace ordinal

namespace decimal {

std::optional<std::string> parse_point_decimal(std::string_view text) {
    bool negative = false;
    std::string_view rest = text;
    if (rest.size() > 5 && startsWith(rest, "minus ")) {
        rest.remove_prefix(6);
        negative = true;
    } else if (startsWith(rest, "negative ")) {
        rest.remove_prefix(9);
        negative = true;
    }
    std::string intDigits;
    std::string_view fractionWords;
    if (rest.size() > 5 && startsWith(rest, "point ")) {
        fractionWords = rest.substr(6);
    } else {
        std::size_t p = rest.find(" point ");
        if (p == std::string_view::npos) return std::nullopt;
        std::string_view intPart = rest.substr(0, p);
        fractionWords = rest.substr(p + 7);
        if (!intPart.empty()) {
            auto v = cardinal::words_to_number(intPart);
            if (!v || !toI64(*v)) return std::nullopt;
            intDigits = toString(*v);
        }
    }
    std::string digits;
    for (const auto& w : splitWs(fractionWords)) {
        if (auto d = cardinal::single_digit_char(w)) {
            digits += *d;
        } else {
            auto v = cardinal::words_to_number(w);
            if (!v) return std::nullopt;
            digits += toString(*v);
        }
    }
    if (digits.empty()) return std::nullopt;
    return (negative ? "-" : "") + intDigits + "." + digits;
}

Tag parse(std::string_view span) {
    std::string t = trim(span);
    Lowered lw(t);
    const std::string& l = lw.text;
    for (std::string_view scale : {"trillion", "billion", "million", "thousand"}) {
        if (!endsWith(l, scale)) continue;
        std::size_t at = l.size() - scale.size();
        std::string numberPart = trim(std::string_view(l).substr(0, at));
        // The scale word as the span wrote it, found by characters.
        std::string scaleWord = t.substr(lw.start(at));
        if (contains(numberPart, " point ")) {
            if (auto d = parse_point_decimal(numberPart)) return *d + " " + scaleWord;
        } else if (auto v = cardinal::words_to_number(numberPart); v && toI64(*v)) {
            return toString(*v) + " " + scaleWord;
        }
        break;
    }
    return parse_point_decimal(l);
}

}  // namespace decimal

namespace fraction {

namespace {
struct Denominator {
    std::string_view word;
    std::int64_t value;
    bool pluralOnly;
};
constexpr Denominator kDenominators[] = {
    {"third", 3, false},       {"fourth", 4, false},       {"fifth", 5, false},        {"sixth", 6, false},
    {"seventh", 7, false},     {"eighth", 8, false},       {"ninth", 9, false},        {"tenth", 10, false},
    {"eleventh", 11, false},   {"twelfth", 12, false},     {"thirteenth", 13, false},  {"fourteenth", 14, false},
    {"fifteenth", 15, false},  {"sixteenth", 16, false},   {"seventeenth", 17, false}, {"eighteenth", 18, false},
    {"nineteenth", 19, false}, {"twentieth", 20, false},   {"thirtieth", 30, false},   {"fortieth", 40, false},
    {"fiftieth", 50, false},   {"sixtieth", 60, false},    {"seventieth", 70, false},  {"eightieth", 80, false},
    {"ninetieth", 90, false},  {"hundredth", 100, true},   {"thousandth", 1000, true}, {"millionth", 1000000, true},
    {"billionth", 1000000000, true}};
}  // namespace

Tag parse(std::string_view span) {
    auto words = splitWs(lower(span));
    if (words.size() < 2) return std::nullopt;
    std::string d = words.back();
    std::int64_t value = 0;
    bool plural = false;
    if (d == "half" || d == "halves") {
        value = 2;
        plural = d == "halves";
    } else if (d == "quarter" || d == "quarters") {
        value = 4;
        plural = d == "quarters";
    } else {
        if (endsWith(d, "s")) {
            plural = true;
            d.pop_back();
        }
        bool found = false;
        for (const auto& den : kDenominators) {
            if (den.word == d && (plural || !den.pluralOnly)) {
                value = den.value;
                found = true;
                break;
            }
        }
        if (!found) return std::nullopt;
    }
    auto n = cardinal::words_to_number(join(words, " ", 0, words.size() - 1));
    if (!n || *n <= 0) return std::nullopt;
    if (!plural && *n != 1) return std::nullopt;
    return toString(*n) + "/" + std::to_string(value);
}

}  // namespace fraction

}  // namespace zov::textnorm::itn::en
