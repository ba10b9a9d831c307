#include "textnorm/tn/en/tn.hpp"

namespace zov::textnorm::tn::en {

namespace ordinal {

namespace {
constexpr std::pair<std::string_view, std::string_view> kOrdinalWords[] = {
    {"one", "first"},         {"two", "second"},          {"three", "third"},         {"four", "fourth"},
    {"five", "fifth"},        {"six", "sixth"},           {"seven", "seventh"},       {"eight", "eighth"},
    {"nine", "ninth"},        {"ten", "tenth"},           {"eleven", "eleventh"},     {"twelve", "twelfth"},
    {"thirteen", "thirteenth"}, {"fourteen", "fourteenth"}, {"fifteen", "fifteenth"}, {"sixteen", "sixteenth"},
    {"seventeen", "seventeenth"}, {"eighteen", "eighteenth"}, {"nineteen", "nineteenth"}, {"twenty", "twentieth"},
    {"thirty", "thirtieth"},  {"forty", "fortieth"},      {"fifty", "fiftieth"},      {"sixty", "sixtieth"},
    {"seventy", "seventieth"}, {"eighty", "eightieth"},   {"ninety", "ninetieth"},    {"hundred", "hundredth"},
    {"thousand", "thousandth"}, {"million", "millionth"}, {"billion", "billionth"},    {"trillion", "trillionth"}};

std::string_view suffixFor(std::int64_t v) {
    std::uint64_t a = v < 0 ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    if (a % 100 >= 11 && a % 100 <= 13) return "th";
    switch (a % 10) {
        case 1: return "st";
        case 2: return "nd";
        case 3: return "rd";
        default: return "th";
    }
}
}  // namespace

std::string cardinal_to_ordinal(std::string_view words) {
    auto w = splitWs(words);
    if (w.empty()) return std::string(words);
    for (const auto& [card, ord] : kOrdinalWords) {
        if (w.back() == card) {
            w.back() = std::string(ord);
            return join(w, " ");
        }
    }
    return std::string(words) + "th";
}

std::string number_to_ordinal_words(std::int64_t n) { return cardinal_to_ordinal(number_to_words(n)); }

Tag parse(std::string_view span) {
    std::string t = trim(span);
    if (t.size() < 2) return std::nullopt;
    std::string suffix = t.substr(t.size() - 2);
    if (suffix != "st" && suffix != "nd" && suffix != "rd" && suffix != "th") return std::nullopt;
    std::string digits = replaceAll(t.substr(0, t.size() - 2), ",", "");
    if (!allAsciiDigits(digits)) return std::nullopt;
    auto v = parseI64(digits, false, false);
    if (!v) return std::nullopt;
    if (suffix == suffixFor(*v)) return number_to_ordinal_words(*v);
    std::string number = *v <= 99 ? number_to_words(*v) : spell_digits(digits);
    return number + " " + suffix;
}

}  // namespace ordinal

namespace decimal {

Tag parse(std::string_view span) {
    std::string t = trim(span);
    if (t.empty()) return std::nullopt;
    std::string number = t;
    std::string scale;
    auto cut = [&](std::string_view word, std::size_t minLen) {
        if (t.size() < minLen || !endsWith(t, word)) return false;
        std::string rest = trimEnd(std::string_view(t).substr(0, t.size() - word.size()));
        if (rest.empty()) return false;
        number = rest;
        scale = std::string(word);
        return true;
    };
    bool scaled = cut("billion", 7) || cut("million", 7) || cut("trillion", 8) || cut("quadrillion", 11) ||
                  cut("quintillion", 11) || cut("thousand", 0);
    if (!scaled && t.size() >= 2) {
        char last = t.back();
        if ((last == 'K' || last == 'M' || last == 'B' || last == 'G' || last == 'T') && t[t.size() - 2] == ' ') {
            std::string rest = trimEnd(std::string_view(t).substr(0, t.size() - 1));
            if (!rest.empty()) {
                number = rest;
                scale = std::string(1, last);
                scaled = true;
            }
        }
    }
    std::string words;
    if (std::size_t dot = number.find('.'); dot != std::string::npos) {
        std::string_view intPart = std::string_view(number).substr(0, dot);
        std::string_view frac = std::string_view(number).substr(dot + 1);
        bool negative = false;
        if (dot > 0 && intPart[0] == '-') {
            negative = true;
            intPart.remove_prefix(1);
        }
        for (char c : intPart)
            if (!isAsciiDigit(c)) return std::nullopt;
        if (!allAsciiDigits(frac)) return std::nullopt;
        std::string sign = negative ? "minus " : "";
        if (intPart.empty()) {
            words = sign + "point " + spell_digits(frac);
        } else {
            auto v = parseI64(intPart, false, false);
            if (!v) return std::nullopt;
            words = sign + number_to_words(*v) + " point " + spell_digits(frac);
        }
    } else {
        if (!scaled) return std::nullopt;
        auto v = parseI64(number, false, true);
        if (!v) return std::nullopt;
        words = number_to_words(*v);
    }
    if (scaled) words += " " + scale;
    return words;
}

}  // namespace decimal

namespace fraction {

namespace {
std::optional<std::int64_t> signedInt(std::string_view s) { return parseI64(trim(s), true, true); }
}  // namespace

Tag parse_simple(std::string_view text, bool sayAHalf) {
    std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto num = signedInt(text.substr(0, slash));
    if (!num) return std::nullopt;
    std::string den = trim(text.substr(slash + 1));
    if (den.size() >= 3) {
        std::string suf = asciiLower(den.substr(den.size() - 2));
        std::string body = den.substr(0, den.size() - 2);
        if ((suf == "nd" || suf == "rd" || suf == "st" || suf == "th") && allAsciiDigits(body)) den = body;
    }
    auto d = signedInt(den);
    if (!d) return std::nullopt;
    std::string N = number_to_words(*num);
    if (*d == 1) return N + " over one";
    if (*num == 1 && *d == 2 && sayAHalf) return std::string("a half");
    if (*d == 2 || *d == 3 || *d == 4) {
        static const char* singular[] = {"half", "third", "quarter"};
        static const char* plural[] = {"halves", "thirds", "quarters"};
        return N + " " + (*num == 1 ? singular[*d - 2] : plural[*d - 2]);
    }
    return N + " " + ordinal::number_to_ordinal_words(*d) + (*num == 1 ? "" : "s");
}

Tag parse(std::string_view span) {
    std::string t = trim(span);
    if (!contains(t, "/")) return std::nullopt;
    t = replaceAll(replaceAll(t, " /", "/"), "/ ", "/");
    std::size_t sp = t.find(' ');
    if (sp == std::string::npos) return parse_simple(t, false);
    auto whole = signedInt(t.substr(0, sp));
    if (!whole) return std::nullopt;
    auto rest = parse_simple(trim(t.substr(sp + 1)), true);
    if (!rest) return std::nullopt;
    return number_to_words(*whole) + " and " + *rest;
}

}  // namespace fraction

}  // namespace zov::textnorm::tn::en
