#include "speech/tts/kokoro/frontends/english/english_phonemizer.hpp"

#include <exception>

#include "platform/text/text.hpp"
#include "speech/runtime/logger.hpp"
#include "speech/tts/frontend/english_text_normalizer.hpp"
#include "speech/tts/kokoro/shared/kokoro_types.hpp"

namespace zov::speech {

namespace {

const AppLogger& logger() {
    static const AppLogger l("KokoroAneEnglishPhonemizer");
    return l;
}

char32_t firstScalar(const std::string& character) { return text::firstCodePoint(character).value_or(0); }
bool isLetter(const std::string& c) { return !c.empty() && text::isAlphabetic(firstScalar(c)); }
bool isNumber(const std::string& c) { return !c.empty() && text::hasNumericValue(firstScalar(c)); }
bool isWhitespace(const std::string& c) { return !c.empty() && text::isWhitespace(firstScalar(c)); }

// Separators (Z*) and the line breaks U+000A..U+000D, U+0085.
bool isTrimmed(char32_t c) {
    switch (text::category(c)) {
        case text::Category::SpaceSeparator:
        case text::Category::LineSeparator:
        case text::Category::ParagraphSeparator: return true;
        default: return (c >= 0x0A && c <= 0x0D) || c == 0x85;
    }
}

std::string trimmed(std::string_view s) {
    std::u32string u = text::toUtf32(s);
    std::size_t b = 0, e = u.size();
    while (b < e && isTrimmed(u[b])) ++b;
    while (e > b && isTrimmed(u[e - 1])) --e;
    return text::fromUtf32(std::u32string_view(u).substr(b, e - b));
}

const std::set<std::string>& smartApostrophes() {
    static const std::set<std::string> s = {"\u2019", "\u2018", "\u02BC"};
    return s;
}

const std::set<std::string>& knownLeadingApostropheWords() {
    static const std::set<std::string> s = {"'cause", "'em", "'til", "'tis", "'twas", "'twere"};
    return s;
}

bool startsKnownLeadingApostropheWord(const std::vector<std::string>& chars, std::size_t at) {
    std::string run = "'";
    std::size_t i = at + 1;
    if (i >= chars.size() || !isLetter(chars[i])) return false;
    while (i < chars.size() && isLetter(chars[i])) run += chars[i++];
    return knownLeadingApostropheWords().count(text::toLower(run)) > 0;
}

std::optional<std::string> joinedTokens(const std::vector<std::string>& tokens) {
    if (tokens.empty()) return std::nullopt;
    std::string out;
    for (const auto& t : tokens) out += t;
    return out;
}

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The word without its last two characters ("'s"), when that is non-empty and
// does not end in an apostrophe.
std::optional<std::string> possessiveBase(const std::string& word) {
    auto chars = text::graphemes(word);
    if (chars.size() < 2) return std::nullopt;
    chars.resize(chars.size() - 2);
    if (chars.empty() || chars.back() == "'") return std::nullopt;
    std::string base;
    for (const auto& c : chars) base += c;
    return base;
}

std::string lastCharacter(std::string_view s) {
    const auto chars = text::graphemes(s);
    return chars.empty() ? std::string() : chars.back();
}

}  // namespace

std::string KokoroAneEnglishPhonemizer::normalizeApostrophes(std::string_view input) {
    const auto chars = text::graphemes(input);
    bool any = false;
    for (const auto& c : chars) any = any || smartApostrophes().count(c);
    if (!any) return std::string(input);
    std::string out;
    for (const auto& c : chars) out += smartApostrophes().count(c) ? std::string("'") : c;
    return out;
}

std::vector<std::string> KokoroAneEnglishPhonemizer::splitWords(std::string_view input) {
    const auto chars = text::graphemes(input);
    std::vector<std::string> out;
    std::string current;
    auto flush = [&] {
        if (!current.empty()) out.push_back(std::move(current));
        current.clear();
    };
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const std::string& c = chars[i];
        if (isWhitespace(c)) {
            flush();
        } else if (c == "'") {
            const bool beforeWordCharacter = i + 1 < chars.size() && (isLetter(chars[i + 1]) || isNumber(chars[i + 1]));
            if (!current.empty() && beforeWordCharacter) {
                current += c;
            } else if (!current.empty()) {
                flush();
                out.push_back("'");
            } else if (startsKnownLeadingApostropheWord(chars, i)) {
                current = "'";
            } else {
                out.push_back("'");
            }
        } else if (isLetter(c) || isNumber(c) || c == "-") {
            current += c;
        } else {
            flush();
            out.push_back(c);
        }
    }
    flush();
    return out;
}

