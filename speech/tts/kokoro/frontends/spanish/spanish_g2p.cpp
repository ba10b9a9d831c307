#include <map>
#include <set>

#include "platform/text/text.hpp"
#include "speech/tts/kokoro/frontends/spanish/spanish_g2p.hpp"

namespace zov::speech::SpanishG2P {

namespace {

const std::set<std::string>& unstressedWords() {
    static const std::set<std::string> s = {"de", "la",  "el",  "en", "que",  "y",     "los", "a",  "las",
                                            "se", "del", "con", "su", "por",  "o",     "al",  "sus", "si",
                                            "lo", "le",  "sin", "tras", "e",  "quien", "u",   "nos", "mis",
                                            "me", "te",  "mi",  "tu", "tus",  "les",   "os"};
    return s;
}

const std::set<std::string>& secondaryWords() {
    static const std::set<std::string> s = {"para",     "como",     "entre",   "pero",   "cuando", "sobre",   "desde",
                                            "hacia",    "hasta",    "quienes", "bajo",   "aunque", "donde",   "mientras",
                                            "porque",   "nuestros", "nuestra", "nuestro", "nuestras", "ante", "cuanto"};
    return s;
}

const std::map<std::string, std::string>& letterNames() {
    static const std::map<std::string, std::string> m = {
        {"a", "a"},   {"b", "be"},   {"c", "ce"},  {"d", "de"},  {"e", "e"},  {"f", "efe"},   {"g", "ge"},
        {"h", "ache"}, {"i", "i"},   {"j", "jota"}, {"k", "ka"}, {"l", "ele"}, {"m", "eme"},  {"n", "ene"},
        {"ñ", "eñe"}, {"o", "o"},    {"p", "pe"},  {"q", "cu"},  {"r", "ere"}, {"s", "ese"},  {"t", "te"},
        {"u", "u"},   {"v", "uve"},  {"w", "uvedoble"}, {"x", "equis"}, {"y", "igriega"}, {"z", "zeta"}};
    return m;
}

const std::set<std::string>& pauseMarks() {
    static const std::set<std::string> s = {",", ".", "!", "?", ";", ":", "—", "…", "(", ")", "«", "»", "\"", "“", "”"};
    return s;
}

const std::set<std::string>& attachLeft() {
    static const std::set<std::string> s = {",", ".", "!", "?", ";", ":", "…", ")", "»", "”"};
    return s;
}

const std::set<std::string>& attachRight() {
    static const std::set<std::string> s = {"¿", "¡", "(", "«", "“"};
    return s;
}

bool isNasal(char32_t c) { return c == U'm' || c == U'n' || c == U'ɲ' || c == U'ŋ'; }

bool isVocalic(char32_t c) {
    static const std::u32string v = U"aeiouɛIAWOɪʊ";
    return v.find(c) != std::u32string::npos;
}

bool isStressMark(char32_t c) { return c == U'ˈ' || c == U'ˌ'; }

std::string stripStress(std::string_view s) {
    std::u32string out;
    for (char32_t c : text::toUtf32(s)) {
        if (!isStressMark(c)) out.push_back(c);
    }
    return text::fromUtf32(out);
}

char32_t firstScalar(const std::string& c) { return text::firstCodePoint(c).value_or(0); }

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

std::string join(const std::vector<std::pair<bool, std::string>>& pairs) {
    std::string out;
    for (const auto& [isWord, t] : pairs) {
        if (isWord) {
            out += t + " ";
        } else if (attachLeft().count(t)) {
            while (!out.empty() && out.back() == ' ') out.pop_back();
            out += t + " ";
        } else if (attachRight().count(t)) {
            out += t;
        } else {
            out += t + " ";
        }
    }
    const auto b = out.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    const auto e = out.find_last_not_of(" \t");
    return out.substr(b, e - b + 1);
}

}  // namespace

std::vector<Token> tokenize(std::string_view input) {
    std::vector<Token> out;
    std::string current;
    for (const auto& c : text::graphemes(input)) {
        const char32_t s = firstScalar(c);
        if (text::isAlphabetic(s)) {
            current += c;
            continue;
        }
        if (!current.empty()) out.push_back({std::move(current), true});
        current.clear();
        if (text::isWhitespace(s) || text::hasNumericValue(s) || c == "_") continue;
        out.push_back({c, false});
    }
    if (!current.empty()) out.push_back({std::move(current), true});
    return out;
}

bool isAcronym(std::string_view word) {
    const std::string w(word);
    const std::string lowered = text::toLower(w);
    if (w != text::toUpper(w) || w == lowered) return false;
    const auto chars = text::graphemes(lowered);
    for (const auto& c : chars) {
        if (!letterNames().count(c)) return false;
    }
    if (chars.size() == 1) {
        static const std::set<std::string> vowelsAndY = {"a", "e", "i", "o", "u", "y"};
        return !vowelsAndY.count(chars[0]);
    }
    if (chars.size() < 2 || chars.size() > 5) return false;
    static const std::set<std::string> vowelish = {"a", "e", "i", "o", "u", "á", "é", "í", "ó", "ú", "ü", "y"};
    for (const auto& c : chars) {
        if (vowelish.count(c)) return false;
    }
    return true;
}

std::string spell(std::string_view word) {
    std::vector<std::string> names;
    for (const auto& c : text::graphemes(text::toLower(word))) {
        if (const auto it = letterNames().find(c); it != letterNames().end()) names.push_back(it->second);
    }
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string p = phonemizeWord(names[i], Stress::primary);
        if (i + 1 < names.size()) p = replaceAll(p, "ˈ", "ˌ");
        out += p;
    }
    return out;
}

