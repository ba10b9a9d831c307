#pragma once
// Spanish text to the Kokoro model's phoneme text by rule: word-level letter
// to sound, syllables and stress; sentence-level function-word stress,
// acronyms, an exception lexicon, allophones and cross-word rules.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "speech/tts/kokoro/frontends/kokoro_lexicon.hpp"

namespace zov::speech::SpanishG2P {

enum class Stress { primary, secondary, none };

enum class SegmentKind { consonant, vowel, glide };

struct Segment {
    std::string phone;  // empty for a silent medial "h"
    SegmentKind kind = SegmentKind::consonant;
    bool accented = false;
    bool operator==(const Segment&) const = default;
};

struct Syllable {
    std::vector<std::size_t> onset;
    std::vector<std::size_t> nucleus;
    std::vector<std::size_t> coda;
};

struct Token {
    std::string text;
    bool isWord = false;
    bool operator==(const Token&) const = default;
};

enum class ItemKind { word, acronym, punctuation };

struct Item {
    ItemKind kind;
    std::string text;
    Stress stress;
};

// ---- Word level ----
std::string phonemizeWord(std::string_view word, Stress stress);
std::string foldForeign(std::string_view text);
std::vector<Segment> segment(const std::vector<std::string>& letters);
// Some glides become vowels; nothing when there is no peak at all.
std::optional<std::vector<Syllable>> syllabify(std::vector<Segment>& segments);
std::size_t stressedSyllable(std::string_view word, const std::vector<Segment>& segments,
                             const std::vector<Syllable>& syllables);
std::pair<std::string, std::string> nucleus(const Syllable& syllable, const std::vector<Segment>& segments);
std::string stripAccent(std::string_view character);

// ---- Sentence level ----
// Never fails; the result may be empty.
std::string phonemize(std::string_view text, const KokoroAneLexicon& lexicon);
std::vector<Token> tokenize(std::string_view text);
bool isAcronym(std::string_view word);
std::string spell(std::string_view word);
std::string applyAllophones(std::string_view phonemes, std::optional<char32_t> previous, bool firstPhoneOnly);

}  // namespace zov::speech::SpanishG2P
