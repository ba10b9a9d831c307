// The Tivra word pass and its rewrites that are not about numbers: dashed
// codes, e-mail and web addresses, abbreviations, elongations and symbols.
#include "speech/tts/frontend/tivra_text_rewriter.hpp"

#include "platform/text/text.hpp"
#include "speech/tts/frontend/tivra_scalar.hpp"

#include <array>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace zov::speech::TivraTextRewriter {

using TivraScalar::isAsciiDigit;
using TivraScalar::isAsciiLetter;
using TivraScalar::utf8;

namespace {

const std::unordered_map<std::string_view, std::string_view>& abbreviationTable() {
    static const std::unordered_map<std::string_view, std::string_view> table = {
        {"Lt", "Lieutenant"},       {"Lt.", "Lieutenant"},        {"Col.", "Colonel"},
        {"Sgt.", "Sergeant"},       {"Sgt", "Sergeant"},          {"Capt.", "Captain"},
        {"Cpl.", "Corporal"},       {"Gen.", "General"},          {"Adm.", "Admiral"},
        {"Sen.", "Senator"},        {"Sens.", "Senators"},        {"Rep.", "Representative"},
        {"Reps.", "Representatives"}, {"Gov.", "Governor"},       {"Pres.", "President"},
        {"Det.", "Detective"},      {"Insp.", "Inspector"},       {"Supt.", "Superintendent"},
        {"Ft.", "Fort"},            {"Mt.", "Mount"},             {"Jan.", "January"},
        {"Feb.", "February"},       {"Mar.", "March"},            {"Apr.", "April"},
        {"Jun.", "June"},           {"Jul.", "July"},             {"Aug.", "August"},
        {"Sep.", "September"},      {"Sept.", "September"},       {"Oct.", "October"},
        {"Nov.", "November"},       {"Dec.", "December"},         {"Mon.", "Monday"},
        {"Tue.", "Tuesday"},        {"Tues.", "Tuesday"},         {"Wed.", "Wednesday"},
        {"Thu.", "Thursday"},       {"Thur.", "Thursday"},        {"Thurs.", "Thursday"},
        {"Fri.", "Friday"},         {"Sat.", "Saturday"},         {"Sun.", "Sunday"},
        {"vol.", "volume"},         {"Vol.", "Volume"},           {"ed.", "edition"},
        {"approx.", "approximately"}, {"Approx.", "Approximately"}, {"dept.", "department"},
        {"Dept.", "Department"},    {"vs.", "versus"},            {"w/", "with"},
        {"W/", "With"},             {"w/o", "without"},           {"W/o", "Without"},
    };
    return table;
}

const std::unordered_set<std::string_view>& slashUnits() {
    static const std::unordered_set<std::string_view> units = {
        "km", "kg",  "mg", "ml",  "mL", "dL",  "mol", "kJ", "kW", "kWh", "Hz", "min", "hr",   "hrs", "sec",
        "ft", "lb",  "lbs", "oz", "mi", "mph", "kph", "yd", "cm", "mm",  "yr", "wk",  "mo",   "kcal", "rpm"};
    return units;
}

bool tivraTextRewriterStartsWith(std::u32string_view s, std::u32string_view p) { return s.substr(0, p.size()) == p; }

bool isAsciiLabelScalar(char32_t c) { return isAsciiLetter(c) || isAsciiDigit(c) || c == U'-'; }

// Host labels may also hold letters and numbers of other scripts.
bool isHostScalar(char32_t c) {
    return c > 0x7F ? TivraScalar::isWideAlphanumeric(c) : isAsciiLabelScalar(c);
}

bool isPathScalar(char32_t c) { return c == U'/' || isHostScalar(c); }

std::size_t runEnd(std::u32string_view s, std::size_t i, bool (*in)(char32_t)) {
    while (i < s.size() && in(s[i])) ++i;
    return i;
}

// Labels separated by full stops from `start`; gives the end of the last one.
std::size_t readLabels(std::u32string_view s, std::size_t start, bool (*in)(char32_t),
                       std::vector<std::u32string_view>& labels) {
    std::size_t end = runEnd(s, start, in);
    if (end == start) return start;
    labels.push_back(s.substr(start, end - start));
    while (end + 1 < s.size() && s[end] == U'.') {
        std::size_t next = runEnd(s, end + 1, in);
        if (next == end + 1) break;
        labels.push_back(s.substr(end + 1, next - end - 1));
        end = next;
    }
    return end;
}

std::string joinWords(const std::vector<std::string>& words) {
    std::size_t size = words.size();
    for (const auto& w : words) size += w.size();
    std::string out;
    out.reserve(size);
    for (const auto& w : words) {
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

// The single-word chain without its final symbol step.
std::optional<std::string> wordChain(std::u32string_view word) {
    using Rewrite = std::optional<std::string> (*)(std::u32string_view);
    static constexpr Rewrite chain[] = {numbers, currency, dashedDigits, emails, urls, abbreviations, elongations};
    for (Rewrite r : chain)
        if (auto text = r(word)) return text;
    return std::nullopt;
}

std::string shortChain(std::u32string_view word) {
    if (auto text = wordChain(word)) return *text;
    return utf8(word);
}

}  // namespace

std::string rewriteText(std::u32string_view buffer) {
    // Views into the buffer: words are never copied just to be looked at.
    std::vector<std::u32string_view> words;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= buffer.size(); ++i) {
        if (i < buffer.size() && buffer[i] != U' ') continue;
        words.push_back(buffer.substr(start, i - start));
        start = i + 1;
    }
    const TivraWords all(words);
    std::vector<std::string> out;
    out.reserve(words.size());
    std::size_t i = 0;
    while (i < words.size()) {
        TivraWords rest = all.subspan(i);
        std::optional<std::pair<std::string, std::size_t>> hit;
        if (rest.size() >= 2) hit = scaled(rest);
        if (!hit) hit = digitRun(rest);
        if (!hit) hit = endingIn(out.empty() ? nullptr : &out.back(), rest);
        if (!hit && rest.size() >= 2 && rest[0] == U"Lt" && splitSuffix(rest[1]).body == U"Col")
            hit.emplace("Lieutenant Colonel" + utf8(splitSuffix(rest[1]).suffix), 2);
        if (!hit) {
            auto text = wordChain(rest[0]);
            hit.emplace(text ? std::move(*text) : spellSymbols(rest[0]), 1);
        }
        out.push_back(std::move(hit->first));
        i += hit->second;
    }
    return joinWords(out);
}

std::optional<std::string> dashedDigits(std::u32string_view word) {
    auto [body, suf] = splitSuffix(word);
    if (body.empty()) return std::nullopt;
    int separators = 0;
    bool lowLine = false;
    for (char32_t c : body) {
        if (c == U'-' || c == U'_') {
            ++separators;
            lowLine = lowLine || c == U'_';
        } else if (!isAsciiDigit(c)) {
            return std::nullopt;
        }
    }
    if (separators < 2) return std::nullopt;
    std::vector<std::u32string> pieces;
    std::vector<char32_t> after;  // separator after each piece, 0 for the last
    std::size_t start = 0;
    for (std::size_t i = 0; i <= body.size(); ++i) {
        if (i < body.size() && isAsciiDigit(body[i])) continue;
        if (i == start) return std::nullopt;  // empty piece
        pieces.emplace_back(body.substr(start, i - start));
        after.push_back(i < body.size() ? body[i] : 0);
        start = i + 1;
    }
    if (!lowLine && looksLikeDate(pieces)) return std::nullopt;
    std::vector<std::string> words;
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        if (pieces[p].size() < 4)
            words.push_back(utf8(pieces[p]));
        else
            for (char32_t d : pieces[p]) words.emplace_back(1, static_cast<char>(d));
        if (after[p] == U'_') words.emplace_back("underscore");
    }
    return joinWords(words) + utf8(suf);
}