std::string KokoroAneEnglishPhonemizer::normalizeKey(std::string_view word) {
    std::u32string kept;
    for (char32_t c : text::toUtf32(text::toLower(word))) {
        if (text::isLetter(c) || text::isMark(c) || text::isDigit(c) || c == U'\'') kept.push_back(c);
    }
    return text::fromUtf32(kept);
}

std::string KokoroAneEnglishPhonemizer::clitic(std::string_view phonemes, bool british) {
    static const std::set<std::string> voicelessNonSibilants = {"p", "t", "k", "f", "θ"};
    static const std::set<std::string> sibilants = {"s", "z", "ʃ", "ʒ", "ʧ", "ʤ"};
    const std::string last = lastCharacter(phonemes);
    if (voicelessNonSibilants.count(last)) return "s";
    if (sibilants.count(last)) return british ? "ɪz" : "ᵻz";
    return "z";
}

std::string KokoroAneEnglishPhonemizer::phonemize(std::string_view input, const Fallback& fallback) const {
    const std::string text = trimmed(text::sanitizeUtf8(input));
    if (text.empty()) throw KokoroAneError::inputProcessingFailed("(empty input)");
    std::vector<std::string> entries;
    for (const auto& token : splitWords(normalizeApostrophes(text))) {
        if (token.empty()) continue;
        if (text::graphemeCount(token) == 1 && !isLetter(token) && !isNumber(token)) {
            if (!allowedPunctuation.count(token)) continue;
            if (entries.empty()) entries.push_back(token);
            else entries.back() += token;
            continue;
        }
        if (auto resolved = resolveWord(token, true, fallback)) entries.push_back(std::move(*resolved));
    }
    std::string joined;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) joined += ' ';
        joined += entries[i];
    }
    if (joined.empty()) throw KokoroAneError::inputProcessingFailed("produced no phonemes for input '" + text + "'");
    return joined;
}

std::optional<std::string> KokoroAneEnglishPhonemizer::resolveWord(const std::string& word, bool allowFallback,
                                                                   const Fallback& fallback) const {
    const std::string key = normalizeKey(word);
    const std::string lowered = text::toLower(word);
    if (!customLexicon.empty()) {
        if (auto it = customLexicon.find(word); it != customLexicon.end()) return it->second;
        if (auto it = customLexicon.find(key); it != customLexicon.end()) return it->second;
    }
    if (EnglishInitialisms::letterNameOverrides().count(word)) {
        if (auto spelled = spellAsLetterNames(word)) return spelled;
        logger().warning("Letter-name override '" + word +
                         "' unspellable (missing per-letter lexicon entries); falling back to the bundled pronunciation");
    }
    if (auto found = lookupMisakiWord(word)) return found;
    if (EnglishInitialisms::isCandidate(word)) {
        if (auto spelled = spellAsLetterNames(word)) return spelled;
    }
    if (auto whole = resolveWholeCompoundPossessive(word, lowered)) return whole;
    if (word.find('-') != std::string::npos) {
        if (auto compound = resolveHyphenatedCompound(word, allowFallback, fallback)) return compound;
    }
    if (auto possessive = resolvePossessive(word, lowered, fallback)) return possessive;
    if (!allowFallback || key.empty() || !fallback) return std::nullopt;
    std::optional<std::vector<std::string>> tokens;
    try {
        tokens = fallback(key);
    } catch (const std::exception& e) {
        logger().warning("G2P failed on word '" + key + "': " + e.what());
        throw;
    }
    if (tokens) {
        if (auto joined = joinedTokens(*tokens)) return joined;
    }
    logger().warning("G2P returned nil for word '" + key + "' \u2014 skipping");
    return std::nullopt;
}

