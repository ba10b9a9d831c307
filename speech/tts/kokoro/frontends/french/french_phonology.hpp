#pragma once
// French rule engine of the Kokoro front end: tokenising, fixed phrases,
// acronyms, elision, stress, hyphenated forms, liaison and joining, plus the
// spelling-guided adjustment of phonemes that come from a word model. Pure
// functions over constant tables; no letter-to-sound rules of its own.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "speech/tts/kokoro/frontends/kokoro_lexicon.hpp"

namespace zov::speech::FrenchPhonology {

struct Token {
    std::string text;
    bool isWord = false;
    bool spaceBefore = false;
    bool operator==(const Token&) const = default;
};

// A word's pronunciation: from the lexicon (already in output form) or a
// citation/model phoneme text that still needs the spelling-guided adjustment.
struct Pronunciation {
    enum class Kind { lexiconEntry, ipa };
    Kind kind = Kind::ipa;
    std::string phonemes;
    bool hAspire = false;  // lexicon entries only; an ipa text marks it with a leading "ʼ"

    static Pronunciation lexiconEntry(std::string phonemes, bool hAspire) {
        return {Kind::lexiconEntry, std::move(phonemes), hAspire};
    }
    static Pronunciation ipa(std::string phonemes) { return {Kind::ipa, std::move(phonemes), false}; }
    bool operator==(const Pronunciation&) const = default;
};

enum class Stress { primary, secondary, none };

struct WordPhonemes {
    std::string phonemes;
    bool hAspire = false;
    bool operator==(const WordPhonemes&) const = default;
};

struct JoinElement {
    bool isWord = false;
    std::string text;
    bool spaceBefore = false;
};

using IsLexiconEntry = std::function<bool(const std::string& word)>;
using Lookup = std::function<std::optional<Pronunciation>(const std::string& word)>;

// ---- Word-level phoneme rules ----
bool isVowel(char32_t c);
bool isConsonant(char32_t c);
std::optional<std::size_t> lastVowelIndex(std::u32string_view scalars);
bool startsWithVowel(std::string_view phonemes);
// Capture group 1 of every match, in order (matches without it skipped).
std::vector<std::string> allMatches(std::string_view text, std::string_view pattern);
std::string mapToEspeak(std::string_view phonemes, std::string_view word);
std::string applyLiaison(std::string_view word, std::string_view phonemes);

// ---- Sentence level ----
// Never fails: unknown words drop out, digits and "_" vanish.
std::string phonemize(std::string_view text, const IsLexiconEntry& isLexiconEntry, const Lookup& lookup);
std::optional<Pronunciation> lookup(const std::string& word, const KokoroAneLexicon& lexicon);

std::vector<Token> tokenize(std::string_view text);
std::optional<std::pair<std::size_t, std::string>> matchPhrase(const std::vector<Token>& tokens, std::size_t at);
bool isSpelledAcronym(std::string_view token);
std::string spell(std::string_view word);
WordPhonemes wordPhonemes(const std::string& word, Stress stress, const Lookup& lookup);
std::string addStress(std::string_view phonemes, Stress stress);
std::string stripStress(std::string_view phonemes);
std::string join(const std::vector<JoinElement>& elements);

}  // namespace zov::speech::FrenchPhonology
