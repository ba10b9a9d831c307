#include "speech/tts/chatterbox/alignment_analyzer.hpp"

#include <algorithm>
#include <array>

namespace zov::speech {

void ChatterboxAlignmentAnalyzer::step(std::vector<float>& logits, const std::vector<std::vector<float>>& alignRows,
                                       std::optional<std::int64_t> nextToken) {
    const std::int64_t S = textEnd - textStart;
    for (const auto& row : alignRows) {
        std::vector<float> chunk(std::size_t(std::max<std::int64_t>(S, 0)), 0.0f);
        const std::int64_t stop = std::min<std::int64_t>(textEnd, std::int64_t(row.size()));
        for (std::int64_t i = textStart; i < stop; ++i) chunk[std::size_t(i - textStart)] = row[std::size_t(i)];
        for (std::int64_t i = currFramePos + 1; i < S; ++i) chunk[std::size_t(i)] = 0.0f;
        alignment.push_back(std::move(chunk));
    }
    std::int64_t p = 0;
    if (!alignment.empty() && !alignment.back().empty()) {
        const auto& last = alignment.back();
        p = std::max_element(last.begin(), last.end()) - last.begin();
    }
    if (p - textPosition >= -3 && p - textPosition <= 6) textPosition = p;
    if (!complete) complete = textPosition >= S - 3;

    bool longTail = false;
    bool alignmentRepetition = false;
    if (complete) {
        if (!completedAt) completedAt = alignment.size();
        std::array<float, 3> tail{0, 0, 0};
        float repetition = 0;
        for (std::size_t r = *completedAt; r < alignment.size(); ++r) {
            const auto& row = alignment[r];
            const std::size_t from = row.size() >= 3 ? row.size() - 3 : 0;
            for (std::size_t i = from, k = 0; i < row.size(); ++i, ++k) tail[k] += row[i];
            if (S > 5) repetition += std::max(0.0f, *std::max_element(row.begin(), row.begin() + (S - 5)));
        }
        longTail = *std::max_element(tail.begin(), tail.end()) >= 5;
        alignmentRepetition = S > 5 && repetition > 5;
    }
    if (nextToken) {
        generatedTokens.push_back(*nextToken);
        if (generatedTokens.size() > 8) generatedTokens.erase(generatedTokens.begin());
    }
    const std::size_t g = generatedTokens.size();
    const bool tokenRepetition = g >= 3 && generatedTokens[g - 1] == generatedTokens[g - 2];

    const bool eosValid = eosIndex >= 0 && eosIndex < std::int64_t(logits.size());
    if (S > 5 && p < S - 3 && eosValid) logits[std::size_t(eosIndex)] = -32768.0f;
    if (longTail || alignmentRepetition || tokenRepetition) {
        std::fill(logits.begin(), logits.end(), -32768.0f);
        if (eosValid) logits[std::size_t(eosIndex)] = 32768.0f;
    }
    ++currFramePos;
}

}  // namespace zov::speech
