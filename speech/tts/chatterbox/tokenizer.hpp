#pragma once
// Text to text-embedding ids for the multilingual model: punctuation
// normalisation, a language tag, added tokens, and a BPE over Unicode scalars.
// The pieces both Chatterbox tokenizers share live in ChatterboxBpe.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/text/text.hpp"

namespace zov::speech {

namespace ChatterboxBpe {

struct AddedToken {
    std::string content;
    std::int64_t id = 0;
    std::size_t graphemes = 0;
};
using RankMap = std::unordered_map<std::string, std::int64_t>;  // the same type as Bpe::RankMap
using Vocab = std::unordered_map<std::string, std::int64_t>;

// Sorts longest content first (in grapheme clusters), keeping file order on ties.
void sortLongestFirst(std::vector<AddedToken>& tokens);

// A text segment between added tokens, or an added token's id.
using Segment = std::variant<std::int64_t, std::string>;
// Cuts `text` around added tokens, tried at every character or only at "[".
std::vector<Segment> splitAddedTokens(std::string_view text, const std::vector<AddedToken>& tokens, bool onlyAtBracket);

// One merge a pass: the lowest-ranked adjacent pair, leftmost on ties.
std::vector<std::string> merge(std::vector<std::string> parts, const RankMap& ranks);

// The shared punctuation normaliser; `nano` picks the smaller tables.
std::string puncNorm(std::string_view text, bool nano);

// An integral JSON number as a 64-bit id; false for anything else.
bool integralId(const nlohmann::json& value, std::int64_t& out);

}  // namespace ChatterboxBpe

class ChatterboxTokenizer {
public:
    // Reads "tokenizer/grapheme_mtl_merged_expanded_v1.json"-style documents.
    explicit ChatterboxTokenizer(const std::filesystem::path& tokenizerJsonURL);

    std::vector<std::int64_t> encode(std::string_view text, std::string_view languageId) const;
    void validate(std::int64_t embeddingRows) const;
    static std::string puncNorm(std::string_view text) { return ChatterboxBpe::puncNorm(text, false); }

    const ChatterboxBpe::Vocab& vocab() const { return vocab_; }
    const std::vector<ChatterboxBpe::AddedToken>& addedTokens() const { return addedTokens_; }
    const ChatterboxBpe::RankMap& mergeRank() const { return mergeRank_; }
    std::int64_t unkId() const { return unkId_; }

private:
    void bpe(const std::string& piece, std::vector<std::int64_t>& out) const;
    ChatterboxBpe::Vocab vocab_;
    std::vector<std::string> vocabOrder_;
    std::vector<ChatterboxBpe::AddedToken> addedTokens_;
    ChatterboxBpe::RankMap mergeRank_;
    std::int64_t unkId_ = 1;
    text::Regex splitRegex_;
};

}  // namespace zov::speech
