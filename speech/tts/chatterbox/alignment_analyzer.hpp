#pragma once
// Watches where the language model's alignment attention falls among the text
// tokens and edits the next-token logits: holds the stop token back while the
// text is unspoken, forces it on a drawn-out ending, a jump back or a repeat.
#include <cstdint>
#include <optional>
#include <vector>

namespace zov::speech {

struct ChatterboxAlignmentAnalyzer {
    std::int64_t textStart = 0;
    std::int64_t textEnd = 0;
    std::int64_t eosIndex = 6562;
    std::vector<std::vector<float>> alignment;
    std::int64_t currFramePos = 0;
    std::int64_t textPosition = 0;
    bool complete = false;
    std::optional<std::size_t> completedAt;
    std::vector<std::int64_t> generatedTokens;

    ChatterboxAlignmentAnalyzer(std::int64_t textStart, std::int64_t textEnd, std::int64_t eosIndex = 6562)
        : textStart(textStart), textEnd(textEnd), eosIndex(eosIndex) {}

    // `alignRows`: head-averaged attention of the newest query positions over
    // the context; `nextToken`: the token just fed to the model.
    void step(std::vector<float>& logits, const std::vector<std::vector<float>>& alignRows,
              std::optional<std::int64_t> nextToken);
};

}  // namespace zov::speech
