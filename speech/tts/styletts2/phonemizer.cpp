#include "speech/tts/styletts2/phonemizer.hpp"

#include <set>

#include "platform/base/error.hpp"
#include "platform/text/text.hpp"
#include "speech/tts/frontend/english_text_normalizer.hpp"
#include "speech/tts/styletts2/constants.hpp"

namespace zov::speech {

namespace StyleTTS2TextCleaner {

const std::string_view punctuation = ";:,.!?\u00A1\u00BF\u2014\u2026\"\u00AB\u00BB\u201C\u201D ";
const std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// The apostrophe with the combining vertical line below is one character.
const std::string_view ipaLetters =
    "ɑɐɒæɓʙβɔɕçɗɖðʤəɘɚɛɜɝɞɟʄɡɠɢʛɦɧħɥʜɨɪʝɭɬɫɮʟɱɯɰŋɳɲɴøɵɸθœɶʘɹɺɾɻʀʁɽʂʃʈʧʉʊʋⱱʌɣɤʍχʎʏʑʐʒʔʡʕʢǀǁǂǃˈˌːˑʼʴʰʱʲʷˠˤ˞↓↑→↗↘"
    "'\u0329'ᵻ";

const std::vector<std::string>& symbols() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> out{std::string(padSymbol)};
        for (std::string_view part : {punctuation, letters, ipaLetters})
            for (auto& g : text::graphemes(part)) out.push_back(std::move(g));
        return out;
    }();
    return list;
}

const std::unordered_map<std::string, std::int32_t>& dictionary() {
    static const std::unordered_map<std::string, std::int32_t> table = [] {
        std::unordered_map<std::string, std::int32_t> out;
        const auto& s = symbols();
        for (std::size_t i = 0; i < s.size(); ++i) out.emplace(s[i], static_cast<std::int32_t>(i));
        return out;
    }();
    return table;
}

std::size_t vocabularySize() { return symbols().size(); }

std::vector<std::int32_t> encode(std::string_view text, bool prependPad) {
    const auto& table = dictionary();
    const auto characters = text::graphemes(text);
    std::vector<std::int32_t> ids;
    ids.reserve(characters.size() + (prependPad ? 1 : 0));
    if (prependPad) ids.push_back(0);
    for (const auto& c : characters)
        if (auto it = table.find(c); it != table.end()) ids.push_back(it->second);
    return ids;
}

}  // namespace StyleTTS2TextCleaner

namespace {

const std::unordered_map<std::string, std::string_view>& misakiShorthand() {
    static const std::unordered_map<std::string, std::string_view> table{
        {"A", "eɪ"}, {"I", "aɪ"}, {"O", "oʊ"}, {"W", "aʊ"}, {"Y", "ɔɪ"}};
    return table;
}

std::string joined(const std::vector<std::string>& tokens, std::string_view separator = "") {
    std::string out;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (i) out += separator;
        out += tokens[i];
    }
    return out;
}

bool isPunctuationToken(const std::string& token) {
    static const std::set<std::string> marks = [] {
        std::set<std::string> out;
        for (auto& g : text::graphemes(StyleTTS2TextCleaner::punctuation)) out.insert(std::move(g));
        return out;
    }();
    for (const auto& g : text::graphemes(token))
        if (!marks.count(g)) return false;
    return true;
}

std::string firstCharacters(std::string_view text, std::size_t count) {
    const auto ranges = text::graphemeRanges(text);
    if (ranges.size() <= count) return std::string(text);
    return std::string(text.substr(0, ranges[count].first));
}

}  // namespace

StyleTTS2Phonemizer::StyleTTS2Phonemizer(LexiconTable wordToPhonemes, LexiconTable caseSensitiveWordToPhonemes)
    : StyleTTS2Phonemizer(std::move(wordToPhonemes), std::move(caseSensitiveWordToPhonemes), G2PModel::shared()) {}

StyleTTS2Phonemizer::StyleTTS2Phonemizer(LexiconTable wordToPhonemes, LexiconTable caseSensitiveWordToPhonemes,
                                         std::shared_ptr<G2PModel> g2p)
    : wordToPhonemes_(std::move(wordToPhonemes)),
      caseSensitiveWordToPhonemes_(std::move(caseSensitiveWordToPhonemes)),
      g2p_(std::move(g2p)) {}

std::string StyleTTS2Phonemizer::expandMisakiShorthand(std::string_view text) {
    const auto& table = misakiShorthand();
    std::string out;
    out.reserve(text.size());
    for (const auto& c : text::graphemes(text)) {
        if (auto it = table.find(c); it != table.end())
            out += it->second;
        else
            out += c;
    }
    return out;
}

