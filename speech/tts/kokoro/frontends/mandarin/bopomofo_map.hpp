#pragma once
// The Mandarin voices' phoneme symbols: a pinyin syllable written as its
// initial's bopomofo letter, one symbol for its final, an optional r-colouring
// mark and the tone digit; and standard bopomofo read back into pinyin.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "speech/tts/kokoro/frontends/mandarin/pinyin_rules.hpp"

namespace zov::speech::MandarinBopomofoMap {

// The 21 initials in the order they are tried as prefixes ("zh" before "z").
const std::vector<std::string>& initials();
const std::map<std::string, std::string>& initialMap();
const std::map<std::string, std::string>& bopomofoInitialMap();
const std::map<std::string, std::string>& finalMap();
const std::map<std::string, std::string>& standaloneFinalSpelling();
const std::map<std::string, std::string>& canonicalFinalForStandalone();
const std::map<std::string, std::string>& bopomofoFinalMap();
// The 15 characters the pipeline passes through as punctuation.
const std::set<std::string>& allowedPunctuation();

// Phoneme text of a syllable, or nothing when it cannot be written.
std::optional<std::string> encode(std::string_view syllable, int tone, bool erhua);
// A standard bopomofo syllable (tone mark or digit optional) in pinyin.
std::optional<MandarinPinyinNormalizer::Syllable> decode(std::string_view bopomofo);
// "i" after z, c, s becomes "ii"; after zh, ch, sh, r "iii".
void sibilantIFix(std::string_view initial, std::string& final);

}  // namespace zov::speech::MandarinBopomofoMap
