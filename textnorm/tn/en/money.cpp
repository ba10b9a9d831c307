#include "textnorm/tn/en/tn.hpp"

namespace zov::textnorm::tn::en::money {

namespace {

struct Currency {
    std::string_view sign;
    std::string_view majorSingular, majorPlural, minorSingular, minorPlural;
};
constexpr Currency kCurrencies[] = {
    {"US$", "us dollar", "us dollars", "cent", "cents"},
    {"$", "dollar", "dollars", "cent", "cents"},
    {"\xE2\x82\xAC", "euro", "euros", "cent", "cents"},
    {"\xC2\xA3", "pound", "pounds", "penny", "pence"},
    {"\xC2\xA5", "yen", "yen", "sen", "sen"},
    {"\xE2\x82\xA9", "won", "won", "jeon", "jeon"}};

bool numberChars(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!isAsciiDigit(c) && c != ',' && c != '.') return false;
    return true;
}

std::string_view rateWord(std::string_view unit) {
    static const std::pair<std::string_view, std::string_view> t[] = {
        {"d", "day"}, {"mo", "month"}, {"yr", "year"}, {"wk", "week"}, {"hr", "hour"}, {"sec", "second"}, {"min", "minute"}};
    for (auto& [k, v] : t)
        if (k == unit) return v;
    return {};
}

}  // namespace

std::string amount_words(std::int64_t n) {
    if (n <= 0) return number_to_words(n);
    if (n <= 999) return *number_to_words_and(static_cast<u128>(n));
    std::int64_t r = n % 1000;
    std::string H = number_to_words(n - r);
    if (r == 0) return H;
    if (r >= 100) return H + " " + *number_to_words_and(static_cast<u128>(r));
    return H + " and " + number_to_words(r);
}

Tag parse(std::string_view span) {
    std::string t = trim(span);
    if (t.empty()) return std::nullopt;
    if (std::size_t slash = t.find('/'); slash != std::string::npos) {
        std::string unit = trim(std::string_view(t).substr(slash + 1));
        std::string_view word = rateWord(unit);
        if (!word.empty()) {
            if (auto left = parse(trim(std::string_view(t).substr(0, slash)))) return *left + " per " + std::string(word);
        }
    }
    const Currency* cur = nullptr;
    std::string amount;
    for (const auto& c : kCurrencies) {
        if (c.sign == "US$" && t.size() < 3) continue;
        if (startsWith(t, c.sign)) {
            cur = &c;
            amount = trim(std::string_view(t).substr(c.sign.size()));
            break;
        }
    }
    if (!cur || amount.empty()) return std::nullopt;

    // Scale.
    std::string number, scaleWord;
    auto cut = [&](std::string_view ending, std::string_view word, std::size_t minLen) {
        if (amount.size() < minLen || !endsWith(amount, ending)) return false;
        std::string rest = trimEnd(std::string_view(amount).substr(0, amount.size() - ending.size()));
        if (!numberChars(rest)) return false;
        number = rest;
        scaleWord = std::string(word);
        return true;
    };
    bool scaled = cut("trillion", "trillion", 8) || cut("billion", "billion", 0) || cut("million", "million", 0) ||
                  cut("thousand", "thousand", 8);
    if (!scaled && !amount.empty()) {
        char last = asciiLowerChar(amount.back());
        std::string_view word = last == 'k' ? "thousand" : last == 'm' ? "million" : last == 'b' ? "billion"
                              : last == 't' ? "trillion" : "";
        if (!word.empty()) scaled = cut(std::string_view(&amount.back(), 1), word, 0);
    }
    const std::string plural(cur->majorPlural);
    if (scaled) {
        if (contains(number, ".")) {
            auto pieces = splitOn(number, ".");
            if (pieces.size() == 2) {
                auto whole = parseI64(pieces[0], false, false);
                if (!whole) return std::nullopt;
                return number_to_words(*whole) + " point " + spell_digits(pieces[1]) + " " + scaleWord + " " + plural;
            }
            amount = number;  // read without the scale below
        } else {
            auto v = parseI64(replaceAll(number, ",", ""), false, false);
            if (!v) return std::nullopt;
            return number_to_words(*v) + " " + scaleWord + " " + plural;
        }
    }
    if (!numberChars(amount)) return std::nullopt;
    std::size_t dot = amount.find('.');
    if (dot == std::string::npos) {
        auto n = parseI64(replaceAll(amount, ",", ""), false, false);
        if (!n) return std::nullopt;
        return amount_words(*n) + " " + std::string(*n == 1 ? cur->majorSingular : cur->majorPlural);
    }
    std::string wholeText = replaceAll(amount.substr(0, dot), ",", "");
    std::string fraction = amount.substr(dot + 1);
    std::int64_t whole = 0;
    if (!wholeText.empty()) {
        auto w = parseI64(wholeText, false, false);
        if (!w) return std::nullopt;
        whole = *w;
    }
    std::string significant = fraction;
    while (!significant.empty() && significant.back() == '0') significant.pop_back();
    if (!allAsciiDigits(fraction) && !fraction.empty()) return std::nullopt;
    if (significant.size() >= 3) {
        std::string spoken = spell_digits(fraction);
        if (wholeText.empty()) return "point " + spoken + " " + plural;
        return amount_words(whole) + " point " + spoken + " " + plural;
    }
    std::int64_t minor = significant.empty() ? 0 : significant.size() == 1 ? 10 * (significant[0] - '0')
                                                                           : std::stoi(significant);
    std::string major, minorText;
    if (whole != 0)
        major = whole == 1 ? "one " + std::string(cur->majorSingular) : amount_words(whole) + " " + plural;
    if (minor != 0)
        minorText = minor == 1 ? "one " + std::string(cur->minorSingular)
                               : amount_words(minor) + " " + std::string(cur->minorPlural);
    if (major.empty() && minorText.empty()) return "zero " + plural;
    if (major.empty()) return minorText;
    if (minorText.empty()) return major;
    return major + " " + minorText;
}

}  // namespace zov::textnorm::tn::en::money