bool looksLikeDate(const std::vector<std::u32string>& pieces) {
    if (pieces.size() != 3) return false;
    auto dayMonth = [](const std::u32string& a, const std::u32string& b) {
        auto read = [](const std::u32string& s) -> std::optional<unsigned> {
            if (s.empty() || s.size() > 2) return std::nullopt;
            unsigned v = 0;
            for (char32_t c : s) {
                if (!isAsciiDigit(c)) return std::nullopt;
                v = v * 10 + (c - U'0');
            }
            return v;
        };
        auto x = read(a), y = read(b);
        if (!x || !y || *x < 1) return false;
        return (*x <= 31 && *y >= 1 && *y <= 12) || (*x <= 12 && *y >= 1 && *y <= 31);
    };
    return (pieces[0].size() == 4 && dayMonth(pieces[1], pieces[2])) ||
           ((pieces[2].size() == 4 || pieces[2].size() == 2) && dayMonth(pieces[0], pieces[1]));
}

std::optional<std::string> emails(std::u32string_view word) {
    auto at = word.find(U'@');
    if (at == std::u32string_view::npos || at == 0) return std::nullopt;
    std::u32string_view local = word.substr(0, at);
    for (char32_t c : local)
        if (!(isAsciiLetter(c) || isAsciiDigit(c) || c == U'-' || c == U'_' || c == U'.' || c == U'+'))
            return std::nullopt;
    std::vector<std::u32string_view> labels;
    std::size_t end = readLabels(word, at + 1, isAsciiLabelScalar, labels);
    auto rest = suffix(word.substr(end));
    if (labels.size() < 2 || !rest) return std::nullopt;

    std::vector<std::string> words;
    std::u32string run;
    auto flush = [&] {
        if (!run.empty()) words.push_back(utf8(run));
        run.clear();
    };
    for (char32_t c : local) {
        std::string_view name = c == U'+' ? "plus" : c == U'-' ? "dash" : c == U'.' ? "dot" : c == U'_' ? "underscore" : "";
        if (name.empty()) {
            run.push_back(c);
            continue;
        }
        flush();
        words.emplace_back(name);
    }
    flush();
    words.emplace_back("at");
    for (std::size_t l = 0; l + 1 < labels.size(); ++l) {
        if (l > 0) words.emplace_back("dot");
        for (char32_t c : labels[l]) {
            if (c != U'-') {
                run.push_back(c);
                continue;
            }
            flush();
            words.emplace_back("dash");
        }
        flush();
    }
    words.emplace_back("dot");
    return joinWords(words) + " " + spellShort(labels.back()) + utf8(*rest);
}

