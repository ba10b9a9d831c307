#include "textnorm/tn/en/tn.hpp"

#include <algorithm>

namespace zov::textnorm::tn::en {

namespace date {

namespace {

const std::string_view kMonths[] = {"january", "february", "march",     "april",   "may",      "june",
                                    "july",    "august",   "september", "october", "november", "december"};

const std::string_view kDayOrdinals[] = {
    "first",         "second",        "third",        "fourth",        "fifth",         "sixth",
    "seventh",       "eighth",        "ninth",        "tenth",         "eleventh",      "twelfth",
    "thirteenth",    "fourteenth",    "fifteenth",    "sixteenth",     "seventeenth",   "eighteenth",
    "nineteenth",    "twentieth",     "twenty first", "twenty second", "twenty third",  "twenty fourth",
    "twenty fifth",  "twenty sixth",  "twenty seventh", "twenty eighth", "twenty ninth", "thirtieth",
    "thirty first"};

std::optional<std::string> pluralizeDecadeWord(std::string_view w) {
    static const std::pair<std::string_view, std::string_view> t[] = {
        {"ten", "tens"},       {"twenty", "twenties"}, {"thirty", "thirties"}, {"forty", "forties"},
        {"fifty", "fifties"},  {"sixty", "sixties"},   {"seventy", "seventies"}, {"eighty", "eighties"},
        {"ninety", "nineties"}, {"hundred", "hundreds"}, {"thousand", "thousands"}};
    for (auto& [k, v] : t)
        if (k == w) return std::string(v);
    return std::nullopt;
}

// Last two digits of a year: "oh five" or their words.
std::string lastTwo(std::uint32_t d) {
    if (d < 10) return "oh " + number_to_words(d);
    return number_to_words(d);
}

std::optional<std::uint32_t> unsignedNumber(std::string_view s) { return parseU32Digits(trim(s)); }

std::optional<std::string> numericDate(const std::string& t) {
    auto count = [&](char c) { return std::count(t.begin(), t.end(), c); };
    char sep = count('/') == 2 ? '/' : count('-') == 2 ? '-' : count('.') == 2 ? '.' : 0;
    if (!sep) return std::nullopt;
    auto f = splitOn(t, std::string(1, sep));
    if (f.size() != 3) return std::nullopt;
    std::string A = trim(f[0]), B = trim(f[1]), C = trim(f[2]);
    if (auto month = parse_month(A)) {
        auto day = parse_day(B);
        auto year = parse_year_field(C);
        if (!day || !year) return std::nullopt;
        return *month + " " + ordinal_word(*day) + " " + *year;
    }
    if (A.size() == 4) {
        if (!allAsciiDigits(A)) return std::nullopt;
        auto m = unsignedNumber(B);
        auto day = parse_day(C);
        if (!m || *m < 1 || *m > 12 || !day) return std::nullopt;
        return *month_num_name(*m) + " " + ordinal_word(*day) + " " +
               verbalize_year(static_cast<std::uint32_t>(std::stoul(A)));
    }
    auto year = parse_year_field(C);
    auto a = unsignedNumber(A), b = unsignedNumber(B);
    if (!year || !a || !b) return std::nullopt;
    if (*a >= 13 && *b >= 1) {
        if (*a > 31 || *b > 12) return std::nullopt;
        return "the " + ordinal_word(*a) + " of " + *month_num_name(*b) + " " + *year;
    }
    if (*a >= 1 && *a <= 12 && *b >= 1 && *b <= 31)
        return *month_num_name(*a) + " " + ordinal_word(*b) + " " + *year;
    return std::nullopt;
}

}  // namespace

std::string verbalize_year(std::uint32_t y) {
    if (y == 0) return "zero";
    if (y < 100) return number_to_words(y);
    if (y < 1000) {
        std::uint32_t c = y / 100, d = y % 100;
        if (d == 0) return number_to_words(c) + " hundred";
        return number_to_words(c) + " " + lastTwo(d);
    }
    if (y % 100 != 0) {
        if (y >= 2001 && y <= 2009) return "two thousand " + number_to_words(y % 100);
        return number_to_words(y / 100) + " " + lastTwo(y % 100);
    }
    if (y % 1000 != 0) return number_to_words(y / 100) + " hundred";
    return number_to_words(y / 1000) + " thousand";
}

std::optional<std::string> parse_month(std::string_view text) {
    std::string t = trim(text);
    while (!t.empty() && t.back() == '.') t.pop_back();
    t = asciiLower(t);
    for (auto m : kMonths)
        if (t == m) return std::string(m);
    static const std::string_view abbrev[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                              "jul", "aug", "sep", "oct", "nov", "dec"};
    for (std::size_t i = 0; i < 12; ++i)
        if (t == abbrev[i]) return std::string(kMonths[i]);
    if (t == "sept") return std::string("september");
    return std::nullopt;
}

std::optional<std::uint32_t> parse_day(std::string_view text) {
    std::string t = trim(text);
    for (std::string_view suf : {"st", "nd", "rd", "th"})
        while (endsWith(t, suf)) t.resize(t.size() - 2);
    std::uint32_t v = parseU32Digits(t).value_or(0);
    if (v < 1 || v > 31) return std::nullopt;
    return v;
}

std::string ordinal_word(std::uint32_t n) {
    if (n >= 1 && n <= 31) return std::string(kDayOrdinals[n - 1]);
    return number_to_words(n) + "th";
}

std::optional<std::string> month_num_name(std::uint32_t m) {
    if (m < 1 || m > 12) return std::nullopt;
    return std::string(kMonths[m - 1]);
}

std::optional<std::string> parse_year_field(std::string_view text) {
    if (!allAsciiDigits(text)) return std::nullopt;
    if (text.size() == 2) {
        if (text[0] == '0') return spell_digits(text);
        return number_to_words(std::stoi(std::string(text)));
    }
    if (text.size() == 4) return verbalize_year(static_cast<std::uint32_t>(std::stoul(std::string(text))));
    return std::nullopt;
}

std::string with_year(std::string_view dateWords, const std::optional<std::string>& year, bool comma) {
    if (!year) return std::string(dateWords);
    return std::string(dateWords) + (comma ? ", " : " ") + *year;
}

std::optional<std::string> parse_word_date(std::string_view text) {
    // Two or three pieces between white space, commas and hyphens, or none.
    if (wordCount(text, ",-") > 3) return std::nullopt;
    std::string s = replaceAll(replaceAll(std::string(text), ",", " "), "-", " ");
    auto pieces = splitWs(s);
    if (pieces.size() != 2 && pieces.size() != 3) return std::nullopt;
    std::optional<std::string> year;
    if (pieces.size() == 3) {
        std::string y = trim(pieces[2]);
        while (!y.empty() && y.back() == '.') y.pop_back();
        if (y.size() != 4 || !allAsciiDigits(y)) return std::nullopt;
        year = verbalize_year(static_cast<std::uint32_t>(std::stoul(y)));
    }
    bool comma = contains(text, ",");
    std::string words;
    if (auto month = parse_month(pieces[0])) {
        auto day = parse_day(pieces[1]);
        if (!day) return std::nullopt;
        words = *month + " " + ordinal_word(*day);
    } else {
        auto day = parse_day(pieces[0]);
        auto m = parse_month(pieces[1]);
        if (!day || !m) return std::nullopt;
        words = "the " + ordinal_word(*day) + " of " + *m;
    }
    return with_year(words, year, comma);
}

Tag parse(std::string_view span) {
    std::string t = trim(span);
    if (t.empty()) return std::nullopt;
    // No form below has more than five pieces between white space, commas
    // and hyphens ("the 5 May 2020" has four, "5 / 6 / 2020" five).
    if (wordCount(t, ",-") > 5) return std::nullopt;
    // Decades.
    {
        std::string d = t;
        if (d.size() >= 2 && endsWith(d, " s")) d = trimEnd(d.substr(0, d.size() - 2)) + "s";
        if (d.size() > 1 && d.back() == 's') {
            std::string digits = d.substr(0, d.size() - 1);
            if (!digits.empty() && digits[0] == '\'') digits = digits.substr(1);
            if (allAsciiDigits(digits)) {
                if (digits.size() == 4) {
                    std::uint32_t v = static_cast<std::uint32_t>(std::stoul(digits));
                    if (v >= 1000 && v % 10 == 0) {
                        auto words = splitWs(verbalize_year(v));
                        if (auto pl = pluralizeDecadeWord(words.back())) {
                            words.back() = *pl;
                            return join(words, " ");
                        }
                    }
                } else if (digits.size() == 2) {
                    std::uint32_t v = static_cast<std::uint32_t>(std::stoul(digits));
                    if (v % 10 == 0) {
                        if (auto pl = pluralizeDecadeWord(number_to_words(v))) return *pl;
                    }
                }
            }
        }
    }
    if (t.size() > 3 && startsWith(t, "the ")) {
        if (auto r = parse_word_date(t.substr(4)); r && startsWith(*r, "the ")) return r;
    }
    if (auto r = parse_word_date(t)) return r;
    if (auto r = numericDate(t)) return r;
    // Quarter.
    if (std::size_t q = t.find_first_of("Qq"); q != std::string::npos) {
        auto n = parseU32Digits(trim(std::string_view(t).substr(0, q)));
        std::string digits = trim(std::string_view(t).substr(q + 1));
        if (n && *n >= 1 && *n <= 4 && (digits.size() == 2 || digits.size() == 4) && allAsciiDigits(digits))
            return "the " + ordinal_word(*n) + " quarter of " +
                   verbalize_year(static_cast<std::uint32_t>(std::stoul(digits)));
    }
    // Era.
    if (std::size_t sp = t.rfind(' '); sp != std::string::npos) {
        std::string era = replaceAll(asciiUpper(t.substr(sp + 1)), ".", "");
        std::string number = trim(std::string_view(t).substr(0, sp));
        if ((era == "AD" || era == "BC")) {
            if (auto v = parseU32Digits(number)) return verbalize_year(*v) + " " + era;
        }
    }
    // Plain year.
    if (t.size() == 4 && allAsciiDigits(t)) {
        std::uint32_t v = static_cast<std::uint32_t>(std::stoul(t));
        if (v >= 1000 && v <= 2099 && v % 100 != 0) return verbalize_year(v);
    }
    return std::nullopt;
}

}  // namespace date

namespace time {

std::optional<std::uint32_t> parse_u32(std::string_view text) { return parseU32Digits(trim(text)); }

std::string spell_hour_minute(std::uint32_t h, std::uint32_t m, bool oclock) {
    std::string H = number_to_words(h);
    if (m >= 10 && m <= 59) return H + " " + number_to_words(m);
    if (m >= 1 && m <= 9) return H + " oh " + number_to_words(m);
    return oclock ? H + " o'clock" : H;
}

Tag parse(std::string_view span) {
    std::string t = asciiLower(trim(span));
    std::string zone;
    static const std::pair<std::string_view, std::string_view> dotted[] = {
        {"e.s.t", "EST"}, {"p.s.t", "PST"}, {"c.s.t", "CST"}, {"m.s.t", "MST"}, {"g.m.t", "GMT"}, {"u.t.c", "UTC"}};
    static const std::pair<std::string_view, std::string_view> plain[] = {
        {"est", "EST"}, {"pst", "PST"}, {"cst", "CST"}, {"mst", "MST"}, {"gmt", "GMT"}, {"utc", "UTC"}};
    bool zoneFound = false;
    if (t.size() > 4) {
        for (auto& [k, v] : dotted) {
            if (endsWith(t, k)) {
                zone = v;
                t = trimEnd(t.substr(0, t.size() - k.size()));
                zoneFound = true;
                break;
            }
        }
    }
    if (!zoneFound && t.size() >= 3) {
        for (auto& [k, v] : plain) {
            if (endsWith(t, k)) {
                zone = v;
                t = trimEnd(t.substr(0, t.size() - k.size()));
                break;
            }
        }
    }
    std::string meridiem;
    struct M {
        std::string_view suffix;
        std::string_view word;
        std::size_t minLen;
    };
    static const M ms[] = {{"a.m.", "AM", 4}, {"p.m.", "PM", 4}, {"a.m", "AM", 3},
                           {"p.m", "PM", 3},  {"am", "AM", 2},   {"pm", "PM", 2}};
    for (const auto& m : ms) {
        if (t.size() >= m.minLen && endsWith(t, m.suffix)) {
            meridiem = m.word;
            t = trim(t.substr(0, t.size() - m.suffix.size()));
            break;
        }
    }
    std::string words;
    if (contains(t, ":")) {
        auto fields = splitOn(t, ":");
        std::vector<std::uint32_t> v;
        for (const auto& f : fields) {
            auto x = parse_u32(f);
            if (!x) return std::nullopt;
            v.push_back(*x);
        }
        if (v.size() == 2) {
            if (v[0] > 23 || v[1] > 59) return std::nullopt;
            words = spell_hour_minute(v[0], v[1], meridiem.empty());
        } else if (v.size() == 3) {
            if (v[0] > 23 || v[1] > 59 || v[2] > 59) return std::nullopt;
            auto unit = [](std::uint32_t x, const char* one, const char* many) { return x == 1 ? one : many; };
            words = number_to_words(v[0]) + " " + unit(v[0], "hour", "hours") + " " + number_to_words(v[1]) + " " +
                    unit(v[1], "minute", "minutes") + " and " + number_to_words(v[2]) + " " +
                    unit(v[2], "second", "seconds");
        } else {
            return std::nullopt;
        }
    } else {
        if (meridiem.empty()) return std::nullopt;
        if (std::size_t dot = t.find('.'); dot != std::string::npos) {
            auto h = parse_u32(t.substr(0, dot)), m = parse_u32(t.substr(dot + 1));
            if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
            words = spell_hour_minute(*h, *m, false);
        } else {
            auto h = parse_u32(t);
            if (!h || *h > 23) return std::nullopt;
            words = number_to_words(*h);
        }
    }
    if (!meridiem.empty()) words += " " + meridiem;
    if (!zone.empty()) words += " " + zone;
    return words;
}

}  // namespace time

}  // namespace zov::textnorm::tn::en
