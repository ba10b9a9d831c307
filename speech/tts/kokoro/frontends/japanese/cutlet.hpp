#pragma once
// Normalised Japanese text to Kokoro phonemes: text preparation (wave dash
// before digits, small katakana, compatibility forms, numbers read in kana),
// segmentation with readings, word-list joining, kana-by-kana mapping with
// neighbours in view, punctuation and spacing.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "speech/tts/kokoro/frontends/japanese/tokenizer.hpp"

namespace zov::speech::JapaneseCutlet {

struct Word {
    std::string surface;
    std::string hira;
    std::int64_t charType = 0;
    bool operator==(const Word&) const = default;
};

struct Token {
    std::string surface;
    bool space = false;
    bool operator==(const Token&) const = default;
};

// Never fails; empty when nothing could be converted.
std::string phonemize(std::string_view text, const JapaneseTokenizer& tokenizer, const std::set<std::string>& words);
// Half-width katakana widened, "～" before a digit made a wave dash.
std::string foldingHalfWidthForms(std::string_view text);

std::string normalize(std::string_view text);
std::string katakanaToHiragana(std::string_view text);
std::vector<Token> romajiTokens(const std::vector<Word>& words, const std::set<std::string>& dictionaryWords);
std::string romajiWord(const Word& word);
std::string singleMapping(const std::optional<std::string>& previous, const std::string& current,
                          const std::optional<std::string>& next);
std::optional<std::string> addDakuten(std::string_view kana);
std::string removingSpacesAroundGlottalStop(std::string_view text);
bool isDecimalDigit(std::string_view character);

}  // namespace zov::speech::JapaneseCutlet
