#pragma once
// Text to NeuTTS-2E language-model ids: a byte-level BPE read from
// "tokenizer.json", with the special tokens looked up by their text. There is
// no decoding direction.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/base/error.hpp"
#include "platform/text/text.hpp"
#include "speech/tts/frontend/bpe.hpp"

namespace zov::speech {

class TokenizerError : public zov::Error {
public:
    enum class Kind { malformedTokenizerJson };
    static TokenizerError malformedTokenizerJson(std::string text) { return TokenizerError(std::move(text)); }
    Kind kind() const { return Kind::malformedTokenizerJson; }
    const std::string& text() const { return text_; }

private:
    explicit TokenizerError(std::string text) : zov::Error("Malformed tokenizer.json: " + text), text_(std::move(text)) {}
    std::string text_;
};

class NeuTtsBpeTokenizer {
public:
    // The split pattern used when the file names none.
    static const std::string defaultPattern;

    // Read and parse errors of the file pass up unchanged; a pattern that does
    // not compile throws the expression engine's error.
    explicit NeuTtsBpeTokenizer(const std::filesystem::path& tokenizerJsonURL);

    std::vector<std::int64_t> encode(std::string_view text) const;
    // Added tokens first, then the vocabulary.
    std::optional<std::int64_t> tokenId(std::string_view token) const;

    const std::unordered_map<std::string, std::int64_t>& vocab() const { return vocab_; }
    const std::unordered_map<std::string, std::int64_t>& addedTokens() const { return addedTokens_; }
    const Bpe::RankMap& mergeRank() const { return mergeRank_; }
    const text::Regex& splitRegex() const { return splitRegex_; }

private:
    NeuTtsBpeTokenizer(const nlohmann::json& root, int);
    std::unordered_map<std::string, std::int64_t> vocab_;
    std::unordered_map<std::string, std::int64_t> addedTokens_;
    Bpe::RankMap mergeRank_;
    text::Regex splitRegex_;
};

}  // namespace zov::speech