std::vector<std::string> StyleTTS2Phonemizer::splitWords(std::string_view input) {
    std::vector<std::string> tokens;
    std::string current;
    auto flush = [&] {
        if (!current.empty()) tokens.push_back(std::move(current));
        current.clear();
    };
    for (auto& c : text::graphemes(input)) {
        const char32_t first = text::firstCodePoint(c).value_or(U'\uFFFD');
        if (text::isWhitespace(first)) {
            flush();
        } else if (text::isLetter(first) || text::isNumber(first) || first == U'\'' || first == U'-') {
            current += c;
        } else {
            flush();
            tokens.push_back(std::move(c));
        }
    }
    flush();
    return tokens;
}

std::string StyleTTS2Phonemizer::normalizeKey(std::string_view word) {
    std::u32string kept;
    for (char32_t c : text::toUtf32(text::toLower(word)))
        if (text::isLetter(c) || text::isDigit(c) || c == U'\'') kept.push_back(c);
    return text::fromUtf32(kept);
}

const std::vector<std::string>* StyleTTS2Phonemizer::lookupLexicon(const std::string& word) const {
    if (!caseSensitiveWordToPhonemes_.empty())
        if (auto it = caseSensitiveWordToPhonemes_.find(word); it != caseSensitiveWordToPhonemes_.end())
            return &it->second;
    const std::string key = normalizeKey(word);
    if (key.empty()) return nullptr;
    if (auto it = caseSensitiveWordToPhonemes_.find(key); it != caseSensitiveWordToPhonemes_.end()) return &it->second;
    if (auto it = wordToPhonemes_.find(key); it != wordToPhonemes_.end()) return &it->second;
    return nullptr;
}

std::optional<std::string> StyleTTS2Phonemizer::spellAsLetterNames(const std::string& word) const {
    if (word.empty() || caseSensitiveWordToPhonemes_.empty()) return std::nullopt;
    std::vector<std::string> letters;
    for (const auto& c : text::graphemes(word)) {
        auto it = caseSensitiveWordToPhonemes_.find(c);
        if (it == caseSensitiveWordToPhonemes_.end() || it->second.empty()) return std::nullopt;
        letters.push_back(expandMisakiShorthand(joined(it->second)));
    }
    return joined(letters, " ");
}

std::string StyleTTS2Phonemizer::phonemize(std::string_view input) const {
    const std::string trimmed = text::trim(input);
    if (trimmed.empty()) return "";
    const std::string normalized = EnglishTextNormalizer::normalizeForFrontend(trimmed);
    const auto tokens = splitWords(normalized);

    std::vector<std::string> out;
    out.reserve(tokens.size());
    std::size_t lexiconHits = 0, g2pHits = 0;
    bool resolved = false;
    const auto& overrides = EnglishInitialisms::letterNameOverrides();
    for (const auto& token : tokens) {
        if (token.empty()) continue;
        if (isPunctuationToken(token)) {
            out.push_back(token);
            resolved = true;
            continue;
        }
        if (overrides.count(token)) {
            if (auto spelled = spellAsLetterNames(token)) {
                out.push_back(std::move(*spelled));
                ++lexiconHits;
                resolved = true;
                continue;
            }
            logger_.notice("Letter-name override '" + token +
                           "' unspellable (missing per-letter lexicon entries); falling back to the bundled "
                           "pronunciation");
        }
        if (const auto* entry = lookupLexicon(token); entry && !entry->empty()) {
            out.push_back(expandMisakiShorthand(joined(*entry)));
            ++lexiconHits;
            resolved = true;
            continue;
        }
        if (EnglishInitialisms::isCandidate(token))
            if (auto spelled = spellAsLetterNames(token)) {
                out.push_back(std::move(*spelled));
                ++lexiconHits;
                resolved = true;
                continue;
            }
        try {
            const auto phonemes = g2p_ ? g2p_->phonemize(token) : std::nullopt;
            if (phonemes && !phonemes->empty()) {
                out.push_back(expandMisakiShorthand(joined(*phonemes)));
                ++g2pHits;
                resolved = true;
            } else {
                logger_.notice("G2P returned nil for '" + token + "'; passing graphemes");
                out.push_back(token);
            }
        } catch (const std::exception& e) {
            if (isCancellation(e)) throw;
            logger_.warning("G2P failed for '" + token + "': " + e.what() + "; passing graphemes");
            out.push_back(token);
        }
    }
    if (!wordToPhonemes_.empty())
        logger_.debug("Phonemized " + std::to_string(tokens.size()) + " tokens — lexicon hits: " +
                      std::to_string(lexiconHits) + ", G2P fallback: " + std::to_string(g2pHits));
    if (!resolved)
        throw StyleTTS2Error::phonemizationFailed("no words resolved by lexicon or G2P (input='" +
                                                  firstCharacters(input, 40) + "')");
    return joined(out, " ");
}

std::vector<std::int32_t> StyleTTS2Phonemizer::encode(std::string_view text) const {
    return StyleTTS2TextCleaner::encode(phonemize(text), true);
}

}  // namespace zov::speech
