#pragma once
// One English lexicon cache file (word -> phoneme tokens), loaded once and
// filtered to the phoneme tokens the calling model can read.
#include <filesystem>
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

    // Loads `kokoroDirectory / fileName` unless already loaded. Words none of
    // whose tokens is allowed are dropped. Throws TTSError::processingFailed.
    void ensureLoaded(const std::filesystem::path& kokoroDirectory, const std::set<std::string>& allowedTokens,
                      const std::string& fileName);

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