std::string spellShort(std::u32string_view s) {
    if (s == U"www" || s == U"WWW") return "W-W-W";
    if (s.size() == 2 && s[0] <= 0x7F && s[1] <= 0x7F) {
        std::string out;
        out += static_cast<char>(TivraScalar::asciiUpper(s[0]));
        out += '-';
        out += static_cast<char>(TivraScalar::asciiUpper(s[1]));
        return out;
    }
    return utf8(s);
}

void speakAddressPart(std::u32string_view s, std::vector<std::string>& into) {
    std::size_t start = 0;
    auto flush = [&](std::size_t end) {
        if (end > start) into.push_back(spellShort(s.substr(start, end - start)));
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c != U'-' && c != U'/' && !isAsciiDigit(c)) continue;
        flush(i);
        start = i + 1;
        if (c == U'-')
            into.emplace_back("dash");
        else if (c == U'/')
            into.emplace_back("slash");
        else
            into.emplace_back(1, static_cast<char>(c));
    }
    flush(s.size());
}

std::optional<std::string> urls(std::u32string_view word) {
    std::vector<std::string> words;
    std::size_t pos = 0;
    bool scheme = false;
    if (tivraTextRewriterStartsWith(word, U"https://")) {
        words = {"H-T-T-P-S", "colon", "slash", "slash"};
        pos = 8;
        scheme = true;
    } else if (tivraTextRewriterStartsWith(word, U"http://")) {
        words = {"H-T-T-P", "colon", "slash", "slash"};
        pos = 7;
        scheme = true;
    }
    std::vector<std::u32string_view> labels;
    std::size_t hostEnd = readLabels(word, pos, isHostScalar, labels);
    if (labels.empty()) return std::nullopt;
    std::size_t pathEnd = runEnd(word, hostEnd, isPathScalar);
    std::u32string_view path = word.substr(hostEnd, pathEnd - hostEnd);
    auto rest = suffix(word.substr(pathEnd));
    if (!rest || labels.size() < 2 || !TivraTopLevelDomains::contains(labels.back())) return std::nullopt;

    bool upper = false, lower = false;
    for (char32_t c : labels.back()) {
        upper = upper || zov::text::isUppercase(c);
        lower = lower || zov::text::isLowercase(c);
    }
    if (upper && lower && !scheme) {
        std::u32string first(labels.front());
        for (char32_t& c : first) c = TivraScalar::asciiLower(c);
        if (first != U"www") return std::nullopt;
    }

    speakAddressPart(labels.front(), words);
    for (std::size_t l = 1; l < labels.size(); ++l) {
        words.emplace_back("dot");
        speakAddressPart(labels[l], words);
    }
    if (!path.empty()) speakAddressPart(path, words);
    return joinWords(words) + utf8(*rest);
}

