#pragma once
// Byte-level BPE tokenizer read from the pack's "tokenizer.json". Not locked:
// `encode` fills a cache, so one caller at a time.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/text/text.hpp"

namespace zov::speech {

class LFM3AudioTokenizer {
public:
    static constexpr std::size_t cacheLimit = 50000;
    static const char* const defaultPattern;

    struct AddedToken {
        std::string content;
        std::int32_t id = 0;
    };

    // Throws the read or parse error, `invalidModel` for a file that is not a
    // byte-level BPE tokenizer (ids past 32 bits included), or the pattern's compile error.
    explicit LFM3AudioTokenizer(const std::filesystem::path& url);

    std::vector<std::int32_t> encode(const std::string& text);
    std::string decode(const std::vector<std::int32_t>& ids, bool skipSpecial) const;

    const std::vector<AddedToken>& added() const { return added_; }
    const std::string& pattern() const { return regex_.pattern(); }
    std::size_t cacheSize() const { return cache_.size(); }
    // Whether `token` is in the vocabulary (added tokens included), and its id.
    std::optional<std::int32_t> tokenID(const std::string& token) const;

private:
    void encodeOrdinary(std::string_view text, std::vector<std::int32_t>& out);
    std::vector<std::int32_t> bpe(const std::string& word) const;

    std::unordered_map<std::string, std::int32_t> vocab_;
    std::unordered_map<std::int32_t, std::string> idToToken_;
    std::unordered_map<std::string, std::int64_t> ranks_;
    std::vector<AddedToken> added_;
    std::set<std::int32_t> addedIds_;
    std::set<std::int32_t> specialIds_;
    text::Regex regex_;
    std::string byteToChar_[256];
    std::unordered_map<char32_t, std::uint8_t> charToByte_;
    bool ignoreMerges_ = false;
    std::unordered_map<std::string, std::vector<std::int32_t>> cache_;
};

}  // namespace zov::speech
