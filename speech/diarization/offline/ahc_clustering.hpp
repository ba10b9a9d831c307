#pragma once
// First, coarse speaker clustering: centroid linkage over unit-length
// embeddings, cut at a distance threshold.
#include <cstdint>
#include <vector>

#include "speech/runtime/logger.hpp"

namespace zov::speech {

struct AHCClustering {
    AppLogger logger{"OfflineAHC"};

    // One cluster id per row, dense from 0 in order of first appearance.
    // Rows must all have the length of the first row.
    std::vector<std::int64_t> cluster(const std::vector<std::vector<double>>& embeddingFeatures,
                                      double threshold) const;

    // Top-down cut of an n-leaf dendrogram (rows of 4 values); raw ids in cut order.
    static std::vector<std::int64_t> assignmentsFromDendrogram(const std::vector<double>& dendrogram,
                                                               std::int64_t count, double distanceThreshold);
    // Renumbers ids by first appearance.
    static std::vector<std::int64_t> remapClusterIds(const std::vector<std::int64_t>& raw);

private:
    double clampDistanceThreshold(double threshold) const;
};

}  // namespace zov::speech
