#include "speech/tts/kokoro/frontends/french/french_phonology.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/text/text.hpp"

namespace zov::speech::FrenchPhonology {

namespace {

constexpr char32_t kPrimary = U'ˈ';
constexpr char32_t kSecondary = U'ˌ';
constexpr char32_t kTilde = U'\u0303';

bool isStressMark(char32_t c) { return c == kPrimary || c == kSecondary; }

bool isOnsetSecond(char32_t c) { return c == U'ʁ' || c == U'l' || c == U'j'; }

using WordSet = std::set<std::string, std::less<>>;

const WordSet& sLiaisonWords() {
    static const WordSet s = {"plus", "nous",  "vous",   "sous",  "dans",     "pas",  "mais",
                              "très", "jamais", "trois", "moins", "puis",     "depuis", "alors",
                              "toujours", "après", "dès", "chez",  "assez"};
    return s;
}

const WordSet& tLiaisonWords() {
    static const WordSet s = {"tout",   "sont",    "ont",    "fait",  "peut",  "doit", "vont", "font",
                              "dont",   "quand",   "grand",  "petit", "avant", "pendant", "devant", "était",
                              "est",    "soit",    "furent", "sept",  "huit",  "vingt", "fort", "trop"};
    return s;
}

const WordSet& nasalLiaisonWords() {
    static const WordSet s = {"en", "on", "un", "bien", "son", "mon", "ton",
                              "aucun", "rien", "bon", "certain", "plein", "lun"};
    return s;
}

const WordSet& voicedFinalS() {
    static const WordSet s = {"six", "dix"};
    return s;
}

const std::map<std::string, std::string, std::less<>>& reducedClitics() {
    static const std::map<std::string, std::string, std::less<>> m = {{"je", "ʒ"}, {"ce", "s"}};
    return m;
}

const WordSet& unstressedClitics() {
    static const WordSet s = {"il", "ils", "on", "vous", "nous", "tu", "le", "la", "les", "en", "y", "lui", "leur"};
    return s;
}

struct Phrase {
    std::vector<std::string> words;
    std::string phonemes;
};

const std::vector<Phrase>& phrases() {
    static const std::vector<Phrase> p = {
        {{"tout", "le", "monde"}, "tulmˈɔ̃d"},
        {{"parce", "que"}, "paʁskˌə"},
        {{"est-ce", "que"}, "ɛs kə"},
        {{"c'est-à-dire"}, "sɛtadˈiʁ"},
        {{"etc"}, "ɛtseteʁˈa"},
    };
    return p;
}

const WordSet& unstressedWords() {
    static const WordSet s = {
        "de",    "les",  "la",     "et",     "le",     "des",   "à",      "un",    "est",   "du",    "en",
        "une",   "que",  "qui",    "a",      "il",     "pour",  "dans",   "plus",  "sur",   "au",    "ce",
        "ou",    "se",   "qu",     "leur",   "aux",    "par",   "comme",  "mais",  "autres", "vous", "ne",
        "tout",  "y",    "ils",    "on",     "leurs",  "peu",   "tous",   "son",   "elle",  "cette", "car",
        "ces",   "sa",   "autre",  "elles",  "toute",  "ses",   "chaque", "sans",  "sous",  "nous",  "entre",
        "très",  "nos",  "dont",   "où",     "vos",    "tel",   "quand",  "lors",  "vers",  "eu",    "toutes",
        "tels",  "près", "non",    "celles", "furent", "me",    "ceux",   "notre", "quel",  "cet",   "telle",
        "quelle", "je",  "ni",     "mes",    "chez",   "ça",    "quant",  "dès",   "votre", "faut",  "sommes",
        "l",     "d",    "j",      "m",      "n",      "s",     "t",      "c",     "jusqu", "lorsqu", "puisqu",
        "te",    "tu",   "mon",    "ma",     "ton",    "ta",    "pas",    "contre"};
    return s;
}

const WordSet& secondaryWords() {
    static const WordSet s = {"avec",   "aussi",  "plusieurs", "cela",    "ainsi",     "beaucoup", "après",
                              "plupart", "quelques", "encore", "soit",    "assez",     "parmi",    "toujours",
                              "afin",   "presque", "alors",    "avant",   "mieux",     "durant",   "tandis",
                              "rien",   "depuis", "comment",   "quelque", "néanmoins", "jamais",   "loin",
                              "autour", "toutefois", "lorsque", "puisque", "lui"};
    return s;
}

const WordSet& pauseMarks() {
    static const WordSet s = {",", ".", "!", "?", ";", "—", "…", "(", ")", ":", "«", "»", "\"", "“", "”"};
    return s;
}

const std::map<std::string, std::string, std::less<>>& citationOverrides() {
    static const std::map<std::string, std::string, std::less<>> m = {
        {"est", "ɛ"},  {"plus", "ply"}, {"tous", "tu"}, {"un", "œ̃"},  {"six", "sis"}, {"dix", "dis"},
        {"fils", "fis"}, {"y", "i"},    {"ces", "se"},  {"os", "ɔs"},  {"ai", "e"},    {"es", "ɛ"},
        {"as", "a"},   {"eu", "y"},     {"eus", "y"},   {"eut", "y"},  {"août", "ut"}, {"pays", "pɛi"}};
    return m;
}

const std::map<std::string, std::string, std::less<>>& elisionPrefixes() {
    static const std::map<std::string, std::string, std::less<>> m = {
        {"jusqu", "ʒysk"}, {"lorsqu", "lɔʁsk"}, {"puisqu", "pɥisk"}, {"quoiqu", "kwak"}, {"qu", "k"},
        {"l", "l"},        {"d", "d"},          {"j", "ʒ"},          {"m", "m"},        {"n", "n"},
        {"s", "s"},        {"t", "t"},          {"c", "s"}};
    return m;
}

const std::map<std::string, std::string, std::less<>>& letterNames() {
    static const std::map<std::string, std::string, std::less<>> m = {
        {"a", "a"},  {"b", "be"}, {"c", "se"}, {"d", "de"}, {"e", "ə"},  {"f", "ɛf"}, {"g", "ʒe"},
        {"h", "aʃ"}, {"i", "i"},  {"j", "ʒi"}, {"k", "ka"}, {"l", "ɛl"}, {"m", "ɛm"}, {"n", "ɛn"},
        {"o", "o"},  {"p", "pe"}, {"q", "ky"}, {"r", "ɛʁ"}, {"s", "ɛs"}, {"t", "te"}, {"u", "y"},
        {"v", "ve"}, {"w", "dubləve"}, {"x", "iks"}, {"y", "iɡʁɛk"}, {"z", "zɛd"}};
    return m;
}

const text::Regex& regex(std::string_view pattern) {
    // Patterns are few and fixed; compile each once and share it.
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<text::Regex>, std::less<>> cache;
    std::lock_guard lock(mutex);
    auto it = cache.find(pattern);
    if (it == cache.end()) it = cache.emplace(std::string(pattern), std::make_unique<text::Regex>(pattern)).first;
    return *it->second;
}

bool isLetterCharacter(const std::string& c) {
    const auto first = text::firstCodePoint(c);
    return first && text::isAlphabetic(*first);
}

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string replaceEvery(std::string s, std::string_view from, std::string_view to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

std::string insertMark(std::string_view phonemes, char32_t mark) {
    std::u32string s = text::toUtf32(phonemes);
    const auto at = lastVowelIndex(s);
    if (!at) return std::string(phonemes);
    s.insert(s.begin() + static_cast<std::ptrdiff_t>(*at), mark);
    return text::fromUtf32(s);
}

std::string stripTrailingApostrophes(std::string s) {
    while (!s.empty() && s.back() == '\'') s.pop_back();
    return s;
}

std::vector<std::string> splitDropEmpty(std::string_view s, std::string_view separators) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : s) {
        if (separators.find(c) != std::string_view::npos) {
            if (!current.empty()) parts.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) parts.push_back(std::move(current));
    return parts;
}

// Elided head of a form such as "qu'il" when it is a known prefix.
std::optional<std::string> elidedHead(std::string_view w) {
    const auto quote = w.find('\'');
    if (quote == std::string_view::npos) return std::nullopt;
    const std::string head(w.substr(0, quote));
    if (!elisionPrefixes().count(head)) return std::nullopt;
    return head;
}

}  // namespace

// ---- Word-level phoneme rules ----

bool isVowel(char32_t c) {
    static const std::u32string v = U"aeiouyøœɛɔɑəɜ";
    return v.find(c) != std::u32string::npos;
}

bool isConsonant(char32_t c) {
    static const std::u32string v = U"bdfɡklmnpstvzʃʒʁjwɲŋ";
    return v.find(c) != std::u32string::npos;
}

std::optional<std::size_t> lastVowelIndex(std::u32string_view s) {
    for (std::size_t i = s.size(); i-- > 0;) {
        if (!isVowel(s[i])) continue;
        if (s[i] != U'ə') return i;
        for (std::size_t j = i; j-- > 0;) {
            if (isVowel(s[j])) return j;
        }
        return i;
    }
    return std::nullopt;
}

bool startsWithVowel(std::string_view phonemes) {
    for (char32_t c : text::toUtf32(phonemes)) {
        if (isStressMark(c)) continue;
        return isVowel(c) || c == U'w' || c == U'j';
    }
    return false;
}

std::vector<std::string> allMatches(std::string_view text, std::string_view pattern) {
    std::vector<std::string> out;
    for (const auto& m : regex(pattern).findAll(text)) {
        if (m.matched(1)) out.push_back(m.group(1));
    }
    return out;
}

std::string mapToEspeak(std::string_view phonemes, std::string_view word) {
    // 1. Symbols of the word model that the output writes differently.
    std::u32string mapped;
    for (char32_t c : text::toUtf32(phonemes)) {
        if (c == U'g') mapped.push_back(U'ɡ');
        else if (c == U'ɥ') mapped.push_back(U'y');
        else if (c != U'ʼ' && c != U'‿') mapped.push_back(c);
    }
    std::string p = text::fromUtf32(mapped);

    // 2. A spelled b before t, s or c stays voiced.
    if (regex("b[tsc]").contains(word)) p = regex("p(?=[tsk])").replaceFirst(p, "b");

    // 3. Schwa of a first syllable the model swallowed.
    const auto c = text::graphemes(word);
    std::u32string s = text::toUtf32(p);
    auto isOneOf = [](const std::string& ch, std::initializer_list<std::string_view> set) {
        for (auto x : set)
            if (ch == x) return true;
        return false;
    };
    if (s.size() >= 2 && c.size() >= 3 && c[1] == "e" && !isOneOf(c[0], {"a", "e", "i", "o", "u", "y"}) &&
        !isOneOf(c[2], {"a", "e", "i", "o", "u", "y", "s", "x", "z"}) && (c.size() == 3 || c[2] != c[3]) &&
        isConsonant(s[0]) && isConsonant(s[1]) && !isOnsetSecond(s[1])) {
        s.insert(s.begin() + 1, U'ə');
    }
    p = text::fromUtf32(s);

    // 4. An e before a doubled consonant is open.
    for (const auto& capture : allMatches(word, "e(ll|ss|tt|nn|mm|rr)")) {
        const std::string consonant = capture == "rr" ? "ʁ" : capture.substr(0, 1);
        const auto at = p.find("e" + consonant);
        if (at != std::string::npos) p.replace(at, 1, "ɛ");
    }

    // 5. Rounded vowels: closed before the stress vowel, open œ/ɔ kept where the syllable asks.
    s = text::toUtf32(p);
    const auto stressAt = lastVowelIndex(s);
    const bool doubled = regex("o(mm|nn|pp|ll|tt|rr|ff|cc)").contains(word);
    const bool spelledWithOe = word.find("œ") != std::string_view::npos;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool nasal = i + 1 < s.size() && s[i + 1] == kTilde;
        if (s[i] == U'œ' && !nasal) {
            if (stressAt && i < *stressAt) {
                s[i] = U'ø';
            } else if (i + 1 < s.size() && std::u32string_view(U"vptb").find(s[i + 1]) != std::u32string_view::npos &&
                       !spelledWithOe) {
                s[i] = U'ø';
            }
        } else if (s[i] == U'ɔ' && !nasal && stressAt && i < *stressAt) {
            const bool closed = i + 2 < s.size() && isConsonant(s[i + 1]) && isConsonant(s[i + 2]) &&
                                !isOnsetSecond(s[i + 2]);
            if (!closed && !doubled) s[i] = U'o';
        }
    }

