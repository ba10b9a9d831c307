#pragma once
// One English lexicon cache file (word -> phoneme tokens), loaded once and
// filtered to the words whose phoneme tokens the calling model can read.
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace zov::speech {

using LexiconTable = std::unordered_map<std::string, std::vector<std::string>>;

class LexiconAssetCache {
public:
    struct Lexicons {
        LexiconTable word;
        LexiconTable caseSensitive;
    };

    LexiconAssetCache() = default;

    // Symbols a synthesiser rewrites in the phonemizer's output before its
    // model reads them (token -> the token the model reads instead).
    using Replacements = std::map<std::string, std::string>;

    // Loads `kokoroDirectory / fileName` unless already loaded. A word with
    // any token the model cannot read, after `replacements`, is dropped whole
    // (a word cut down to its readable sounds would be mispronounced; dropped,
    // the word model says it). Throws TTSError::processingFailed.
    void ensureLoaded(const std::filesystem::path& kokoroDirectory, const std::set<std::string>& allowedTokens,
                      const std::string& fileName, const Replacements& replacements = {});

    // Copies of both tables; empty before a successful load.
    Lexicons lexicons() const;
    bool isLoaded() const;

    static std::string englishFileName(bool british);

private:
    mutable std::mutex mutex_;
    LexiconTable wordToPhonemes_;
    LexiconTable caseSensitiveWordToPhonemes_;
    bool isLoaded_ = false;
};

}  // namespace zov::speech
