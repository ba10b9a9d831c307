#pragma once
// Keyword-constrained CTC alignment: where, and how well, a token sequence is
// heard in a matrix of per-frame log-probabilities. The keyword may start at
// any frame for free and is scored at every frame where it could end; -1 in
// the keyword is a wildcard matching any frame at no cost.
#include <cstdint>
#include <vector>

namespace zov::speech {

using LogProbMatrix = std::vector<std::vector<float>>;

namespace CtcDPAlgorithm {

// The most negative finite float: the score of an unreachable state.
inline constexpr float floorScore = -3.4028235e38f;

struct Detection {
    float score = 0;
    int startFrame = 0;
    int endFrame = 0;
    bool operator==(const Detection&) const = default;
};

struct TerminalStates {
    std::vector<float> scores;
    std::vector<int> starts;
    std::vector<int> ends;
};

// Entry t (1..T) is the best alignment ending with frame t in the last symbol
// or the blank after it; entry 0 is a placeholder (floor, 0, 0). `rowCount`
// limits the rows used to [firstRow, firstRow + rowCount) of the matrix.
TerminalStates terminalStates(const LogProbMatrix& logProbs, const std::vector<int>& keywordTokens, int blankId);
TerminalStates terminalStates(const LogProbMatrix& logProbs, std::size_t firstRow, std::size_t rowCount,
                              const std::vector<int>& keywordTokens, int blankId);

int nonWildcardCount(const std::vector<int>& tokens);

// Sorts by start (stably) and merges detections whose extents touch or overlap.
std::vector<Detection> mergeOverlappingDetections(std::vector<Detection> detections);

std::vector<Detection> ctcWordSpotMultiple(const LogProbMatrix& logProbs, const std::vector<int>& keywordTokens,
                                           float minScore, bool mergeOverlap, int blankId);

}  // namespace CtcDPAlgorithm

}  // namespace zov::speech