std::optional<std::string> KokoroAneEnglishPhonemizer::lookupMisakiWord(const std::string& word) const {
    // The first entry found decides, even when it is empty.
    auto pick = [](const LexiconTable& table, const std::string& k) -> std::optional<std::optional<std::string>> {
        const auto it = table.find(k);
        if (it == table.end()) return std::nullopt;
        return joinedTokens(it->second);
    };
    const std::string key = normalizeKey(word);
    if (!caseSensitiveWordToPhonemes.empty()) {
        if (auto r = pick(caseSensitiveWordToPhonemes, word)) return *r;
        if (auto r = pick(caseSensitiveWordToPhonemes, key)) return *r;
    }
    if (auto r = pick(wordToPhonemes, text::toLower(word))) return *r;
    if (auto r = pick(wordToPhonemes, key)) return *r;
    return std::nullopt;
}

std::optional<std::string> KokoroAneEnglishPhonemizer::spellAsLetterNames(const std::string& word) const {
    const auto chars = text::graphemes(word);
    if (chars.empty()) return std::nullopt;
    std::string out;
    for (const auto& c : chars) {
        const auto it = caseSensitiveWordToPhonemes.find(c);
        if (it == caseSensitiveWordToPhonemes.end()) return std::nullopt;
        auto letter = joinedTokens(it->second);
        if (!letter) return std::nullopt;
        if (!out.empty()) out += ' ';
        out += *letter;
    }
    return out;
}

std::optional<std::string> KokoroAneEnglishPhonemizer::resolveWholeCompoundPossessive(const std::string& word,
                                                                                      const std::string& lowered) const {
    if (word.find('-') == std::string::npos || !endsWith(lowered, "'s")) return std::nullopt;
    const auto base = possessiveBase(word);
    if (!base) return std::nullopt;
    std::optional<std::string> phonemes;
    if (auto it = customLexicon.find(*base); it != customLexicon.end()) phonemes = it->second;
    else if (auto it2 = customLexicon.find(normalizeKey(*base)); it2 != customLexicon.end()) phonemes = it2->second;
    else phonemes = lookupMisakiWord(*base);
    if (!phonemes || phonemes->empty()) return std::nullopt;
    return *phonemes + clitic(*phonemes, british);
}

std::optional<std::string> KokoroAneEnglishPhonemizer::resolveHyphenatedCompound(const std::string& word,
                                                                                 bool allowFallback,
                                                                                 const Fallback& fallback) const {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= word.size()) {
        const std::size_t dash = word.find('-', start);
        const std::size_t end = dash == std::string::npos ? word.size() : dash;
        if (end > start) pieces.push_back(word.substr(start, end - start));
        if (dash == std::string::npos) break;
        start = dash + 1;
    }
    if (pieces.size() < 2) return std::nullopt;
    std::string out;
    for (const auto& piece : pieces) {
        auto resolved = resolveWord(piece, allowFallback, fallback);
        if (!resolved || resolved->empty()) return std::nullopt;
        if (!out.empty()) out += ' ';
        out += *resolved;
    }
    return out;
}

std::optional<std::string> KokoroAneEnglishPhonemizer::resolvePossessive(const std::string& word,
                                                                         const std::string& lowered,
                                                                         const Fallback& fallback) const {
    if (text::graphemeCount(lowered) <= 2 || !endsWith(lowered, "'s")) return std::nullopt;
    const auto base = possessiveBase(word);
    if (!base) return std::nullopt;
    auto resolved = resolveWord(*base, false, fallback);
    if (!resolved || resolved->empty()) return std::nullopt;
    return *resolved + clitic(*resolved, british);
}

}  // namespace zov::speech
