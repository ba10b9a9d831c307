#pragma once
// Rules on pinyin syllables: reading tone-marked and tone-digit pinyin,
// erhua (the r-colouring suffix 儿) and tone sandhi.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zov::speech {

namespace MandarinPinyinNormalizer {

// One pinyin syllable: letters without tone (ü written "v"), tone 1-4 or 5
// for the neutral tone, and the two erhua flags.
struct Syllable {
    std::string base;
    int tone = 5;
    bool erhua = false;
    bool isErhuaSuffix = false;

    Syllable() = default;
    Syllable(std::string base, int tone, bool erhua = false, bool isErhuaSuffix = false)
        : base(std::move(base)), tone(tone), erhua(erhua), isErhuaSuffix(isErhuaSuffix) {}
    bool operator==(const Syllable&) const = default;
};

// Tone-marked pinyin ("zhōng"); the last tone mark decides the tone, other
// characters are kept as they are. Never fails.
Syllable normalize(std::string_view pinyin);
// Letters followed by one tone digit 1-5 ("zi4", "Lv3", "lü3"), else nothing.
std::optional<Syllable> parseDigitForm(std::string_view text);

}  // namespace MandarinPinyinNormalizer

namespace MandarinErhua {

// Whether the word's final 儿 (or 兒) is the r-colouring of the syllable
// before it; `preceding` are the characters before the word in its run.
bool isSuffix(const std::vector<std::string>& word, const std::vector<std::string>& preceding);
// Folds "er" syllables marked as suffix into the syllable before them.
void merge(std::vector<MandarinPinyinNormalizer::Syllable>& syllables);

}  // namespace MandarinErhua

namespace MandarinToneSandhi {

// 不 and 一 by their neighbour's tone, then runs of third tones.
void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables);

}  // namespace MandarinToneSandhi

namespace MandarinToneSandhiPOS {

// The same rules knowing words (half-open syllable ranges in text order) and
// one part-of-speech tag per word. Throws std::invalid_argument when the two
// lists differ in length or a range is not within the syllable list.
void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables,
           const std::vector<std::pair<std::size_t, std::size_t>>& words, const std::vector<std::string>& tags);

}  // namespace MandarinToneSandhiPOS

}  // namespace zov::speech
