#include "speech/tts/frontend/say_as_interpreter.hpp"

#include <array>
#include <limits>
#include <vector>

#include "platform/text/text.hpp"

namespace zov::speech {

namespace text_rules {

namespace {
bool isSpaceOrTab(char32_t c) { return c == U'\t' || text::category(c) == text::Category::SpaceSeparator; }
}  // namespace

std::string trimSpacesAndTabs(std::string_view input) {
    const std::u32string s = text::toUtf32(input);
    std::size_t b = 0, e = s.size();
    while (b < e && isSpaceOrTab(s[b])) ++b;
    while (e > b && isSpaceOrTab(s[e - 1])) --e;
    return text::fromUtf32(std::u32string_view(s).substr(b, e - b));
}

std::optional<std::int64_t> wholeNumber(std::string_view s) {
    std::size_t i = 0;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        i = 1;
    }
    if (i == s.size()) return std::nullopt;
    // Accumulate downwards so the most negative value fits.
    std::int64_t value = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        const int d = s[i] - '0';
        if (value < (std::numeric_limits<std::int64_t>::min() + d) / 10) return std::nullopt;
        value = value * 10 - d;
    }
    if (!negative) {
        if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
        value = -value;
    }
    return value;
}

bool isDigitFree(std::string_view s) { return !text::anyOf(s, text::hasNumericValue); }

}  // namespace text_rules

