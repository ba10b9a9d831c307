#include "textnorm/tn/en/tn.hpp"

#include <unordered_map>

namespace zov::textnorm::tn::en {

namespace roman {

namespace {
int romanDigit(char c) {
    switch (asciiUpperChar(c)) {
        case 'I': return 1;
        case 'V': return 5;
        case 'X': return 10;
        case 'L': return 50;
        case 'C': return 100;
        case 'D': return 500;
        case 'M': return 1000;
        default: return 0;
    }
}
}  // namespace

Tag parse(std::string_view span) {
    std::string t = trim(span);
    std::size_t sp = t.find(' ');
    if (sp == std::string::npos) return std::nullopt;
    std::string head = t.substr(0, sp);
    std::string numeral = trim(std::string_view(t).substr(sp + 1));
    if (numeral.empty()) return std::nullopt;
    std::int64_t value = 0;
    int largest = 0;
    for (auto it = numeral.rbegin(); it != numeral.rend(); ++it) {
        int d = romanDigit(*it);
        if (d == 0) return std::nullopt;
        if (d < largest) value -= d;
        else value += d;
        largest = std::max(largest, d);
    }
    static const std::string_view keywords[] = {"part", "class", "chapter", "article", "section", "paragraph"};
    std::string lh = asciiLower(head);
    for (auto k : keywords)
        if (lh == k) return head + " " + number_to_words(value);
    if (head.size() < 2 || !isAsciiUpper(head[0])) return std::nullopt;
    for (std::size_t i = 1; i < head.size(); ++i)
        if (!isAsciiLower(head[i])) return std::nullopt;
    if (numeral.size() < 2) return std::nullopt;
    return head + " " + ordinal::number_to_ordinal_words(value);
}

}  // namespace roman

namespace whitelist {

namespace {
const std::unordered_map<std::string_view, std::string_view>& WHITELIST() {
    static const std::unordered_map<std::string_view, std::string_view> t{
        {"Dr.", "doctor"},       {"Dr", "doctor"},           {"Mrs.", "misses"},      {"Mrs", "misses"},
        {"Mr.", "mister"},       {"Mr", "mister"},           {"Ms.", "miss"},         {"Ms", "miss"},
        {"St.", "saint"},        {"St", "saint"},            {"Prof.", "professor"},  {"Jr.", "junior"},
        {"Sr.", "senior"},       {"Gen.", "general"},        {"Gov.", "governor"},    {"Sgt.", "sergeant"},
        {"Capt.", "captain"},    {"Lt.", "lieutenant"},      {"Rev.", "reverend"},    {"e.g.", "for example"},
        {"i.e.", "that is"},     {"etc.", "et cetera"},      {"vs.", "versus"},       {"vs", "versus"},
        {"ft.", "feet"},         {"in.", "inches"},          {"oz.", "ounces"},       {"lb.", "pounds"},
        {"lbs.", "pounds"},      {"Ave.", "avenue"},         {"Blvd.", "boulevard"},  {"Dept.", "department"},
        {"Inc.", "incorporated"}, {"Corp.", "corporation"},  {"Ltd.", "limited"},     {"Co.", "company"},
        {"No.", "number"},       {"approx.", "approximately"}, {"tv", "TV"},          {"ssn", "SSN"},
        {"401(k)", "four oh one k"}};
    return t;
}
}  // namespace

Tag parse(std::string_view span) {
    std::string t = trim(span);
    if (auto it = WHITELIST().find(t); it != WHITELIST().end()) return std::string(it->second);
    if (!contains(t, ".")) return std::nullopt;
    // Initials: single capitals between full stops and spaces ("U.S.A.").
    std::string out;
    bool afterSeparator = true;
    for (char c : t) {
        if (c == '.' || c == ' ') {
            afterSeparator = true;
            continue;
        }
        if (!afterSeparator || !isAsciiUpper(c)) return std::nullopt;
        out += c;
        afterSeparator = false;
    }
    if (out.size() < 2) return std::nullopt;
    return out;
}

}  // namespace whitelist

namespace word {

namespace {
std::string_view namedSymbol(std::string_view s, std::size_t i, std::size_t& len) {
    static const std::pair<std::string_view, std::string_view> t[] = {
        {"#", "hash"},         {"$", "dollar"},     {"%", "percent"},     {"&", "and"},
        {"*", "asterisk"},     {"+", "plus"},       {"/", "slash"},       {"=", "equal sign"},
        {"@", "at"},           {"^", "circumflex"}, {"_", "underscore"},  {"~", "tilde"},
        {"\xC2\xA3", "pound"}, {"\xC2\xA5", "yen"}, {"\xC2\xA7", "section"}, {"\xC2\xA9", "copyright"},
        {"\xC2\xAE", "registered trademark"}, {"\xC2\xB0", "degree"}, {"\xC2\xBA", "degree"},
        {"\xE2\x82\xA9", "won"}, {"\xE2\x82\xAC", "euro"}, {"\xE2\x84\xA2", "trademark"}, {"|", "vertical bar"}};
    for (auto& [sym, word] : t) {
        if (s.substr(i, sym.size()) == sym) {
            len = sym.size();
            return word;
        }
    }
    return {};
}
}  // namespace

Tag parse(std::string_view span) {
    std::string t = trim(span);
    if (t.empty() || hasWhitespace(t) || asciiLower(t) == "and/or") return std::nullopt;
    std::vector<std::string> pieces;
    bool symbol = false, letterRun = false, digitRun = false, lowerLetter = false;
    for (std::size_t i = 0; i < t.size();) {
        char c = t[i];
        if (isAsciiLetter(c)) {
            std::size_t j = i;
            while (j < t.size() && isAsciiLetter(t[j])) lowerLetter |= isAsciiLower(t[j]), ++j;
            pieces.push_back(t.substr(i, j - i));
            letterRun = true;
            i = j;
        } else if (isAsciiDigit(c)) {
            std::size_t j = i;
            while (j < t.size() && isAsciiDigit(t[j])) ++j;
            pieces.push_back(spell_digits(std::string_view(t).substr(i, j - i)));
            digitRun = true;
            i = j;
        } else {
            std::size_t len = 0;
            std::string_view w = namedSymbol(t, i, len);
            if (w.empty()) return std::nullopt;
            pieces.emplace_back(w);
            symbol = true;
            i += len;
        }
    }
    if (!(symbol || (letterRun && digitRun && lowerLetter))) return std::nullopt;
    std::string out = join(pieces, " ");
    if (out == t) return std::nullopt;
    return out;
}

}  // namespace word

}  // namespace zov::textnorm::tn::en
