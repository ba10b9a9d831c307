// Number and money rewrites of the Tivra word pass. Digits stay digits: the
// rewrites only add scale words, "point", "minus", "to", currency names and
// digit-by-digit readings.
#include "platform/text/text.hpp"
#include "speech/tts/frontend/tivra_scalar.hpp"
#include "speech/tts/frontend/tivra_text_rewriter.hpp"

#include <array>
#include <cstdint>

namespace zov::speech::TivraTextRewriter {

using TivraScalar::isAsciiDigit;
using TivraScalar::utf8;

namespace {

constexpr std::array<std::string_view, 10> digitNames = {"zero", "one", "two",   "three", "four",
                                                         "five", "six", "seven", "eight", "nine"};

struct ScaleSuffix {
    std::u32string_view suffix;
    std::string_view word;
};
// Longer suffixes first, so "5bn" is billions and not "5b" + "n".
constexpr std::array<ScaleSuffix, 14> scaleSuffixes = {{{U"thousand", "thousand"},
                                                        {U"million", "million"},
                                                        {U"billion", "billion"},
                                                        {U"trillion", "trillion"},
                                                        {U"bn", "billion"},
                                                        {U"BN", "billion"},
                                                        {U"mn", "million"},
                                                        {U"tn", "trillion"},
                                                        {U"k", "thousand"},
                                                        {U"K", "thousand"},
                                                        {U"m", "million"},
                                                        {U"M", "million"},
                                                        {U"b", "billion"},
                                                        {U"B", "billion"}}};

constexpr std::array<std::string_view, 4> scaleWords = {"thousand", "million", "billion", "trillion"};

bool allDigits(std::u32string_view s) {
    for (char32_t c : s)
        if (!isAsciiDigit(c)) return false;
    return true;
}

bool startsWith(std::u32string_view s, std::u32string_view p) { return s.substr(0, p.size()) == p; }

std::optional<Currency> currencyOf(char32_t c) {
    switch (c) {
        case U'$': return Currency::dollar;
        case 0x20AC: return Currency::euro;
        case 0x00A3: return Currency::pound;
        case 0x00A5: return Currency::yen;
        case 0x00A2: return Currency::cent;
        default: return std::nullopt;
    }
}

// Unsigned value of at most nine digits (callers check the length).
std::uint32_t smallValue(std::u32string_view digits) {
    std::uint32_t v = 0;
    for (char32_t c : digits) v = v * 10 + (c - U'0');
    return v;
}

bool isYear(std::u32string_view s) {
    return s.size() == 4 && allDigits(s) && (s[0] == U'1' || startsWith(s, U"20"));
}

bool isGroupScalar(char32_t c) { return isAsciiDigit(c) || TivraScalar::isAsciiUpper(c); }

}  // namespace

std::string_view singular(Currency c) {
    switch (c) {
        case Currency::dollar: return "dollar";
        case Currency::euro: return "euro";
        case Currency::pound: return "pound";
        case Currency::yen: return "yen";
        case Currency::cent: return "cent";
    }
    return "";
}

std::string_view plural(Currency c) {
    switch (c) {
        case Currency::dollar: return "dollars";
        case Currency::euro: return "euros";
        case Currency::pound: return "pounds";
        case Currency::yen: return "yen";
        case Currency::cent: return "cents";
    }
    return "";
}

bool isPunctuation(char32_t c) {
    return c == U'!' || c == U'?' || c == U'.' || c == U':' || c == U',' || c == U';' || c == 0x2026;
}

BodyAndSuffix splitSuffix(std::u32string_view word) {
    std::size_t end = word.size();
    while (end > 0 && isPunctuation(word[end - 1])) --end;
    return {word.substr(0, end), word.substr(end)};
}

std::optional<std::u32string> suffix(std::u32string_view s) {
    for (char32_t c : s)
        if (!isPunctuation(c)) return std::nullopt;
    return std::u32string(s);
}

std::string spell(std::u32string_view s) {
    std::string out;
    for (char32_t c : s) {
        if (c == U'-') continue;
        if (!out.empty()) out += ' ';
        if (isAsciiDigit(c))
            out += digitNames[c - U'0'];
        else
            out += zov::text::fromCodePoint(c);
    }
    return out;
}

std::optional<std::pair<std::string, std::u32string>> numberWords(std::u32string_view s) {
    if (s.empty()) return std::nullopt;
    bool negative = false;
    if (s.size() >= 2 && s[0] == U'0') {
        if (isAsciiDigit(s[1])) return std::nullopt;  // leading zeros are read by numbers()
    } else if (s[0] == U'-') {
        negative = true;
        s.remove_prefix(1);
        if (s.empty()) return std::nullopt;
    }
    std::size_t intEnd = 0;
    while (intEnd < s.size() && (isAsciiDigit(s[intEnd]) || s[intEnd] == U',')) ++intEnd;
    while (intEnd > 0 && s[intEnd - 1] == U',') --intEnd;  // trailing commas belong to the rest
    if (intEnd == 0) return std::nullopt;
    std::u32string_view integer = s.substr(0, intEnd);

    std::u32string_view fraction;
    std::size_t restStart = intEnd;
    if (intEnd + 1 < s.size() && s[intEnd] == U'.' && isAsciiDigit(s[intEnd + 1])) {
        std::size_t f = intEnd + 1;
        while (f < s.size() && isAsciiDigit(s[f])) ++f;
        fraction = s.substr(intEnd + 1, f - intEnd - 1);
        restStart = f;
    }
    auto rest = suffix(s.substr(restStart));
    if (!rest) return std::nullopt;

    constexpr std::int64_t limit = 1'000'000'000'000;
    std::int64_t value = 0;
    for (char32_t c : integer) {
        if (c == U',') continue;
        value = value * 10 + (c - U'0');
        if (value >= limit) return std::nullopt;  // also keeps the product inside 64 bits
    }

    std::string words;
    if (value < 1000 || (value >= 1900 && value <= 2099)) {
        words = std::to_string(value);
    } else {
        static constexpr std::pair<std::int64_t, std::string_view> groups[] = {
            {1'000'000'000, "billion"}, {1'000'000, "million"}, {1'000, "thousand"}};
        for (const auto& [divisor, name] : groups) {
            std::int64_t g = (value / divisor) % 1000;
            if (g == 0) continue;
            if (!words.empty()) words += ' ';
            words += std::to_string(g);
            words += ' ';
            words += name;
        }
        if (value % 1000 != 0) {
            if (!words.empty()) words += ' ';
            words += std::to_string(value % 1000);
        }
    }
    if (!fraction.empty()) words += " point " + utf8(fraction);
    if (negative) words = "minus " + words;
    return std::make_pair(std::move(words), std::move(*rest));
}

std::optional<std::string> range(std::u32string_view word) {
    auto hyphen = word.find(U'-');
    if (hyphen == std::u32string_view::npos) return std::nullopt;
    std::u32string_view left = word.substr(0, hyphen), right = word.substr(hyphen + 1);
    auto joined = [&] { return utf8(left) + " to " + utf8(right); };
    auto shortNumber = [](std::u32string_view s) {
        return (s.size() == 2 || s.size() == 3) && allDigits(s) && s[0] != U'0';
    };
    if (shortNumber(left) && shortNumber(right)) {
        if (smallValue(left) < smallValue(right)) return joined();
        return std::nullopt;
    }
    if (left.size() == 4) {
        if (right.size() == 2 && allDigits(right) && isYear(left) && left.substr(2) < right) return joined();
        if (right.size() == 4 && isYear(left) && isYear(right) && left < right) return joined();
    }
    return std::nullopt;
}

std::optional<std::string> numbers(std::u32string_view word) {
    auto [body, suf] = splitSuffix(word);
    if (body.size() >= 2 && body[0] == U'0' && allDigits(body)) return spell(body) + utf8(suf);
    if (auto r = range(body)) return *r + utf8(suf);
    if (auto n = numberWords(word)) return n->first + utf8(n->second);
    auto hyphen = word.find(U'-');
    if (hyphen != std::u32string_view::npos) {
        bool beforeLetter = false;
        for (std::size_t i = hyphen; i + 1 < word.size() && !beforeLetter; ++i)
            beforeLetter = word[i] == U'-' && TivraScalar::isAlphabetic(word[i + 1]);
        if (beforeLetter) {
            auto n = numberWords(word.substr(0, hyphen));
            if (n && n->second.empty()) return n->first + utf8(word.substr(hyphen));
        }
    }
    return std::nullopt;
}

std::optional<std::pair<Currency, std::u32string_view>> splitSymbol(std::u32string_view s) {
    if (s.empty()) return std::nullopt;
    if (auto c = currencyOf(s.front())) return std::make_pair(*c, s.substr(1));
    if (auto c = currencyOf(s.back())) return std::make_pair(*c, s.substr(0, s.size() - 1));
    return std::nullopt;
}

std::optional<std::pair<std::u32string_view, std::string>> splitScale(std::u32string_view s) {
    for (const auto& [suf, word] : scaleSuffixes) {
        if (s.size() <= suf.size() || s.substr(s.size() - suf.size()) != suf) continue;
        std::u32string_view number = s.substr(0, s.size() - suf.size());
        if (isAsciiDigit(number.back())) return std::make_pair(number, std::string(word));
    }
    return std::nullopt;
}

std::optional<std::string> withScale(std::u32string_view number, std::string_view scale, Currency currency) {
    auto n = numberWords(number);
    if (!n || !n->second.empty()) return std::nullopt;
    return n->first + " " + std::string(scale) + " " + std::string(plural(currency));
}

std::optional<std::string> withCents(std::u32string_view number, Currency currency) {
    auto dot = number.rfind(U'.');
    if (dot == std::u32string_view::npos) return std::nullopt;
    std::u32string_view integer = number.substr(0, dot), cents = number.substr(dot + 1);
    if (integer.empty()) return std::nullopt;
    if (!allDigits(integer)) {
        auto groups = TivraScalar::split(integer, U',');
        for (std::size_t i = 0; i < groups.size(); ++i) {
            const auto& g = groups[i];
            bool ok = allDigits(g) && (i == 0 ? (!g.empty() && g.size() <= 3) : g.size() == 3);
            if (!ok) return std::nullopt;
        }
    }
    if (cents.size() != 2 || !allDigits(cents)) return std::nullopt;
    auto n = numberWords(integer);
    if (!n) return std::nullopt;
    const std::string& words = n->first;
    std::string text = words + " " + std::string(words == "1" ? singular(currency) : plural(currency));
    if (cents == U"00") return text;
    if (cents[0] == U'0') cents.remove_prefix(1);
    std::string c = utf8(cents);
    text = words == "0" ? c : text + " and " + c;
    text += c == "1" ? " cent" : " cents";
    return text;
}

std::optional<std::string> currency(std::u32string_view word) {
    auto [body, suf] = splitSuffix(word);
    if (body.size() >= 2 && body[0] == U'-' && currencyOf(body[1])) {
        std::u32string swapped(word);
        std::swap(swapped[0], swapped[1]);
        return currency(swapped);
    }
    auto symbol = splitSymbol(body);
    if (!symbol) return std::nullopt;
    auto [kind, number] = *symbol;
    if (auto s = splitScale(number)) {
        auto text = withScale(s->first, s->second, kind);
        if (!text) return std::nullopt;
        return *text + utf8(suf);
    }
    if (kind != Currency::cent) {
        if (auto text = withCents(number, kind)) return *text + utf8(suf);
    }
    auto n = numberWords(number);
    if (!n) return std::nullopt;
    std::string_view unit = number == U"1" ? singular(kind) : plural(kind);
    return n->first + " " + std::string(unit) + utf8(suf);
}

std::optional<std::pair<std::string, std::size_t>> scaled(TivraWords words) {
    if (words.size() < 2) return std::nullopt;
    auto symbol = splitSymbol(words[0]);
    if (!symbol) return std::nullopt;
    auto [body, suf] = splitSuffix(words[1]);
    auto scale = TivraScalar::ascii(body);
    if (!scale) return std::nullopt;
    bool known = false;
    for (auto w : scaleWords) known = known || *scale == w;
    if (!known) return std::nullopt;
    auto text = withScale(symbol->second, *scale, symbol->first);
    if (!text) return std::nullopt;
    return std::make_pair(*text + utf8(suf), std::size_t{2});
}

std::optional<std::pair<std::string, std::size_t>> digitRun(TivraWords words) {
    if (words.empty()) return std::nullopt;
    const bool plus = !words[0].empty() && words[0][0] == U'+';
    std::vector<std::u32string_view> groups;
    std::u32string_view kept;
    for (std::size_t k = 0; k < words.size(); ++k) {
        auto [body, suf] = splitSuffix(words[k]);
        if (k == 0 && plus && !body.empty()) body.remove_prefix(1);
        bool group = !body.empty() && body.size() <= 8;
        bool digit = false;
        for (char32_t c : body) {
            group = group && isGroupScalar(c);
            digit = digit || isAsciiDigit(c);
        }
        if (!group || !digit) break;
        groups.push_back(body);
        if (!suf.empty()) {
            kept = suf;
            break;
        }
    }
    const std::size_t n = groups.size();
    if (n < 2) return std::nullopt;
    bool years = true;
    for (auto g : groups) years = years && g.size() == 4 && (startsWith(g, U"19") || startsWith(g, U"20"));
    if (years && n >= 3) return std::nullopt;
    if (n == 2 && !(plus || groups[0][0] == U'0' || groups[1][0] == U'0')) return std::nullopt;
    std::string out = plus ? "plus " : "";
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) out += ", ";
        out += spell(groups[i]);
    }
    out += utf8(kept);
    return std::make_pair(std::move(out), n);
}

std::optional<std::pair<std::string, std::size_t>> endingIn(const std::string* previous, TivraWords words) {
    if (!previous || words.size() < 2 || words[0] != U"in") return std::nullopt;
    std::string p = zov::text::toLower(*previous);
    if (p != "ending" && p != "ends" && p != "ended") return std::nullopt;
    auto [body, suf] = splitSuffix(words[1]);
    if (body.empty() || body[0] != U'-') return std::nullopt;
    std::u32string_view code = body.substr(1);
    bool digit = false;
    for (char32_t c : code) {
        if (!(isAsciiDigit(c) || c == U'-' || TivraScalar::isAsciiUpper(c))) return std::nullopt;
        digit = digit || isAsciiDigit(c);
    }
    if (!digit) return std::nullopt;
    return std::make_pair("in " + spell(code) + utf8(suf), std::size_t{2});
}

}  // namespace zov::speech::TivraTextRewriter
