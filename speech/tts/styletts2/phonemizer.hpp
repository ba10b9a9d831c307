#pragma once
// English text to one StyleTTS2 phoneme string (lexicon first, letter names
// for initialisms, the neural G2P model for the rest), and the phoneme string
// to the family's symbol ids.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "speech/runtime/logger.hpp"
#include "speech/tts/frontend/g2p_model.hpp"
#include "speech/tts/frontend/lexicon_asset_cache.hpp"

namespace zov::speech {

class StyleTTS2Phonemizer {
public:
    // Unknown words go to the G2P model of the default models root.
    StyleTTS2Phonemizer(LexiconTable wordToPhonemes, LexiconTable caseSensitiveWordToPhonemes);
    StyleTTS2Phonemizer(LexiconTable wordToPhonemes, LexiconTable caseSensitiveWordToPhonemes,
                        std::shared_ptr<G2PModel> g2p);

    // Space-joined phonemes of every token; "" for blank text. Throws
    // StyleTTS2Error::phonemizationFailed when no token resolved.
    std::string phonemize(std::string_view text) const;
    // phonemize, then the symbol ids with the pad first.
    std::vector<std::int32_t> encode(std::string_view text) const;

    // Diphthongs written as one capital letter (A I O W Y) spelled out.
    static std::string expandMisakiShorthand(std::string_view text);

    const LexiconTable& wordToPhonemes() const { return wordToPhonemes_; }
    const LexiconTable& caseSensitiveWordToPhonemes() const { return caseSensitiveWordToPhonemes_; }
    const std::shared_ptr<G2PModel>& g2p() const { return g2p_; }

private:
    static std::vector<std::string> splitWords(std::string_view text);
    const std::vector<std::string>* lookupLexicon(const std::string& word) const;
    static std::string normalizeKey(std::string_view word);
    std::optional<std::string> spellAsLetterNames(const std::string& word) const;

    AppLogger logger_{"StyleTTS2Phonemizer"};
    LexiconTable wordToPhonemes_;
    LexiconTable caseSensitiveWordToPhonemes_;
    std::shared_ptr<G2PModel> g2p_;
};

namespace StyleTTS2TextCleaner {
inline constexpr std::string_view padSymbol = "$";
// Sixteen marks, the last a space.
extern const std::string_view punctuation;
extern const std::string_view letters;
extern const std::string_view ipaLetters;
// Whole user-perceived characters: pad, punctuation, letters, IPA letters.
const std::vector<std::string>& symbols();
const std::unordered_map<std::string, std::int32_t>& dictionary();
std::size_t vocabularySize();
// Characters outside the table are dropped.
std::vector<std::int32_t> encode(std::string_view text, bool prependPad);
}  // namespace StyleTTS2TextCleaner

}  // namespace zov::speech