namespace SayAsInterpreter {

namespace {

using text_rules::trimSpacesAndTabs;
using text_rules::wholeNumber;

const std::array<const char*, 20> kOrdinalWords = {
    "",        "first",     "second",     "third",      "fourth",   "fifth",   "sixth",
    "seventh", "eighth",    "ninth",      "tenth",      "eleventh", "twelfth", "thirteenth",
    "fourteenth", "fifteenth", "sixteenth", "seventeenth", "eighteenth", "nineteenth"};
const std::array<const char*, 10> kDigitWords = {"zero", "one", "two",   "three", "four",
                                                 "five", "six", "seven", "eight", "nine"};
const std::array<const char*, 13> kMonthNames = {"",     "January", "February",  "March",   "April",
                                                 "May",  "June",    "July",      "August",  "September",
                                                 "October", "November", "December"};

const text::Regex& digitPattern() {
    static const text::Regex r("\\d+");
    return r;
}
const text::Regex& minutePattern() {
    static const text::Regex r("(\\d+)'");
    return r;
}
const text::Regex& secondPattern() {
    static const text::Regex r("(\\d+)\\\"");
    return r;
}

// A character is a number character when its first scalar has a numeric value.
bool isNumberCharacter(const std::string& character) {
    auto c = text::firstCodePoint(character);
    return c && text::hasNumericValue(*c);
}

std::string keepCharacters(std::string_view s, bool keepMinus) {
    std::string kept;
    for (const std::string& g : text::graphemes(s))
        if (isNumberCharacter(g) || (keepMinus && g == "-")) kept += g;
    return kept;
}

std::optional<std::string> cardinal(std::int64_t n) { return text::spellOut(n); }
std::string cardinalOrDigits(std::int64_t n) { return cardinal(n).value_or(std::to_string(n)); }

bool endsWith(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string addOrdinalSuffix(std::string words, std::int64_t n) {
    const std::int64_t lastTwo = n % 100 < 0 ? -(n % 100) : n % 100;
    if (lastTwo >= 11 && lastTwo <= 13) {
        static const std::pair<std::string_view, std::string_view> teens[] = {
            {"eleven", "eleventh"}, {"twelve", "twelfth"}, {"thirteen", "thirteenth"}};
        for (const auto& [from, to] : teens)
            if (endsWith(words, from)) return words.substr(0, words.size() - from.size()) + std::string(to);
    }
    static const std::pair<std::string_view, std::string_view> endings[] = {
        {"y", "ieth"}, {"one", "first"}, {"two", "second"}, {"three", "third"},
        {"five", "fifth"}, {"eight", "eighth"}, {"nine", "ninth"}};
    const std::int64_t last = n % 10 < 0 ? -(n % 10) : n % 10;
    const int slot = last == 0 ? 0 : last == 1 ? 1 : last == 2 ? 2 : last == 3 ? 3 : last == 5 ? 4 : last == 8 ? 5 : last == 9 ? 6 : -1;
    if (slot >= 0) {
        const auto& [from, to] = endings[slot];
        if (endsWith(words, from)) return words.substr(0, words.size() - from.size()) + std::string(to);
    }
    return words + "th";
}

std::string characters(const std::string& content) {
    std::string out;
    for (const std::string& g : text::graphemes(content)) {
        if (!out.empty()) out += ' ';
        out += g;
    }
    return out;
}

std::string cardinalOf(const std::string& content) {
    // A decimal fraction has no cardinal; dropping its point would read 3.5 as thirty-five.
    const auto chars = text::graphemes(content);
    for (std::size_t i = 1; i + 1 < chars.size(); ++i)
        if (chars[i] == "." && isNumberCharacter(chars[i - 1]) && isNumberCharacter(chars[i + 1])) return content;
    if (auto n = wholeNumber(keepCharacters(content, true)))
        if (auto words = cardinal(*n)) return *words;
    return content;
}

std::string ordinalOf(const std::string& content) {
    if (auto n = wholeNumber(keepCharacters(content, false))) return ordinalWord(*n);
    return content;
}

std::string yearWords(std::int64_t y) {
    const std::int64_t hi = y / 100, lo = y % 100;
    if (y < 1000 || y > 9999) return cardinalOrDigits(y);
    if (lo == 0) return y == 2000 ? "two thousand" : cardinalOrDigits(hi) + " hundred";
    if (y >= 2001 && y <= 2009) return "two thousand " + cardinalOrDigits(lo);
    if (lo >= 10) return cardinalOrDigits(hi) + " " + cardinalOrDigits(lo);
    return cardinalOrDigits(hi) + " oh " + cardinalOrDigits(lo);
}

std::string digitsOf(const std::string& content) {
    std::string out;
    for (const std::string& g : text::graphemes(content)) {
        if (g.size() != 1 || g[0] < '0' || g[0] > '9') continue;
        if (!out.empty()) out += ' ';
        out += kDigitWords[g[0] - '0'];
    }
    return out;
}

std::string monthName(std::int64_t m) { return m >= 1 && m <= 12 ? kMonthNames[m] : ""; }

std::string formatDate(const std::vector<std::int64_t>& c, const std::string& format) {
    struct Layout { const char* format; int needed; const char* parts; };  // parts: m month, d day, y year
    static const Layout layouts[] = {{"mdy", 3, "mdy"}, {"dmy", 3, "dmy"}, {"ymd", 3, "ymd"}, {"md", 2, "md"},
                                     {"dm", 2, "dm"},   {"y", 1, "y"},     {"m", 1, "m"},     {"d", 1, "d"}};
    const Layout* layout = &layouts[0];
    for (const Layout& l : layouts)
        if (format == l.format) layout = &l;
    if (static_cast<int>(c.size()) < layout->needed) return "";
    std::string out;
    for (int i = 0; i < layout->needed; ++i) {
        std::string part;
        switch (layout->parts[i]) {
            case 'm':
                part = monthName(c[i]);
                if (part.empty()) return "";
                break;
            case 'd': part = ordinalWord(c[i]); break;
            default: part = yearWords(c[i]); break;
        }
        if (!out.empty()) out += ' ';
        out += part;
    }
    return out;
}

std::string dateOf(const std::string& content, const std::optional<std::string>& format) {
    std::vector<std::int64_t> components;
    for (const auto& m : digitPattern().findAll(content))
        if (auto n = wholeNumber(m.text())) components.push_back(*n);
    if (components.empty()) return content;
    const std::string rendered = formatDate(components, format ? text::toLower(*format) : "mdy");
    return rendered.empty() ? content : rendered;
}

std::string clockTime(const std::string& content) {
    std::vector<std::int64_t> numbers;
    std::size_t start = 0;
    while (start <= content.size()) {
        std::size_t colon = content.find(':', start);
        if (colon == std::string::npos) colon = content.size();
        const std::string piece = trimSpacesAndTabs(std::string_view(content).substr(start, colon - start));
        if (auto n = wholeNumber(piece)) numbers.push_back(*n);
        start = colon + 1;
    }
    if (numbers.size() < 2) return content;
    const std::int64_t h = numbers[0], m = numbers[1];
    if (m == 0) return cardinalOrDigits(h) + " o'clock";
    if (m >= 1 && m <= 9) return cardinalOrDigits(h) + " oh " + cardinalOrDigits(m);
    return cardinalOrDigits(h) + " " + cardinalOrDigits(m);
}

std::int64_t firstNumber(const text::Regex& pattern, const std::string& content) {
    auto m = pattern.firstMatch(content);
    if (!m) return 0;
    return wholeNumber(m->group(1)).value_or(0);
}

std::string duration(const std::string& content) {
    const std::int64_t minutes = firstNumber(minutePattern(), content);
    const std::int64_t seconds = firstNumber(secondPattern(), content);
    std::string out;
    if (minutes >= 1) out = cardinalOrDigits(minutes) + (minutes == 1 ? " minute" : " minutes");
    if (seconds >= 1) {
        if (!out.empty()) out += ' ';
        out += cardinalOrDigits(seconds) + (seconds == 1 ? " second" : " seconds");
    }
    return out.empty() ? content : out;
}

std::string timeOf(const std::string& content) {
    if (content.find('\'') != std::string::npos || content.find('"') != std::string::npos) return duration(content);
    if (content.find(':') != std::string::npos) return clockTime(content);
    return content;
}

std::vector<std::string> splitDropEmpty(const std::string& s, char separator) {
    std::vector<std::string> pieces;
    std::string current;
    for (char c : s) {
        if (c == separator) {
            if (!current.empty()) pieces.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) pieces.push_back(std::move(current));
    return pieces;
}

std::optional<std::string> fractionWords(const std::string& s) {
    const auto pieces = splitDropEmpty(s, '/');
    if (pieces.size() != 2) return std::nullopt;
    auto n = wholeNumber(trimSpacesAndTabs(pieces[0]));
    auto d = wholeNumber(trimSpacesAndTabs(pieces[1]));
    if (!n || !d || *d <= 0) return std::nullopt;
    if (*d == 2) return *n == 1 ? std::string("one half") : cardinalOrDigits(*n) + " halves";
    if (*d == 4) return *n == 1 ? std::string("one quarter") : cardinalOrDigits(*n) + " quarters";
    return cardinalOrDigits(*n) + " " + ordinalWord(*d) + (*n == 1 ? "" : "s");
}

std::string fractionOf(const std::string& content) {
    std::string spaced = content;
    for (char& c : spaced)
        if (c == '+') c = ' ';
    const auto pieces = splitDropEmpty(spaced, ' ');
    if (pieces.size() == 2) {
        auto whole = wholeNumber(pieces[0]);
        auto words = fractionWords(pieces[1]);
        if (whole && words) return cardinalOrDigits(*whole) + " and " + *words;
    }
    if (auto words = fractionWords(content)) return *words;
    return content;
}

}  // namespace

std::string ordinalWord(std::int64_t n) {
    if (n >= 1 && n <= 19) return kOrdinalWords[n];
    if (auto words = cardinal(n)) return addOrdinalSuffix(*words, n);
    return std::to_string(n) + "th";
}

std::string interpret(std::string_view rawContent, std::string_view interpretAs, const std::optional<std::string>& format) {
    const std::string untouched = text::sanitizeUtf8(rawContent);
    const std::string kind = trimSpacesAndTabs(text::toLower(text::sanitizeUtf8(interpretAs)));
    const std::string content = trimSpacesAndTabs(untouched);
    if (kind == "characters" || kind == "spell-out") return characters(content);
    if (kind == "cardinal" || kind == "number") return cardinalOf(content);
    if (kind == "ordinal") return ordinalOf(content);
    if (kind == "year") {
        if (auto y = wholeNumber(keepCharacters(content, false))) return yearWords(*y);
        return untouched;
    }
    if (kind == "digits") return digitsOf(content);
    if (kind == "date") return dateOf(content, format);
    if (kind == "time") return timeOf(content);
    if (kind == "telephone") return digitsOf(keepCharacters(content, false));
    if (kind == "fraction") return fractionOf(content);
    return untouched;
}

}  // namespace SayAsInterpreter
}  // namespace zov::speech
