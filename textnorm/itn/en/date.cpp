#include "textnorm/itn/en/itn.hpp"

namespace zov::textnorm::itn::en::date {

namespace {

std::optional<std::int64_t> number64(std::string_view text) {
    auto v = cardinal::words_to_number(text);
    if (!v) return std::nullopt;
    return toI64(*v);
}

std::optional<std::int64_t> centuryOfYear(std::string_view w) {
    static const std::pair<std::string_view, std::int64_t> t[] = {
        {"eleven", 1100},    {"twelve", 1200},   {"thirteen", 1300}, {"fourteen", 1400}, {"fifteen", 1500},
        {"sixteen", 1600},   {"seventeen", 1700}, {"eighteen", 1800}, {"nineteen", 1900}, {"twenty", 2000}};
    for (auto& [k, v] : t)
        if (k == w) return v;
    return std::nullopt;
}

bool isTeenT(std::string_view w) {
    auto c = centuryOfYear(w);
    return c && w != "twenty";
}

std::optional<std::int64_t> decadeValue(std::string_view w) {
    static const std::pair<std::string_view, std::int64_t> t[] = {
        {"twenties", 20}, {"thirties", 30},  {"forties", 40},  {"fifties", 50},
        {"sixties", 60},  {"seventies", 70}, {"eighties", 80}, {"nineties", 90}};
    for (auto& [k, v] : t)
        if (k == w) return v;
    return std::nullopt;
}

std::optional<std::int64_t> centuryBeforeDecade(std::string_view w) {
    if (w == "twenty one") return 21;
    static const std::pair<std::string_view, std::int64_t> t[] = {
        {"ten", 10},      {"eleven", 11},  {"twelve", 12},    {"thirteen", 13}, {"fourteen", 14}, {"fifteen", 15},
        {"sixteen", 16},  {"seventeen", 17}, {"eighteen", 18}, {"nineteen", 19}, {"twenty", 20}};
    for (auto& [k, v] : t)
        if (k == w) return v;
    return std::nullopt;
}

std::string dropLeadingAnd(std::string s) {
    s = trim(s);
    while (startsWith(s, "and ")) s = trim(s.substr(4));
    return s;
}

// Digits of the ITN ordinal reading ("21st" gives "21").
std::optional<std::string> ordinalDay(std::string_view words) {
    auto o = ordinal::parse(words);
    if (!o) return std::nullopt;
    std::string digits;
    for (char c : *o)
        if (isAsciiDigit(c)) digits += c;
    if (digits.empty()) return std::nullopt;
    return digits;
}

}  // namespace

std::optional<std::string> find_month(std::string_view word) {
    static const std::string_view months[] = {"january", "february", "march",     "april",   "may",      "june",
                                              "july",    "august",   "september", "october", "november", "december"};
    for (auto m : months)
        if (m == word) return std::string(m);
    return std::nullopt;
}

std::optional<std::int64_t> parse_year_number(std::string_view text) {
    auto words = splitWs(text);
    if (words.empty()) return std::nullopt;
    if (startsWith(text, "two thousand") || startsWith(text, "one thousand")) {
        std::int64_t base = startsWith(text, "two thousand") ? 2000 : 1000;
        std::string rest = trim(text.substr(12));
        if (base == 2000) rest = dropLeadingAnd(rest);
        if (rest.empty()) return base;
        auto v = number64(rest);
        if (!v || *v > INT64_MAX - base) return std::nullopt;
        return base + *v;
    }
    if (words.size() >= 2) {
        if (auto c = centuryOfYear(words[0])) {
            std::string r = join(words, " ", 1);
            if (startsWith(r, "oh ") || startsWith(r, "o ")) {
                auto v = number64(r.substr(r.find(' ') + 1));
                if (!v || *v > INT64_MAX - *c) return std::nullopt;
                return *c + *v;
            }
            if (auto v = number64(r); v && *v < 100) return *c + *v;
        }
    }
    auto v = number64(text);
    if (v && *v >= 100 && *v <= 9999) return v;
    return std::nullopt;
}

Tag parse(std::string_view span) {
    std::string t = trim(span);
    std::string l = lower(t);
    auto lw = splitWs(l);
    auto tw = splitWs(t);
    // The month as the span wrote it: the first word of t that lowers to it.
    auto monthAsWritten = [&](std::string_view month) {
        for (const auto& w : tw)
            if (lower(w) == month) return w;
        return std::string(month);
    };

    // 1. Quarter.
    static const std::pair<std::string_view, std::string_view> quarters[] = {{"first quarter of ", "Q1"},
                                                                             {"second quarter of ", "Q2"},
                                                                             {"third quarter of ", "Q3"},
                                                                             {"fourth quarter of ", "Q4"}};
    if (l.size() > 16) {
        for (auto& [prefix, label] : quarters) {
            if (!startsWith(l, prefix)) continue;
            if (auto y = parse_year_number(std::string_view(l).substr(prefix.size())))
                return std::string(label) + " " + std::to_string(*y);
            break;
        }
    }
    // 2. Era.
    for (std::string_view ending : {" b c", " a d", " bc", " ad"}) {
        if (!endsWith(l, ending)) continue;
        std::string label = ending.find('b') != std::string_view::npos ? "BC" : "AD";
        std::string before = l.substr(0, l.size() - ending.size());
        auto words = splitWs(before);
        std::optional<std::int64_t> number;
        if (words.size() >= 2) {
            auto a = number64(words[0]);
            auto b = number64(join(words, " ", 1));
            if (a && b && *a >= 1 && *a <= 99 && *b <= 99) number = *a * 100 + *b;
        }
        if (!number) number = number64(before);
        if (number) return std::to_string(*number) + label;
        break;
    }
    // 3. Decade.
    if (!lw.empty()) {
        if (auto d = decadeValue(lw.back())) {
            std::string before = join(lw, " ", 0, lw.size() - 1);
            if (before.empty()) return std::to_string(*d) + "s";
            if (auto c = centuryBeforeDecade(before)) return std::to_string(*c) + std::to_string(*d) + "s";
        }
    }
    // 4. Day of month: "the <ordinal> of <month> [year]".
    if (startsWith(l, "the ")) {
        std::string rest = l.substr(4);
        std::size_t p = rest.find(" of ");
        if (p != std::string::npos) {
            auto day = ordinalDay(rest.substr(0, p));
            auto monthWords = splitWs(rest.substr(p + 4));
            if (day && !monthWords.empty()) {
                if (auto m = find_month(monthWords[0])) {
                    std::string month = monthAsWritten(*m);
                    if (monthWords.size() == 1) return *day + " " + month;
                    if (auto y = parse_year_number(join(monthWords, " ", 1)))
                        return *day + " " + month + " " + std::to_string(*y);
                }
            }
        }
    }
    // 5. Month and year.
    if (lw.size() >= 2 && find_month(lw[0])) {
        if (auto y = parse_year_number(join(lw, " ", 1))) return tw[0] + " " + std::to_string(*y);
    }
    // 6. Month, day and year.
    if (lw.size() >= 2 && find_month(lw[0])) {
        const std::string& month = tw[0];
        for (std::size_t i = 2; i <= 4 && i <= lw.size(); ++i) {
            auto day = ordinalDay(join(lw, " ", 1, i));
            if (!day) continue;
            if (i == lw.size()) return month + " " + *day;
            if (auto y = parse_year_number(join(lw, " ", i))) return month + " " + *day + " " + std::to_string(*y);
        }
        if (auto day = number64(lw[1]); day && *day >= 1 && *day <= 31) {
            if (lw.size() == 2) return month + " " + std::to_string(*day);
            if (auto y = parse_year_number(join(lw, " ", 2)))
                return month + " " + std::to_string(*day) + " " + std::to_string(*y);
        }
    }
    // 7. Bare year.
    auto teenOrTens = [](std::string_view w) {
        auto o = cardinal::ones_value(w);
        return (o && *o >= 10 && *o <= 19) || cardinal::tens_value(w).has_value();
    };
    auto teen = [](std::string_view w) {
        auto o = cardinal::ones_value(w);
        return o && *o >= 10 && *o <= 19;
    };
    bool bare = (l.size() > 11 && (startsWith(l, "two thousand") || startsWith(l, "one thousand"))) ||
                (lw.size() == 2 && isTeenT(lw[0]) && teenOrTens(lw[1])) ||
                (lw.size() == 2 && lw[0] == "twenty" && teen(lw[1])) ||
                (lw.size() >= 3 && (isTeenT(lw[0]) || lw[0] == "twenty"));
    if (bare) {
        if (auto y = parse_year_number(l)) return std::to_string(*y);
    }
    return std::nullopt;
}

}  // namespace zov::textnorm::itn::en::date
