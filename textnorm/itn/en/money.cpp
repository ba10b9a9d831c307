#include "textnorm/itn/en/itn.hpp"

#include <cstdio>

namespace zov::textnorm::itn::en::money {

namespace {

std::string stripAll(std::string s, std::string_view ending) {
    while (!ending.empty() && endsWith(s, ending)) s.resize(s.size() - ending.size());
    return s;
}

std::optional<std::int64_t> number64(std::string_view text) {
    auto v = cardinal::words_to_number(text);
    if (!v) return std::nullopt;
    return toI64(*v);
}

std::string cents2(std::int64_t c) {
    std::string s = std::to_string(c);
    if (s.size() < 2) s.insert(0, 2 - s.size(), '0');
    return s;
}

// "{int}.{digits}" from "<int words> point <digit words>", int part optional.
std::optional<std::string> pointAmount(std::string_view numberPart, bool allowEmptyInt) {
    std::size_t p = numberPart.find(" point ");
    if (p == std::string_view::npos) return std::nullopt;
    std::string_view before = numberPart.substr(0, p);
    auto digits = parse_decimal_digits(numberPart.substr(p + 7));
    if (!digits) return std::nullopt;
    if (before.empty()) {
        if (!allowEmptyInt) return std::nullopt;
        return "." + *digits;
    }
    auto n = number64(before);
    if (!n) return std::nullopt;
    return std::to_string(*n) + "." + *digits;
}

}  // namespace

std::optional<std::string> parse_decimal_digits(std::string_view text) {
    std::string out;
    for (const auto& w : splitWs(text)) {
        auto d = cardinal::single_digit_char(w);
        if (!d) return std::nullopt;
        out += *d;
    }
    return out;
}

std::optional<std::int64_t> parse_money_number(std::string_view text) {
    auto words = splitWs(text);
    if (words.size() >= 2) {
        if (words.back() == "hundred") {
            if (auto v = number64(join(words, " ", 0, words.size() - 1))) {
                std::int64_t r;
                if (!__builtin_mul_overflow(*v, std::int64_t{100}, &r)) return r;
                return std::nullopt;
            }
        }
        auto first = cardinal::single_digit_char(words[0]);
        if (first && *first != '0' && words[0] != "o" && words[0] != "oh") {
            if (auto r = number64(join(words, " ", 1)); r && *r >= 10 && *r < 100) return (*first - '0') * 100 + *r;
        }
    }
    return number64(text);
}

Tag parse(std::string_view span) {
    std::string t = trim(span);
    Lowered lw(t);
    const std::string l = lw.text;
    if (l == "one dollars") return std::nullopt;

    static const std::string_view scales[] = {"trillion", "billion", "million"};
    {
        std::optional<std::string> result;
        bool tried = false;
        for (std::string_view currency : {"won", "yen", "yuan"}) {
            for (std::string_view scale : scales) {
                std::string ending = " " + std::string(scale) + " " + std::string(currency);
                if (!endsWith(l, ending)) continue;
                tried = true;
                std::string numberPart = stripAll(l, ending);
                if (currency == "yuan" && contains(numberPart, " point ")) {
                    std::size_t p = numberPart.find(" point ");
                    auto n = number64(numberPart.substr(0, p));
                    auto digits = parse_decimal_digits(numberPart.substr(p + 7));
                    if (n && digits) result = std::to_string(*n) + "." + *digits + " " + std::string(scale) + " yuan";
                } else if (auto n = number64(numberPart)) {
                    if (currency == "won") result = "\xE2\x82\xA9" + std::to_string(*n) + " " + std::string(scale);
                    else if (currency == "yen") result = "\xC2\xA5" + std::to_string(*n) + " " + std::string(scale);
                    else result = std::to_string(*n) + " " + std::string(scale) + " yuan";
                }
                break;
            }
            if (tried) break;
        }
        if (result) return result;
    }
    // Scaled dollars, the scale word as written.
    for (std::string_view scale : scales) {
        std::string ending = " " + std::string(scale) + " dollars";
        if (!endsWith(l, ending)) continue;
        std::size_t at = l.size() - ending.size() + 1;
        std::string scaleWord = t.substr(lw.start(at), lw.start(at + scale.size()) - lw.start(at));
        std::string numberPart = stripAll(l, ending);
        if (contains(numberPart, " point ")) {
            if (auto a = pointAmount(numberPart, false)) return "$" + *a + " " + scaleWord;
        } else if (auto n = number64(numberPart)) {
            return "$" + std::to_string(*n) + " " + scaleWord;
        }
        break;
    }
    // Decimal dollars.
    if (endsWith(l, " dollars") && contains(l, " point ")) {
        std::string numberPart = l.substr(0, l.size() - 8);
        if (auto a = pointAmount(numberPart, true)) return "$" + *a;
    }
    if (startsWith(l, "point ") && endsWith(l, " dollars") && l.size() >= 14) {
        if (auto d = parse_decimal_digits(std::string_view(l).substr(6, l.size() - 14))) return "$." + *d;
    }
    // Dollars and cents with a connector.
    bool connectorFound = false;
    for (std::string_view connector : {" united states dollars and ", " dollar and ", " dollars and "}) {
        std::size_t p = l.find(connector);
        if (p == std::string::npos) continue;
        std::string after = l.substr(p + connector.size());
        if (!endsWith(after, " cents") && !endsWith(after, " cent")) continue;
        connectorFound = true;
        auto dollars = number64(l.substr(0, p));
        auto cents = number64(stripAll(stripAll(after, " cents"), " cent"));
        if (dollars && cents) return "$" + std::to_string(*dollars) + "." + cents2(*cents);
        break;
    }
    if (!connectorFound) {
        std::size_t p = l.find(" dollars ");
        if (p != std::string::npos) {
            auto dollars = number64(l.substr(0, p));
            std::string after = l.substr(p + 9);
            std::optional<std::int64_t> cents;
            if (!endsWith(after, " cents")) {
                cents = number64(after);
                if (cents && (*cents < 1 || *cents > 99)) cents.reset();
            } else {
                cents = number64(stripAll(after, " cents"));
            }
            if (dollars && cents && *cents >= 0) return "$" + std::to_string(*dollars) + "." + cents2(*cents);
        }
    }
    if (l == "one dollar") return std::string("$1");
    if (endsWith(l, " dollar")) {
        if (auto n = parse_money_number(stripAll(l, " dollar"))) return "$" + std::to_string(*n);
    } else if (endsWith(l, " dollars")) {
        if (auto n = parse_money_number(stripAll(l, " dollars"))) return "$" + std::to_string(*n);
    }
    if (l == "one cent") return std::string("$0.01");
    if (endsWith(l, " cents")) {
        if (auto c = number64(l.substr(0, l.size() - 6)); c && *c >= 0) return "$0." + cents2(*c);
    }
    return std::nullopt;
}

}  // namespace zov::textnorm::itn::en::money
