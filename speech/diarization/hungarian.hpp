#pragma once
// Optimal one-to-one assignment (Hungarian method with row and column
// potentials) on square integer costs, and its wrapper for rectangular score
// tables to be maximised.
#include <cstdint>
#include <vector>

namespace zov::speech {

namespace HungarianAssignment {

// Column per row with the least total cost; `costSquare` holds n x n costs
// row-major. Empty for n = 0. Throws zov::Error when the array is too short.
std::vector<std::int64_t> solve(const std::vector<std::int64_t>& costSquare, std::int64_t n);

// Column per score row with the greatest total score, -1 for a row matched to
// a padding column (or a table without columns). Non-finite scores count as
// one below the smallest finite score.
std::vector<std::int64_t> maxScoreAssignment(const std::vector<std::vector<double>>& scores);

}  // namespace HungarianAssignment

}  // namespace zov::speech