std::string applyAllophones(std::string_view phonemes, std::optional<char32_t> previous, bool firstPhoneOnly) {
    const std::u32string in = text::toUtf32(phonemes);
    std::u32string out;
    std::optional<char32_t> c0 = previous;
    bool handledOne = false;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char32_t s = in[i];
        if (isStressMark(s)) {
            out.push_back(s);
            continue;
        }
        if (firstPhoneOnly && handledOne) {
            out.push_back(s);
            continue;
        }
        handledOne = true;
        std::optional<char32_t> next;
        for (std::size_t j = i + 1; j < in.size(); ++j) {
            if (!isStressMark(in[j])) {
                next = in[j];
                break;
            }
        }
        const bool afterPauseOrNasal = !c0 || isNasal(*c0);
        const bool spirantContext =
            next && !afterPauseOrNasal &&
            (isVocalic(*next) || *next == U'ɾ' || *next == U'l' || *next == U'w' || *next == U'j' || *next == U'r');
        std::u32string result(1, s);
        if (s == U'b') {
            if (!afterPauseOrNasal && next != U't') result = U"β";
        } else if (s == U'd') {
            if (spirantContext) result = U"ð";
        } else if (s == U'ɡ') {
            if (spirantContext) result = U"ɣ";
        } else if (s == U'n') {
            if (next == U'b' || next == U'p' || next == U'f') result = U"m";
            else if (next == U'ɡ' || next == U'x') result = U"ŋ";
        } else if (s == U'p') {
            if (next == U't') result = U"pː";
        }
        out += result;
        c0 = result.back();
    }
    return text::fromUtf32(out);
}

std::string phonemize(std::string_view input, const KokoroAneLexicon& lexicon) {
    std::string t = text::nfc(text::sanitizeUtf8(input));
    t = replaceAll(replaceAll(replaceAll(std::move(t), "«", "“"), "»", "”"), "'", " ");
    const auto tokens = tokenize(t);

    std::vector<Item> items;
    items.reserve(tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token& tok = tokens[i];
        if (!tok.isWord) {
            items.push_back({ItemKind::punctuation, tok.text, Stress::primary});
            continue;
        }
        const std::string lowered = text::toLower(tok.text);
        Stress stress = unstressedWords().count(lowered)  ? Stress::none
                        : secondaryWords().count(lowered) ? Stress::secondary
                                                          : Stress::primary;
        const std::string nextText = i + 1 < tokens.size() ? tokens[i + 1].text : std::string(".");
        if (stress != Stress::primary && pauseMarks().count(nextText)) stress = Stress::primary;
        items.push_back({isAcronym(tok.text) ? ItemKind::acronym : ItemKind::word, lowered, stress});
    }

    std::vector<std::pair<bool, std::string>> output;
    std::optional<char32_t> previous;
    for (const Item& item : items) {
        if (item.kind == ItemKind::punctuation) {
            output.emplace_back(false, item.text);
            if (pauseMarks().count(item.text)) previous.reset();
            continue;
        }
        std::string phonemes;
        bool firstOnly = false;
        if (item.kind == ItemKind::acronym) {
            phonemes = spell(item.text);
        } else if (auto entry = item.stress == Stress::primary ? lexicon.lookup(item.text) : std::nullopt) {
            phonemes = *entry;
            firstOnly = true;
        } else {
            phonemes = item.text == "y" ? std::string("i") : phonemizeWord(item.text, item.stress);
        }
        phonemes = applyAllophones(phonemes, previous, firstOnly);
        const std::u32string bare = text::toUtf32(stripStress(phonemes));
        if (previous && !output.empty() && output.back().first && !bare.empty()) {
            const char32_t c = bare.front();
            std::u32string last = text::toUtf32(output.back().second);
            if (!last.empty()) {
                if (last.back() == U'n' && (c == U'p' || c == U'b')) last.back() = U'm';
                else if (last.back() == U'n' && (c == U'ɡ' || c == U'x')) last.back() = U'ŋ';
                else if (last.back() == U'd' && std::u32string_view(U"aeiou").find(c) != std::u32string_view::npos)
                    last.back() = U'ð';
                output.back().second = text::fromUtf32(last);
            }
        }
        output.emplace_back(true, phonemes);
        if (!bare.empty()) previous = bare.back();
    }
    return join(output);
}

}  // namespace zov::speech::SpanishG2P