std::optional<std::string> abbreviations(std::u32string_view word) {
    auto [body, suf] = splitSuffix(word);
    std::u32string key(body);
    if (!suf.empty() && suf[0] == U'.') {
        key.push_back(U'.');
        suf.remove_prefix(1);
    }
    auto text = TivraScalar::ascii(key);
    if (!text) return std::nullopt;
    const auto& table = abbreviationTable();
    auto hit = table.find(*text);
    if (hit == table.end()) return std::nullopt;
    return std::string(hit->second) + utf8(suf);
}

std::optional<std::string> elongations(std::u32string_view word) {
    auto [body, suf] = splitSuffix(word);
    if (body.size() < 3) return std::nullopt;
    bool lower = false;
    for (char32_t c : body) {
        if (!isAsciiLetter(c)) return std::nullopt;
        lower = lower || TivraScalar::isAsciiLower(c);
    }
    if (!lower) return std::nullopt;
    auto stretchable = [](char32_t c) { return std::u32string_view(U"aeiouyhw").find(TivraScalar::asciiLower(c)) != std::u32string_view::npos; };
    std::u32string out;
    bool changed = false;
    for (std::size_t i = 0; i < body.size();) {
        std::size_t j = i;
        while (j < body.size() && body[j] == body[i]) ++j;
        if (j - i >= 3 && stretchable(body[i])) {
            out.push_back(body[i]);
            changed = true;
        } else {
            out.append(body.substr(i, j - i));
        }
        i = j;
    }
    if (!changed) return std::nullopt;
    return utf8(out) + utf8(suf);
}

std::optional<std::vector<std::u32string>> splitSlash(std::u32string_view word) {
    auto strippable = [](char32_t c) {
        return (c >= 0x21 && c <= 0x2E) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
               (c >= 0x7B && c <= 0x7E);
    };
    std::size_t end = word.size();
    while (end > 0 && strippable(word[end - 1])) --end;
    std::u32string_view stripped = word.substr(end);
    if (word.substr(0, end).find(U'/') == std::u32string_view::npos) return std::nullopt;
    auto pieces = TivraScalar::split(word.substr(0, end), U'/');
    if (pieces.size() < 2) return std::nullopt;
    for (const auto& p : pieces) {
        if (p.size() < 2) return std::nullopt;
        for (char32_t c : p)
            if (!TivraScalar::isAlphabetic(c)) return std::nullopt;
        if (auto a = TivraScalar::ascii(p); a && slashUnits().count(*a)) return std::nullopt;
    }
    pieces.back().append(stripped);
    return pieces;
}

std::string spellSymbols(std::u32string_view word) {
    auto chainEach = [](const std::vector<std::u32string>& pieces) {
        std::vector<std::string> words;
        for (const auto& p : pieces) words.push_back(shortChain(p));
        return joinWords(words);
    };
    if (auto pieces = splitSlash(word)) return chainEach(*pieces);
    if (word.find(U'@') == std::u32string_view::npos && word.find(U'+') == std::u32string_view::npos)
        return utf8(word);
    TivraStringAppender out;
    for (char32_t c : word) {
        if (c == U'+' || c == U'@') {
            out.pushWhitespace();
            out.pushString(std::string_view(c == U'+' ? "plus" : "at"));
            out.pushWhitespace();
        } else {
            out.push(c);
        }
    }
    out.trimTrailingWhitespace();
    return chainEach(TivraScalar::split(out.scalars(), U' '));
}

}  // namespace zov::speech::TivraTextRewriter
