#include "speech/diarization/offline/constrained_assignment.hpp"

#include <map>

#include "speech/diarization/hungarian.hpp"

namespace zov::speech::ConstrainedClusterAssignment {

std::vector<std::int64_t> assign(const std::vector<std::vector<double>>& scores,
                                 const std::vector<std::int64_t>& chunkIndices) {
    std::vector<std::int64_t> result(scores.size(), -2);
    std::map<std::int64_t, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < scores.size() && i < chunkIndices.size(); ++i) groups[chunkIndices[i]].push_back(i);
    for (const auto& [chunk, rows] : groups) {
        std::vector<std::vector<double>> table;
        table.reserve(rows.size());
        for (auto r : rows) table.push_back(scores[r]);
        const auto columns = HungarianAssignment::maxScoreAssignment(table);
        for (std::size_t i = 0; i < rows.size() && i < columns.size(); ++i)
            result[rows[i]] = columns[i] < 0 ? -2 : columns[i];
    }
    return result;
}

}  // namespace zov::speech::ConstrainedClusterAssignment
