#include "speech/diarization/hungarian.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "platform/base/error.hpp"

namespace zov::speech::HungarianAssignment {

std::vector<std::int64_t> solve(const std::vector<std::int64_t>& cost, std::int64_t n) {
    if (n <= 0) return {};
    if (static_cast<std::int64_t>(cost.size()) / n < n)
        throw zov::Error("assignment needs " + std::to_string(n) + " x " + std::to_string(n) + " costs");
    constexpr std::int64_t inf = (std::int64_t{1} << 61) - 1;
    const auto N = static_cast<std::size_t>(n);
    std::vector<std::int64_t> u(N + 1, 0), v(N + 1, 0), minv(N + 1);
    std::vector<std::size_t> p(N + 1, 0), way(N + 1, 0);
    std::vector<bool> used(N + 1);
    for (std::size_t i = 1; i <= N; ++i) {
        p[0] = i;
        std::size_t j0 = 0;
        std::fill(minv.begin(), minv.end(), inf);
        std::fill(used.begin(), used.end(), false);
        do {
            used[j0] = true;
            const std::size_t i0 = p[j0];
            std::int64_t delta = inf;
            std::size_t j1 = 0;
            for (std::size_t j = 1; j <= N; ++j) {
                if (used[j]) continue;
                const std::int64_t cur = cost[(i0 - 1) * N + (j - 1)] - u[i0] - v[j];
                if (cur < minv[j]) {
                    minv[j] = cur;
                    way[j] = j0;
                }
                if (minv[j] < delta) {
                    delta = minv[j];
                    j1 = j;
                }
            }
            for (std::size_t j = 0; j <= N; ++j) {
                if (used[j]) {
                    u[p[j]] += delta;
                    v[j] -= delta;
                } else {
                    minv[j] -= delta;
                }
            }
            j0 = j1;
        } while (p[j0] != 0);
        do {
            const std::size_t j1 = way[j0];
            p[j0] = p[j1];
            j0 = j1;
        } while (j0 != 0);
    }
    std::vector<std::int64_t> result(N, -1);
    for (std::size_t j = 1; j <= N; ++j)
        if (p[j] != 0) result[p[j] - 1] = static_cast<std::int64_t>(j - 1);
    return result;
}

std::vector<std::int64_t> maxScoreAssignment(const std::vector<std::vector<double>>& scores) {
    if (scores.empty()) return {};
    const std::size_t rows = scores.size(), cols = scores.front().size();
    if (cols == 0) return std::vector<std::int64_t>(rows, -1);
    double maxScore = -std::numeric_limits<double>::infinity(), minScore = std::numeric_limits<double>::infinity();
    bool anyFinite = false;
    for (const auto& row : scores)
        for (std::size_t c = 0; c < cols && c < row.size(); ++c)
            if (std::isfinite(row[c])) {
                anyFinite = true;
                maxScore = std::max(maxScore, row[c]);
                minScore = std::min(minScore, row[c]);
            }
    if (!anyFinite) maxScore = 0;
    const std::size_t m = std::max(rows, cols);
    std::vector<std::int64_t> cost(m * m, 0);
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < cols; ++c) {
            const double raw = c < scores[r].size() ? scores[r][c] : std::nan("");
            const double s = std::isfinite(raw) ? raw : (anyFinite ? minScore - 1 : -1);
            cost[r * m + c] = static_cast<std::int64_t>(std::round((maxScore - s) * 1000000.0));
        }
    const auto assignment = solve(cost, static_cast<std::int64_t>(m));
    std::vector<std::int64_t> out(rows, -1);
    for (std::size_t r = 0; r < rows; ++r)
        if (assignment[r] < static_cast<std::int64_t>(cols)) out[r] = assignment[r];
    return out;
}

}  // namespace zov::speech::HungarianAssignment
