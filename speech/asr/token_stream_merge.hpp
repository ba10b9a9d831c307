#pragma once
// Joining the token streams of two overlapping recognition windows at their
// longest common run of tokens. The run is kept once, from the prefix; what
// follows it in the prefix is replaced by what follows it in the suffix, so
// the words after a seam are never written twice.
#include <algorithm>
#include <cstdint>
#include <vector>

namespace zov::speech {

// Compares the last `windowTokens` of `prefix` with the first `windowTokens`
// of `suffix`. A run shorter than `minMatch`, or one that would drop more than
// `windowTokens` tokens in all, joins the streams end to end.
template <class Token>
std::vector<Token> mergeOverlappingTokenStreams(const std::vector<Token>& prefix, const std::vector<Token>& suffix,
                                                std::int64_t windowTokens, std::int64_t minMatch) {
    if (prefix.empty()) return suffix;
    if (suffix.empty()) return prefix;
    const std::int64_t w = windowTokens < 0 ? 0 : windowTokens;
    const std::int64_t tailLength = std::min<std::int64_t>(w, static_cast<std::int64_t>(prefix.size()));
    const std::int64_t headLength = std::min<std::int64_t>(w, static_cast<std::int64_t>(suffix.size()));
    const std::size_t tailStart = prefix.size() - static_cast<std::size_t>(tailLength);

    // Run lengths ending at (tail i, head j), one row at a time.
    std::vector<std::int64_t> previous(static_cast<std::size_t>(headLength + 1), 0), current(previous.size(), 0);
    std::int64_t bestLength = 0, bestTailEnd = 0, bestHeadEnd = 0;
    for (std::int64_t i = 1; i <= tailLength; ++i) {
        for (std::int64_t j = 1; j <= headLength; ++j) {
            const bool equal = prefix[tailStart + static_cast<std::size_t>(i - 1)] == suffix[static_cast<std::size_t>(j - 1)];
            const std::int64_t run = equal ? previous[static_cast<std::size_t>(j - 1)] + 1 : 0;
            current[static_cast<std::size_t>(j)] = run;
            if (run > bestLength || (run == bestLength && run > 0 && i > bestTailEnd)) {
                bestLength = run;
                bestTailEnd = i;
                bestHeadEnd = j;
            }
        }
        std::swap(previous, current);
    }
    std::vector<Token> out;
    const std::int64_t dropped = tailLength - bestTailEnd;
    if (bestLength >= minMatch && bestLength > 0 && dropped + bestHeadEnd <= w) {
        out.assign(prefix.begin(), prefix.end() - static_cast<std::ptrdiff_t>(dropped));
        out.insert(out.end(), suffix.begin() + static_cast<std::ptrdiff_t>(bestHeadEnd), suffix.end());
        return out;
    }
    out = prefix;
    out.insert(out.end(), suffix.begin(), suffix.end());
    return out;
}

}  // namespace zov::speech
