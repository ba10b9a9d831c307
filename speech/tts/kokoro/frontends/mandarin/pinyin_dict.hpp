#pragma once
// The reading dictionary: pinyin of single characters ("pinyin_single.bin")
// and of words ("pinyin_phrases.bin"), both headerless runs of
// little-endian records.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/base/error.hpp"

namespace zov::speech {

class MandarinPinyinDict {
public:
    using Phrases = std::unordered_map<std::string, std::vector<std::string>>;
    using Singles = std::unordered_map<std::uint32_t, std::vector<std::string>>;

    // "Mandarin G2P dict " + where + " is truncated" (also for bad UTF-8).
    class LoadError : public zov::Error {
    public:
        enum class Kind { truncated };
        static LoadError truncated(std::string where);
        Kind kind() const { return Kind::truncated; }
        const std::string& where() const { return where_; }

    private:
        explicit LoadError(std::string where);
        std::string where_;
    };

    MandarinPinyinDict(Phrases phrases, Singles singles);

    static Singles parseSingles(std::string_view data);
    static Phrases parsePhrases(std::string_view data);
    // Reads and parses the singles file, then the phrases file.
    static MandarinPinyinDict load(const std::filesystem::path& singlesURL, const std::filesystem::path& phrasesURL);

    const Phrases& phrases() const { return phrases_; }
    const Singles& singles() const { return singles_; }
    // Most characters of any phrase key; at least 1.
    int maxPhraseCharCount() const { return maxPhraseCharCount_; }

private:
    Phrases phrases_;
    Singles singles_;
    int maxPhraseCharCount_ = 1;
};

}  // namespace zov::speech
