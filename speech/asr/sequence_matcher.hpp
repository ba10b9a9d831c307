#pragma once
// Aligned runs of items between an earlier and a later sequence (window
// seams): generic over the element type, with the caller's equality
// predicate, always called with the left (previous) element first.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

namespace zov::speech {

struct SequenceMatch {
    int leftStartIndex = 0;
    int rightStartIndex = 0;
    int length = 0;
    bool operator==(const SequenceMatch&) const = default;
};

namespace SequenceMatcher {

// The longest run (2 or more, at most maxOverlap) ending `previous` that
// begins `current`.
template <class T, class U, class Matcher>
std::optional<SequenceMatch> findSuffixPrefixMatch(const std::vector<T>& previous, const std::vector<U>& current,
                                                   int maxOverlap, Matcher matcher) {
    const int pc = static_cast<int>(previous.size());
    const int n = std::min(pc, maxOverlap);
    const int m = std::min(static_cast<int>(current.size()), maxOverlap);
    if (n < 2 || m < 2) return std::nullopt;
    for (int len = std::min(n, m); len >= 2; --len) {
        bool all = true;
        for (int k = 0; k < len && all; ++k)
            all = matcher(previous[static_cast<size_t>(pc - len + k)], current[static_cast<size_t>(k)]);
        if (all) return SequenceMatch{pc - len, 0, len};
    }
    return std::nullopt;
}

// The longest run within the last maxSearchLength items of `previous` that
// starts in the first boundarySearchFrames positions of `current`.
template <class T, class U, class Matcher>
std::optional<SequenceMatch> findBoundedSubstringMatch(const std::vector<T>& previous, const std::vector<U>& current,
                                                       int maxSearchLength, int boundarySearchFrames, Matcher matcher) {
    const int pc = static_cast<int>(previous.size());
    const int cc = static_cast<int>(current.size());
    if (pc < 2 || cc < 2 || maxSearchLength < 2) return std::nullopt;
    const int searchStart = std::max(pc - maxSearchLength, 0);
    for (int len = std::min(cc, maxSearchLength); len >= 2; --len) {
        for (int f = searchStart; f <= pc - len; ++f) {
            const int jEnd = std::min(cc - len + 1, boundarySearchFrames);
            for (int j = 0; j < jEnd; ++j) {
                bool all = true;
                for (int k = 0; k < len && all; ++k)
                    all = matcher(previous[static_cast<size_t>(f + k)], current[static_cast<size_t>(j + k)]);
                if (all) return SequenceMatch{f, j, len};
            }
        }
    }
    return std::nullopt;
}

// The classic longest common subsequence, as matches of length 1 in
// ascending order; on equal counts the backtrack steps left.
template <class T, class U, class Matcher>
std::vector<SequenceMatch> findLongestCommonSubsequence(const std::vector<T>& left, const std::vector<U>& right,
                                                        Matcher matcher) {
    const size_t n = left.size(), m = right.size();
    if (n == 0 || m == 0) return {};
    std::vector<int> table((n + 1) * (m + 1), 0);
    auto cell = [&](size_t i, size_t j) -> int& { return table[i * (m + 1) + j]; };
    for (size_t i = 1; i <= n; ++i)
        for (size_t j = 1; j <= m; ++j)
            cell(i, j) = matcher(left[i - 1], right[j - 1]) ? cell(i - 1, j - 1) + 1
                                                              : std::max(cell(i - 1, j), cell(i, j - 1));
    std::vector<SequenceMatch> matches;
    size_t i = n, j = m;
    while (i > 0 && j > 0) {
        if (matcher(left[i - 1], right[j - 1])) {
            matches.push_back({static_cast<int>(i - 1), static_cast<int>(j - 1), 1});
            --i;
            --j;
        } else if (cell(i, j - 1) < cell(i - 1, j)) {
            --i;
        } else {
            --j;
        }
    }
    std::reverse(matches.begin(), matches.end());
    return matches;
}

}  // namespace SequenceMatcher

}  // namespace zov::speech
