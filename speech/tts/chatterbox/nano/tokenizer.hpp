#pragma once
// Text to text-embedding ids for Chatterbox Nano: a byte-level BPE read from
// a vocabulary, a merges list and an added-tokens map.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "speech/tts/chatterbox/tokenizer.hpp"

namespace zov::speech {

class ChatterboxNanoTokenizer {
public:
    ChatterboxNanoTokenizer(const std::filesystem::path& vocabURL, const std::filesystem::path& mergesURL,
                            const std::filesystem::path& addedTokensURL);

    std::vector<std::int64_t> encode(std::string_view text) const;
    void validate(std::int64_t embeddingRows) const;
    static std::string puncNorm(std::string_view text) { return ChatterboxBpe::puncNorm(text, true); }
    // Byte value to its one-scalar text, the byte table of byte-level BPE.
    static std::array<std::string, 256> bytesToUnicode();

    const ChatterboxBpe::Vocab& vocab() const { return vocab_; }
    const std::vector<ChatterboxBpe::AddedToken>& addedTokens() const { return addedTokens_; }
    const ChatterboxBpe::RankMap& mergeRank() const { return mergeRank_; }

private:
    ChatterboxBpe::Vocab vocab_;
    std::vector<std::string> vocabOrder_;
    std::vector<ChatterboxBpe::AddedToken> addedTokens_;
    ChatterboxBpe::RankMap mergeRank_;
    text::Regex splitRegex_;
    std::array<std::string, 256> byteChars_;
};

}  // namespace zov::speech