    // 6. A schwa between single consonants inside the word is dropped.
    if (s.size() > 4) {
        for (std::size_t i = 2; i + 3 <= s.size(); ++i) {
            if (s[i] == U'ə' && isConsonant(s[i - 1]) && isVowel(s[i - 2]) && isConsonant(s[i + 1]) &&
                isVowel(s[i + 2])) {
                s.erase(s.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }

    // 7. Palatal nasal and glide.
    p = text::fromUtf32(s);
    p = regex("ɲ(?!$)").replaceAll(p, "nj");
    p = regex("(?<=[aeɛ])ɲ$").replaceAll(p, "nj");
    p = regex("(?<=[bdfɡkpstv][lʁ])ij(?=[aeiouyøœɛɔɑə])").replaceAll(p, "i");

    // 8. Long final o and y under a circumflex.
    if (regex("[ôû][^aeiouyéèêàâîôû]*e?s?$").contains(word)) {
        s = text::toUtf32(p);
        if (const auto at = lastVowelIndex(s); at && (s[*at] == U'o' || s[*at] == U'y')) {
            s.insert(s.begin() + static_cast<std::ptrdiff_t>(*at) + 1, U'ː');
            p = text::fromUtf32(s);
        }
    }
    return p;
}

std::string applyLiaison(std::string_view word, std::string_view phonemes) {
    std::string w;
    for (char ch : word)
        if (ch != '\'') w.push_back(ch);
    std::u32string ph = text::toUtf32(phonemes);
    std::optional<char32_t> h;
    for (std::size_t i = ph.size(); i-- > 0;) {
        if (!isStressMark(ph[i])) {
            h = ph[i];
            break;
        }
    }
    if (w.empty() || !h) return std::string(phonemes);
    const auto chars = text::graphemes(w);
    const std::string& last = chars.back();
    const std::string p(phonemes);
    auto replaceLast = [&](char32_t c) {
        ph.back() = c;
        return text::fromUtf32(ph);
    };

    if (last == "s" || last == "x" || last == "z") {
        if (*h == U's' || *h == U'z') {
            if (voicedFinalS().count(w)) return replaceLast(U'z');
            if (endsWith(w, "es")) return p + "z";
            return p;
        }
        if (sLiaisonWords().count(w)) return p + "z";
        if (regex("(is|us|és)$").contains(w)) return p;
        return p + "z";
    }
    if (last == "n") return nasalLiaisonWords().count(w) && *h == kTilde ? p + "n" : p;
    if (last == "t" || last == "d") {
        if (endsWith(w, "ent") && isConsonant(*h)) return p + "t";
        if (*h == U't' || *h == U'd') return p;
        if (tLiaisonWords().count(w)) return p + "t";
        if (regex("(ait|aient|eut|ont)$").contains(w)) return p + "t";
        return p;
    }
    if (last == "f") return w == "neuf" && *h == U'f' ? replaceLast(U'v') : p;
    if (last == "p") return (w == "trop" || w == "beaucoup") && *h != U'p' ? p + "p" : p;
    return p;
}

// ---- Sentence level ----

std::vector<Token> tokenize(std::string_view input) {
    const auto chars = text::graphemes(input);
    std::vector<Token> tokens;
    bool pendingSpace = false;
    std::size_t i = 0;
    auto takeLetters = [&](std::string& out) {
        while (i < chars.size() && isLetterCharacter(chars[i])) out += chars[i++];
    };
    while (i < chars.size()) {
        const std::string& ch = chars[i];
        const char32_t first = text::firstCodePoint(ch).value_or(0);
        if (text::isWhitespace(first)) {
            pendingSpace = true;
            ++i;
        } else if (text::isAlphabetic(first)) {
            std::string word;
            takeLetters(word);
            while (i + 1 < chars.size() && (chars[i] == "'" || chars[i] == "-") && isLetterCharacter(chars[i + 1])) {
                word += chars[i++];
                takeLetters(word);
            }
            if (i < chars.size() && chars[i] == "'") word += chars[i++];
            tokens.push_back({std::move(word), true, pendingSpace});
            pendingSpace = false;
        } else if (text::hasNumericValue(first) || ch == "_") {
            ++i;
        } else {
            tokens.push_back({ch, false, pendingSpace});
            pendingSpace = false;
            ++i;
        }
    }
    return tokens;
}

std::optional<std::pair<std::size_t, std::string>> matchPhrase(const std::vector<Token>& tokens, std::size_t at) {
    for (const auto& row : phrases()) {
        const std::size_t n = row.words.size();
        if (at + n > tokens.size()) continue;
        bool match = true;
        for (std::size_t k = 0; k < n && match; ++k) {
            const Token& t = tokens[at + k];
            match = t.isWord && text::toLower(t.text) == row.words[k];
        }
        if (match) return std::make_pair(n, row.phonemes);
    }
    return std::nullopt;
}

bool isSpelledAcronym(std::string_view token) {
    if (text::toUpper(token) != token || text::toLower(token) == token) return false;
    const auto chars = text::graphemes(token);
    if (chars.size() == 1)
        return letterNames().count(text::toLower(token)) && chars[0] != "A" && chars[0] != "Y";
    if (chars.size() < 2 || chars.size() > 5) return false;
    static const auto vowels = text::graphemes("AEIOUYÀÂÉÈÊËÎÏÔÛÙÜ");
    for (const auto& c : chars) {
        for (const auto& v : vowels)
            if (c == v) return false;
    }
    return true;
}

std::string spell(std::string_view word) {
    std::vector<std::string> names;
    for (const auto& c : text::graphemes(word)) {
        if (const auto it = letterNames().find(c); it != letterNames().end()) names.push_back(it->second);
    }
    std::string out;
    for (std::size_t k = 0; k < names.size(); ++k)
        out += k + 1 < names.size() ? insertMark(names[k], kSecondary) : addStress(names[k], Stress::primary);
    return out;
}

std::string stripStress(std::string_view phonemes) {
    std::string out = replaceEvery(std::string(phonemes), "ˈ", "");
    return replaceEvery(std::move(out), "ˌ", "");
}

std::string addStress(std::string_view phonemes, Stress stress) {
    switch (stress) {
        case Stress::none: return std::string(phonemes);
        case Stress::primary: return insertMark(phonemes, kPrimary);
        case Stress::secondary: return insertMark(phonemes, kSecondary);
    }
    return std::string(phonemes);
}

WordPhonemes wordPhonemes(const std::string& word, Stress stress, const Lookup& lookup) {
    const auto r = lookup(word);
    if (!r) {
        if (word.find_first_of("-'") == std::string::npos) return {};
        std::string joined;
        for (const auto& piece : splitDropEmpty(word, "-'")) joined += wordPhonemes(piece, Stress::none, lookup).phonemes;
        return {addStress(joined, stress), false};
    }
    if (r->kind == Pronunciation::Kind::ipa) {
        const bool aspirated = r->phonemes.rfind("ʼ", 0) == 0;
        return {addStress(mapToEspeak(r->phonemes, word), stress), aspirated};
    }
    if (stress == Stress::primary && r->phonemes.find("ˈ") != std::string::npos) return {r->phonemes, r->hAspire};
    return {addStress(stripStress(r->phonemes), stress), r->hAspire};
}

std::string join(const std::vector<JoinElement>& elements) {
    std::string out;
    bool previousWord = false;
    bool pendingSpace = false;
    for (const auto& e : elements) {
        pendingSpace = pendingSpace || e.spaceBefore;
        if (e.text.empty()) continue;
        if (!out.empty() && ((previousWord && e.isWord) || pendingSpace)) out += ' ';
        out += e.text;
        previousWord = e.isWord;
        pendingSpace = false;
    }
    return out;
}

std::optional<Pronunciation> lookup(const std::string& word, const KokoroAneLexicon& lexicon) {
    if (const auto it = citationOverrides().find(word); it != citationOverrides().end())
        return Pronunciation::ipa(it->second);
    if (auto value = lexicon.lookup(word))
        return Pronunciation::lexiconEntry(std::move(*value), lexicon.hAspireWords.count(text::toLower(word)) > 0);
    return std::nullopt;
}

namespace {

struct Item {
    bool isWord = false;
    std::string phonemes;
    std::string word;
    bool hAspire = false;
    bool spaceBefore = false;
};

WordPhonemes hyphenatedPhonemes(const std::string& core, const Lookup& lookup) {
    const auto parts = splitDropEmpty(core, "-");
    std::vector<WordPhonemes> said;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const std::string& part = parts[k];
        if (k == 0) {
            said.push_back(wordPhonemes(part, unstressedWords().count(part) ? Stress::none : Stress::primary, lookup));
        } else if (part == "t") {
            said.push_back({"t", false});  // euphonic t of a-t-il
        } else if (const auto it = reducedClitics().find(part); it != reducedClitics().end()) {
            said.push_back({it->second, false});
        } else if (unstressedClitics().count(part)) {
            said.push_back(wordPhonemes(part, Stress::none, lookup));
        } else {
            said.push_back(wordPhonemes(part, part == "moi" || part == "toi" ? Stress::secondary : Stress::primary, lookup));
        }
    }
    std::string joined;
    for (std::size_t k = 0; k < said.size(); ++k) {
        if (k + 1 < said.size() && !said[k + 1].hAspire && startsWithVowel(said[k + 1].phonemes))
            said[k].phonemes = applyLiaison(parts[k], said[k].phonemes);
        joined += said[k].phonemes;
    }
    return {joined, said.empty() ? false : said[0].hAspire};
}

}  // namespace

std::string phonemize(std::string_view input, const IsLexiconEntry& isLexiconEntry, const Lookup& lookup) {
    std::string prepared = text::nfc(input);
    prepared = replaceEvery(std::move(prepared), "’", "'");
    prepared = replaceEvery(std::move(prepared), "«", "“");
    prepared = replaceEvery(std::move(prepared), "»", "”");
    const auto tokens = tokenize(prepared);

    std::vector<Item> items;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token& token = tokens[i];
        if (!token.isWord) {
            items.push_back({false, token.text, "", false, token.spaceBefore});
            continue;
        }
        if (const auto phrase = matchPhrase(tokens, i)) {
            const auto& [count, phonemes] = *phrase;
            items.push_back({true, phonemes, text::toLower(tokens[i + count - 1].text), false, token.spaceBefore});
            i += count - 1;
            continue;
        }
        const std::string lowered = text::toLower(token.text);
        const bool endedWithApostrophe = !lowered.empty() && lowered.back() == '\'';
        const std::string w = stripTrailingApostrophes(lowered);

        if (isSpelledAcronym(token.text)) {
            items.push_back({true, spell(w), w, false, token.spaceBefore});
            continue;
        }

        std::string prefix;
        std::string core = w;
        if (endedWithApostrophe && elisionPrefixes().count(w)) {
            prefix = elisionPrefixes().find(w)->second;
            core.clear();
        } else if (w.find('\'') != std::string::npos && !isLexiconEntry(w)) {
            if (const auto head = elidedHead(w)) {
                prefix = elisionPrefixes().find(*head)->second;
                core = w.substr(head->size() + 1);
            }
        }

        std::string key = core;
        if (elidedHead(core)) key = core.substr(core.find('\'') + 1);

        Stress stress = Stress::primary;
        if (unstressedWords().count(key)) stress = Stress::none;
        else if (secondaryWords().count(key)) stress = Stress::secondary;
        const std::string next = i + 1 < tokens.size() ? tokens[i + 1].text : ".";
        if (pauseMarks().count(next)) stress = Stress::primary;

        WordPhonemes said;
        if (core.find('-') != std::string::npos && stress == Stress::primary) said = hyphenatedPhonemes(core, lookup);
        else if (!core.empty()) said = wordPhonemes(core, stress, lookup);
        if (!prefix.empty()) said.phonemes = mapToEspeak(prefix, "") + said.phonemes;
        items.push_back({true, std::move(said.phonemes), key, said.hAspire, token.spaceBefore});
    }

    for (std::size_t k = 0; k + 1 < items.size(); ++k) {
        const Item& next = items[k + 1];
        if (items[k].isWord && next.isWord && !next.hAspire && startsWithVowel(next.phonemes))
            items[k].phonemes = applyLiaison(items[k].word, items[k].phonemes);
    }

    std::vector<JoinElement> elements;
    elements.reserve(items.size());
    for (auto& item : items) elements.push_back({item.isWord, std::move(item.phonemes), item.spaceBefore});
    return join(elements);
}

}  // namespace zov::speech::FrenchPhonology
