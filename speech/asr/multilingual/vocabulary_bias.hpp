#pragma once
// Leans token choices towards a custom vocabulary: every usable surface of
// every term becomes a piece form (lower-cased, composed, each word led by the
// word-start mark), the forms go into a trie, and a rolling tail of what was
// emitted is matched against it to name the tokens that would start an entry
// or continue the one under way, each with its bonus. Not thread-safe: the
// recogniser owns it and uses it under its own lock.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "speech/asr/boosting/custom_vocabulary.hpp"

namespace zov::speech {

class NemotronVocabularyBias {
public:
    static constexpr float kDefaultBoost = 4.5f;
    static constexpr float kLargestWeight = 6.0f;

    struct Candidate {
        std::int64_t tokenId = 0;
        float boost = 0;
        bool operator==(const Candidate&) const = default;
    };

    // None when no term yields a usable surface. `pieces`: token id to the
    // tokenizer's piece; bracketed pieces (special and tag tokens) are skipped.
    static std::optional<NemotronVocabularyBias> make(const std::vector<CustomVocabularyTerm>& terms,
                                                      const std::map<std::int64_t, std::string>& pieces,
                                                      float defaultBoost = kDefaultBoost);

    // Feeds one emitted id to the match tail (ids without a piece change nothing).
    void observe(std::int64_t tokenId);
    void resetMatchState();
    // Ids that earn a bonus after the current tail, in id order; cached until the next `observe`.
    const std::vector<Candidate>& candidates();

    // The tail, kept aside by a chunk that may be undone.
    std::u32string matchState() const { return tail_; }
    void restoreMatchState(std::u32string tail);

    // The term's surfaces (text, then aliases) that are long enough, unchanged;
    // none when its boost is not above 0.
    static std::vector<std::string> usableSurfaces(const CustomVocabularyTerm& term, float defaultBoost);
    // The weight when it is at most the largest weight, else the default.
    static float boostOf(const CustomVocabularyTerm& term, float defaultBoost);
    static std::u32string pieceForm(const std::string& surface);
    static bool isCjk(char32_t c);

private:
    struct Entry {
        std::u32string pieceForm;
        float boost = 0;
    };
    struct TrieNode {
        std::map<char32_t, std::unique_ptr<TrieNode>> children;
        std::vector<std::size_t> entryIndices;
    };
    using IdsByPiece = std::unordered_map<std::u32string, std::vector<std::int64_t>>;
    NemotronVocabularyBias() = default;
    static void accumulate(const Entry& entry, std::size_t offset, const IdsByPiece& idsByPiece,
                           std::map<std::int64_t, float>& into);

    std::vector<Entry> entries_;
    std::unique_ptr<TrieNode> trieRoot_;
    std::map<std::int64_t, float> freshStartCandidates_;
    IdsByPiece idsByPiece_;
    std::unordered_map<std::int64_t, std::u32string> pieceById_;
    std::u32string tail_;
    std::size_t tailCap_ = 0;
    std::optional<std::vector<Candidate>> cached_;
};

}  // namespace zov::speech
