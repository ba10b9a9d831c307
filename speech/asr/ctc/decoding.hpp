#pragma once
// CTC scores to text: greedy decoding, prefix beam search with an optional
// word-level language model, the shared mapping of ids to text, and readers of
// frame rows in a logits array. Scores are natural logarithms.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/coreml/multi_array.hpp"
#include "speech/asr/config.hpp"
#include "speech/asr/ctc/arpa.hpp"

namespace zov::speech {

// ln(e^a + e^b), exact when either side is -infinity.
float logAddExp(float a, float b);

// One hypothesis of the beam search.
struct CtcBeam {
    std::vector<int> prefix;  // collapsed label sequence; the beam's identity
    float pBlank = 0;         // alignments of prefix ending in a blank
    float pNonBlank = 0;      // alignments of prefix ending in its last token
    float lmScore = 0;        // weighted LM scores and word bonuses so far
    std::vector<std::string> wordPieces;  // the word under construction
    std::optional<std::string> prevWord;

    float totalAcoustic() const { return logAddExp(pBlank, pNonBlank); }
    float total() const { return totalAcoustic() + lmScore; }
    std::optional<int> lastToken() const {
        if (prefix.empty()) return std::nullopt;
        return prefix.back();
    }
};

// Pieces of the ids joined, U+2581 as a space, spaces and tabs trimmed at
// both ends. Ids without a piece are skipped; nothing is collapsed.
std::string decodeCtcTokenIds(const std::vector<int>& ids, const Vocabulary& vocabulary);

// Arg-max per frame (lowest id on ties), repeats merged unless a blank
// separates them. Empty rows are skipped.
std::string ctcGreedyDecode(const std::vector<std::vector<float>>& logProbs, const Vocabulary& vocabulary, int blankId);
// Rows of a [1, T, V] array, read by data type and strides.
std::string ctcGreedyDecode(const platform::coreml::MLMultiArray& logProbs, const Vocabulary& vocabulary, int blankId);

// Prefix beam search. Width and candidate counts below 0 count as 0; a row
// shorter than the first scores its missing tokens -infinity.
std::string ctcBeamSearch(const std::vector<std::vector<float>>& logProbs, const Vocabulary& vocabulary,
                          const ARPALanguageModel* lm, int beamWidth, float lmWeight, float wordBonus, int blankId,
                          int tokenCandidates);
std::string ctcBeamSearch(const platform::coreml::MLMultiArray& logProbs, const Vocabulary& vocabulary,
                          const ARPALanguageModel* lm, int beamWidth, float lmWeight, float wordBonus, int blankId,
                          int tokenCandidates);

// Frame rows of a logits array [1, T, V] (any rank of at least 2: the last
// two dimensions are frames and tokens, the others at index 0), read through
// the strides by data type; never past the array.
namespace LogitsArgmax {
// The arg-max id of each of the first min(frames, T) rows.
std::vector<int> argmaxPerFrame(const platform::coreml::MLMultiArray& logits, std::int64_t frames);
// The first min(T, count) rows as floats.
std::vector<std::vector<float>> leadingRows(const platform::coreml::MLMultiArray& logits, std::int64_t count);
// T: the frame count of the array (0 for rank below 2).
std::int64_t frameCount(const platform::coreml::MLMultiArray& logits);
}  // namespace LogitsArgmax

}  // namespace zov::speech
