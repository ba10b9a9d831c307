#include "speech/tts/luxtts/english_normalizer.hpp"

#include <array>
#include <charconv>
#include <utility>

#include "platform/text/text.hpp"

namespace zov::speech::LuxTtsEnglishNormalizer {

namespace {

const std::array<const char*, 20> kOnes = {"zero",    "one",     "two",       "three",    "four",
                                           "five",    "six",     "seven",     "eight",    "nine",
                                           "ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                           "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
const std::array<const char*, 10> kTens = {"", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty",
                                           "ninety"};

struct Patterns {
    std::vector<std::pair<text::Regex, std::string>> abbreviations;
    text::Regex commaNumber{"([0-9][0-9\\,]+[0-9])"};
    text::Regex pounds{"£([0-9\\,]*[0-9]+)"};
    text::Regex dollars{"\\$([0-9\\.\\,]*[0-9]+)"};
    text::Regex fraction{"([0-9]+)/([0-9]+)"};
    text::Regex decimal{"([0-9]+\\.[0-9]+)"};
    text::Regex percent{"([0-9\\.\\,]*[0-9]+%)"};
    text::Regex ordinal{"[0-9]+(st|nd|rd|th)"};
    text::Regex number{"[0-9]+"};

    Patterns() {
        static const std::pair<const char*, const char*> table[] = {
            {"mrs", "misess"},    {"mr", "mister"},     {"dr", "doctor"},      {"st", "saint"},
            {"co", "company"},    {"jr", "junior"},     {"maj", "major"},      {"gen", "general"},
            {"drs", "doctors"},   {"rev", "reverend"},  {"lt", "lieutenant"},  {"hon", "honorable"},
            {"sgt", "sergeant"},  {"capt", "captain"},  {"esq", "esquire"},    {"ltd", "limited"},
            {"col", "colonel"},   {"ft", "fort"},       {"etc", "et cetera"},  {"btw", "by the way"}};
        text::RegexOptions options;
        options.caseInsensitive = true;
        for (const auto& [word, replacement] : table)
            abbreviations.emplace_back(text::Regex(std::string("\\b") + word + "\\b", options), replacement);
    }
};

const Patterns& patterns() {
    static const Patterns p;
    return p;
}

// A whole decimal integer that fits 64 bits; nothing otherwise.
std::optional<std::int64_t> integerValue(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::string replaceAllPlain(std::string text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t at = 0;
    for (std::size_t hit; (hit = text.find(from, at)) != std::string::npos; at = hit + from.size())
        out.append(text, at, hit - at).append(to);
    out.append(text, at, std::string::npos);
    return out;
}

std::string without(std::string s, char c) {
    std::erase(s, c);
    return s;
}

// Words of a magnitude; the unsigned form keeps the most negative value defined.
std::string cardinalOf(std::uint64_t n) {
    if (n < 20) return kOnes[n];
    if (n < 100) return std::string(kTens[n / 10]) + (n % 10 ? std::string("-") + kOnes[n % 10] : "");
    if (n < 1000) return std::string(kOnes[n / 100]) + " hundred" + (n % 100 ? " " + cardinalOf(n % 100) : "");
    static const std::pair<std::uint64_t, const char*> scales[] = {
        {1'000'000'000'000ULL, "trillion"}, {1'000'000'000ULL, "billion"}, {1'000'000ULL, "million"}, {1'000ULL, "thousand"}};
    std::string out;
    for (const auto& [value, name] : scales)
        if (n >= value) {
            if (!out.empty()) out += ", ";
            out += cardinalOf(n / value) + " " + name;
            n %= value;
        }
    if (n > 0) out += (out.empty() ? "" : ", ") + cardinalOf(n);
    return out;
}

}  // namespace

std::string mapPunctuations(std::string_view text) {
    static const std::pair<const char*, const char*> pairs[] = {
        {"\uFF0C", ","}, {"\u3002", "."}, {"\uFF01", "!"}, {"\uFF1F", "?"}, {"\uFF1B", ";"},
        {"\uFF1A", ":"}, {"\u3001", ","}, {"\u2018", "'"}, {"\u201C", "\""}, {"\u201D", "\""},
        {"\u2019", "'"}, {"\u22EF", "\u2026"}, {"\u00B7\u00B7\u00B7", "\u2026"}, {"\u30FB\u30FB\u30FB", "\u2026"},
        {"...", "\u2026"}};
    std::string out(text);
    for (const auto& [from, to] : pairs) out = replaceAllPlain(std::move(out), from, to);
    return out;
}

std::string replace(const text::Regex& pattern, std::string_view text,
                    const std::function<std::string(const std::vector<std::string>&)>& transform) {
    const auto matches = pattern.findAll(text);
    if (matches.empty()) return std::string(text);
    std::string out;
    std::size_t at = 0;
    for (const auto& m : matches) {
        out.append(text.substr(at, m.range().begin - at));
        out += transform(m.groupTexts);
        at = m.range().end;
    }
    out.append(text.substr(at));
    return out;
}

std::string expandDollars(std::string_view amount) {
    std::vector<std::string_view> pieces;
    for (std::size_t at = 0;;) {
        const auto dot = amount.find('.', at);
        pieces.push_back(amount.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at));
        if (dot == std::string_view::npos) break;
        at = dot + 1;
    }
    if (pieces.size() > 2) return " " + std::string(amount) + " dollars ";
    const std::int64_t dollars = integerValue(pieces[0]).value_or(0);
    const std::int64_t cents = pieces.size() > 1 ? integerValue(pieces[1]).value_or(0) : 0;
    const std::string dollarWord = dollars == 1 ? "dollar" : "dollars";
    const std::string centWord = cents == 1 ? "cent" : "cents";
    if (dollars && cents)
        return " " + std::to_string(dollars) + " " + dollarWord + ", " + std::to_string(cents) + " " + centWord + " ";
    if (dollars) return " " + std::to_string(dollars) + " " + dollarWord + " ";
    if (cents) return " " + std::to_string(cents) + " " + centWord + " ";
    return " zero dollars ";
}

std::string expandFraction(std::int64_t numerator, std::int64_t denominator) {
    if (numerator == 1 && denominator == 2) return " one half ";
    if (numerator == 1 && denominator == 4) return " one quarter ";
    if (denominator == 2) return " " + cardinalWords(numerator) + " halves ";
    if (denominator == 4) return " " + cardinalWords(numerator) + " quarters ";
    return " " + cardinalWords(numerator) + " " + ordinalize(cardinalWords(denominator)) + " ";
}

std::string expandNumber(std::int64_t n) {
    if (n < 1001 || n > 2999) return " " + cardinalWords(n) + " ";
    if (n == 2000) return " two thousand ";
    if (n <= 2009 && n >= 2001) return " two thousand " + cardinalWords(n % 100) + " ";
    const std::int64_t h = n / 100, r = n % 100;
    if (r == 0) return " " + cardinalWords(h) + " hundred ";
    if (r < 10) return " " + cardinalWords(h) + " oh " + cardinalWords(r) + " ";
    return " " + cardinalWords(h) + " " + cardinalWords(r) + " ";
}

std::string cardinalWords(std::int64_t n) {
    if (n < 0) return "minus " + cardinalOf(std::uint64_t(0) - std::uint64_t(n));
    return cardinalOf(std::uint64_t(n));
}

std::string ordinalWords(std::string_view text) {
    const auto scalars = text::toUtf32(text);
    std::size_t run = 0;
    while (run < scalars.size() && text::isNumber(scalars[run])) ++run;
    const auto value = integerValue(text::fromUtf32(scalars.substr(0, run)));
    return value ? ordinalize(cardinalWords(*value)) : std::string(text);
}

std::string ordinalize(std::string_view cardinal) {
    const auto cut = cardinal.find_last_of(" -");
    const std::size_t start = cut == std::string_view::npos ? 0 : cut + 1;
    const std::string head(cardinal.substr(0, start));
    const std::string word(cardinal.substr(start));
    static const std::pair<const char*, const char*> irregular[] = {
        {"one", "first"}, {"two", "second"}, {"three", "third"}, {"five", "fifth"},
        {"eight", "eighth"}, {"nine", "ninth"}, {"twelve", "twelfth"}};
    for (const auto& [from, to] : irregular)
        if (word == from) return head + to;
    if (!word.empty() && word.back() == 'y') return head + word.substr(0, word.size() - 1) + "ieth";
    return head + word + "th";
}

std::string normalizeNumbers(std::string_view input) {
    const auto& p = patterns();
    using Groups = std::vector<std::string>;
    std::string t = replace(p.commaNumber, input, [](const Groups& g) { return without(g[1], ','); });
    t = replace(p.pounds, t, [](const Groups& g) { return g[1] + " pounds"; });
    t = replace(p.dollars, t, [](const Groups& g) { return expandDollars(g[1]); });
    t = replace(p.fraction, t, [](const Groups& g) {
        return expandFraction(integerValue(g[1]).value_or(0), integerValue(g[2]).value_or(1));
    });
    t = replace(p.decimal, t, [](const Groups& g) { return replaceAllPlain(g[1], ".", " point "); });
    t = replace(p.percent, t, [](const Groups& g) { return replaceAllPlain(g[1], "%", " percent"); });
    t = replace(p.ordinal, t, [](const Groups& g) { return " " + ordinalWords(g[0]) + " "; });
    t = replace(p.number, t, [](const Groups& g) { return expandNumber(integerValue(g[0]).value_or(0)); });
    return t;
}

std::string normalize(std::string_view text) {
    std::string t = mapPunctuations(text);
    for (const auto& [pattern, replacement] : patterns().abbreviations) t = pattern.replaceAll(t, replacement);
    return normalizeNumbers(t);
}

}  // namespace zov::speech::LuxTtsEnglishNormalizer
