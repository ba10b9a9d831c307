#pragma once
// Japanese text to words with readings: a lattice of dictionary words and
// unknown-word candidates at every character, joined by connection costs,
// and the cheapest path through it.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "speech/tts/kokoro/frontends/japanese/mecab_dictionary.hpp"

namespace zov::speech {

struct JapaneseTokenizer {
    struct Word {
        std::string surface;
        std::string pron;  // empty for an unknown word
        std::string kana;  // empty for an unknown word
        std::int64_t charType = 0;
        bool isUnknown = false;
        bool operator==(const Word&) const = default;
    };

    std::shared_ptr<const JapaneseMecabDictionary> dictionary;

    // Empty when the text is empty or no path reaches its end. Never throws.
    std::vector<Word> tokenize(std::string_view text) const;
};

}  // namespace zov::speech
