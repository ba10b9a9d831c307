#include "speech/tts/frontend/english_text_normalizer.hpp"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/text/text.hpp"
#include "speech/tts/frontend/say_as_interpreter.hpp"
#include "textnorm/include/lexiform.h"

namespace zov::speech {

namespace {

std::mutex& engineMutex() {
    static std::mutex m;
    return m;
}
GrammarNormalizerEngine& engineSlot() {
    static GrammarNormalizerEngine engine{nemo_tn_fst, nemo_free_string};
    return engine;
}

// The engine's answer copied into our own text, its string released once
// right after the copy; nullopt when it gives nothing.
std::optional<std::string> runGrammar(const std::string& text, const char* language) {
    const GrammarNormalizerEngine engine = currentGrammarNormalizerEngine();
    char* result = engine.normalize ? engine.normalize(text.c_str(), language) : nullptr;
    if (!result) return std::nullopt;
    std::string copy = text::sanitizeUtf8(result);
    if (engine.release) engine.release(result);
    return copy;
}

using Rule = std::function<std::optional<std::string>(const std::vector<std::string>& captures)>;

// Rewrites every match found in `text` (never the rule's own output), from the
// last match to the first so earlier ranges stay valid.
std::string apply(const text::Regex& pattern, const std::string& text, const Rule& rule) {
    const auto matches = pattern.findAll(text);
    if (matches.empty()) return text;
    std::string out = text;
    for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
        std::vector<std::string> captures;
        for (std::size_t g = 0; g <= it->groupCount(); ++g) captures.push_back(it->group(g));
        if (auto replacement = rule(captures)) out.replace(it->range().begin, it->range().length(), *replacement);
    }
    return out;
}

// The patterns, compiled once and shared read-only.
struct Patterns {
    text::Regex romanParenthesized{R"((?<!\p{L})\(([ivx]{1,7}|[IVX]{1,7})\)(?![\p{L}0-9]))"};
    text::Regex romanEnumerator{R"((^[ \t]*|[;:,.]\s)([ivx]{1,7}|[IVX]{1,7})(\)(?![\p{L}0-9])|\.(?=\s)))",
                                text::RegexOptions{.multiline = true}};
    text::Regex romanForm{R"(^(X{0,3})(IX|IV|V?I{0,3})$)"};
    text::Regex meridiemTime{R"((?<![A-Za-z0-9.,:])(1[0-2]|[1-9]):([0-5][0-9])\s*([AaPp])(?:\.[Mm]\.?|[Mm])(?![A-Za-z]))"};
    text::Regex decade{R"((?<![A-Za-z0-9.,:])'?([0-9]{4}|[0-9]{2})s(?![A-Za-z0-9]))"};
    text::Regex decimal{R"((?<![A-Za-z0-9.,:])([0-9]+)\.([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))"};
    text::Regex ordinal{R"((?<![A-Za-z0-9.,:])([0-9]+)(st|nd|rd|th)(?![A-Za-z]))"};
    text::Regex leadingZero{R"((?<![A-Za-z0-9.,:])(0[0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))"};
    text::Regex year{R"((?<![A-Za-z0-9.,:])([0-9]{4})(?![A-Za-z0-9])(?![.,:][0-9]))"};
    text::Regex cardinal{R"((?<![A-Za-z0-9.,:])([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))"};
};

const Patterns& patterns() {
    static const Patterns p;
    return p;
}

std::string hyphensToSpaces(std::string s) {
    for (char& c : s)
        if (c == '-') c = ' ';
    return s;
}

std::string spoken(const std::string& content, const char* kind) {
    return hyphensToSpaces(SayAsInterpreter::interpret(content, kind));
}

std::optional<std::string> digitFree(std::string s) {
    if (!text_rules::isDigitFree(s)) return std::nullopt;
    return s;
}

// ---- Roman list markers ----------------------------------------------------

std::optional<int> romanValue(const std::string& numeral) {
    auto m = patterns().romanForm.firstMatch(text::toUpper(numeral));
    if (!m) return std::nullopt;
    static const std::map<std::string, int> units = {{"", 0},  {"I", 1},   {"II", 2},    {"III", 3}, {"IV", 4},
                                                     {"V", 5}, {"VI", 6}, {"VII", 7}, {"VIII", 8}, {"IX", 9}};
    auto u = units.find(m->group(2));
    if (u == units.end()) return std::nullopt;
    const int value = 10 * static_cast<int>(m->group(1).size()) + u->second;
    if (value <= 0) return std::nullopt;
    return value;
}

int romanEnumeratorMatches(const std::string& text) {
    int count = 0;
    for (const auto& m : patterns().romanParenthesized.findAll(text))
        if (romanValue(m.group(1))) ++count;
    for (const auto& m : patterns().romanEnumerator.findAll(text))
        if (romanValue(m.group(2))) ++count;
    return count;
}

bool isSelfEvidentEnumerator(const std::string& numeral) {
    if (numeral != text::toLower(numeral)) return false;
    if (numeral == "i") return true;
    return numeral.size() >= 2 && numeral.find_first_not_of('x') != std::string::npos;
}

std::string spellRomanEnumerators(const std::string& text, int candidates) {
    auto words = [&](const std::string& numeral) -> std::optional<std::string> {
        if (candidates < 2 && !isSelfEvidentEnumerator(numeral)) return std::nullopt;
        auto value = romanValue(numeral);
        if (!value) return std::nullopt;
        return digitFree(spoken(std::to_string(*value), "cardinal"));
    };
    std::string out = apply(patterns().romanParenthesized, text, [&](const std::vector<std::string>& c) -> std::optional<std::string> {
        auto w = words(c[1]);
        if (!w) return std::nullopt;
        return "(" + *w + ")";
    });
    return apply(patterns().romanEnumerator, out, [&](const std::vector<std::string>& c) -> std::optional<std::string> {
        auto w = words(c[2]);
        if (!w) return std::nullopt;
        return c[1] + *w + c[3];
    });
}

// ---- Numeric fallbacks -----------------------------------------------------

std::string pluralizeLastWord(const std::string& s) {
    std::vector<std::string> words;
    std::string current;
    for (char c : s + " ") {
        if (c == ' ') {
            if (!current.empty()) words.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (words.empty()) return s;
    std::string& last = words.back();
    if (last.back() == 'y')
        last = last.substr(0, last.size() - 1) + "ies";
    else
        last += "s";
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

std::optional<std::string> spellMeridiemTime(const std::vector<std::string>& c) {
    auto time = digitFree(spoken(c[1] + ":" + c[2], "time"));
    if (!time) return std::nullopt;
    return *time + (text::toLower(c[3]) == "p" ? " p m" : " a m");
}

std::optional<std::string> spellDecade(const std::vector<std::string>& c) {
    const std::string& digits = c[1];
    if (digits.back() != '0') return std::nullopt;
    auto n = text_rules::wholeNumber(digits);
    if (!n || *n == 0) return std::nullopt;
    const std::string words = spoken(digits, digits.size() == 4 ? "year" : "cardinal");
    if (words.empty() || !text_rules::isDigitFree(words)) return std::nullopt;
    return pluralizeLastWord(words);
}

std::optional<std::string> spellDecimal(const std::vector<std::string>& c) {
    return digitFree(spoken(c[1], "cardinal") + " point " + SayAsInterpreter::interpret(c[2], "digits"));
}

std::optional<std::string> spellOrdinal(const std::vector<std::string>& c) {
    auto n = text_rules::wholeNumber(c[1]);
    if (!n) return std::nullopt;
    const std::int64_t lastTwo = *n % 100, last = *n % 10;
    const char* suffix = (lastTwo >= 11 && lastTwo <= 13) ? "th"
                         : last == 1                       ? "st"
                         : last == 2                       ? "nd"
                         : last == 3                       ? "rd"
                                                           : "th";
    if (c[2] != suffix) return std::nullopt;
    return digitFree(spoken(c[1], "ordinal"));
}

std::optional<std::string> spellYear(const std::vector<std::string>& c) {
    auto y = text_rules::wholeNumber(c[1]);
    if (!y || *y < 1000 || *y > 2099) return std::nullopt;
    return digitFree(spoken(c[1], "year"));
}

}  // namespace

GrammarNormalizerEngine currentGrammarNormalizerEngine() {
    std::lock_guard lock(engineMutex());
    return engineSlot();
}

ScopedGrammarNormalizerEngine::ScopedGrammarNormalizerEngine(GrammarNormalizerEngine engine) {
    std::lock_guard lock(engineMutex());
    previous_ = engineSlot();
    engineSlot() = engine;
}

ScopedGrammarNormalizerEngine::~ScopedGrammarNormalizerEngine() {
    std::lock_guard lock(engineMutex());
    engineSlot() = previous_;
}

namespace EnglishTextNormalizer {

std::string spellNumericForms(std::string_view input) {
    std::string text = text::sanitizeUtf8(input);
    text = apply(patterns().meridiemTime, text, spellMeridiemTime);
    text = apply(patterns().decade, text, spellDecade);
    text = apply(patterns().decimal, text, spellDecimal);
    text = apply(patterns().ordinal, text, spellOrdinal);
    text = apply(patterns().leadingZero, text, [](const std::vector<std::string>& c) {
        return digitFree(SayAsInterpreter::interpret(c[1], "digits"));
    });
    text = apply(patterns().year, text, spellYear);
    text = apply(patterns().cardinal, text, [](const std::vector<std::string>& c) {
        return digitFree(spoken(c[1], "cardinal"));
    });
    return text;
}

std::string normalizeForFrontend(std::string_view input) {
    std::string text = text::sanitizeUtf8(input);
    if (const int candidates = romanEnumeratorMatches(text); candidates > 0) text = spellRomanEnumerators(text, candidates);
    if (auto grammar = runGrammar(text, "en"); grammar && !text::canonicallyEquivalent(*grammar, text)) return *grammar;
    return spellNumericForms(text);
}

}  // namespace EnglishTextNormalizer

namespace EnglishInitialisms {

bool isCandidate(std::string_view token) {
    const auto characters = text::graphemes(token);
    if (characters.size() < 2 || characters.size() > 5) return false;
    for (const auto& c : characters)
        if (c.size() != 1 || c[0] < 'A' || c[0] > 'Z') return false;
    return true;
}

const std::set<std::string>& letterNameOverrides() {
    static const std::set<std::string> set = {"AI", "US"};
    return set;
}

}  // namespace EnglishInitialisms

namespace NemoTextNormalizer {

namespace {
constexpr std::pair<Language, std::string_view> kCodes[] = {
    {Language::english, "en"}, {Language::mandarin, "zh"}, {Language::japanese, "ja"}, {Language::french, "fr"},
    {Language::spanish, "es"}, {Language::german, "de"},   {Language::hindi, "hi"}};
}

std::optional<Language> languageFromRawValue(std::string_view code) {
    for (const auto& [language, raw] : kCodes)
        if (raw == code) return language;
    return std::nullopt;
}

std::string_view rawValue(Language language) { return kCodes[static_cast<int>(language)].second; }

std::string normalize(std::string_view input, Language language) {
    const std::string text = text::sanitizeUtf8(input);
    return runGrammar(text, std::string(rawValue(language)).c_str()).value_or(text);
}

}  // namespace NemoTextNormalizer

}  // namespace zov::speech
