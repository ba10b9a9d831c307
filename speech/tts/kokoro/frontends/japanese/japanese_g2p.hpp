#pragma once
// Japanese front end of the Kokoro synthesiser: the compiled dictionary with
// its lattice tokenizer, the word list "ja_words.txt", and the kana converter.
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "speech/tts/kokoro/frontends/japanese/tokenizer.hpp"

namespace zov::speech {

class JapaneseG2P {
public:
    // Throws the dictionary's first error, or the file-read error when
    // "ja_words.txt" is missing or not valid UTF-8.
    explicit JapaneseG2P(const std::filesystem::path& directory);

    // Never empty: throws KokoroAneError::inputProcessingFailed for blank
    // input or when nothing converts.
    std::string phonemize(std::string_view text);

    const JapaneseTokenizer& tokenizer() const { return tokenizer_; }
    const std::set<std::string>& dictionaryWords() const { return dictionaryWords_; }

    // The lines of a word list: split at every newline, trimmed, empty lines dropped.
    static std::set<std::string> parseWordList(std::string_view text);

private:
    std::mutex mutex_;
    JapaneseTokenizer tokenizer_;
    std::set<std::string> dictionaryWords_;
};

}  // namespace zov::speech
