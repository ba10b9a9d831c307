#pragma once
// English text (already normalised for speech) to the Kokoro model's phoneme
// text: lexicons first, then letter names, compounds and possessives, and a
// caller-supplied word model as the last resort.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "speech/tts/frontend/lexicon_asset_cache.hpp"

namespace zov::speech {

class KokoroAneEnglishPhonemizer {
public:
    // Given a word's normalised key: its tokens, or nothing / an empty list
    // when the model has no pronunciation. An exception aborts the call.
    using Fallback = std::function<std::optional<std::vector<std::string>>(const std::string& key)>;

    LexiconTable wordToPhonemes;
    LexiconTable caseSensitiveWordToPhonemes;
    std::unordered_map<std::string, std::string> customLexicon;
    std::set<std::string> allowedPunctuation;  // single characters
    bool british = false;

    // Throws KokoroAneError::inputProcessingFailed for empty input or when no
    // phonemes result; the fallback's own failures pass through unchanged.
    std::string phonemize(std::string_view text, const Fallback& fallback) const;

    static std::string normalizeApostrophes(std::string_view text);
    static std::vector<std::string> splitWords(std::string_view text);
    static std::string normalizeKey(std::string_view word);
    // The possessive ending after a pronunciation: "s", "ᵻz" ("ɪz" when british) or "z".
    static std::string clitic(std::string_view phonemes, bool british);

private:
    std::optional<std::string> resolveWord(const std::string& word, bool allowFallback, const Fallback& fallback) const;
    std::optional<std::string> lookupMisakiWord(const std::string& word) const;
    std::optional<std::string> spellAsLetterNames(const std::string& word) const;
    std::optional<std::string> resolveWholeCompoundPossessive(const std::string& word, const std::string& lowered) const;
    std::optional<std::string> resolveHyphenatedCompound(const std::string& word, bool allowFallback,
                                                         const Fallback& fallback) const;
    std::optional<std::string> resolvePossessive(const std::string& word, const std::string& lowered,
                                                 const Fallback& fallback) const;
};

}  // namespace zov::speech
