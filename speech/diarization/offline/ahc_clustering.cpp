#include "speech/diarization/offline/ahc_clustering.hpp"

#include <cmath>
#include <map>
#include <numeric>

#include "platform/base/util.hpp"
#include "speech/diarization/offline/centroid_linkage.h"

namespace zov::speech {

std::vector<std::int64_t> AHCClustering::cluster(const std::vector<std::vector<double>>& embeddingFeatures,
                                                 double threshold) const {
    const std::size_t n = embeddingFeatures.size();
    if (n == 0) return {};
    const std::size_t d = embeddingFeatures[0].size();
    if (d == 0) return std::vector<std::int64_t>(n, 0);
    if (n == 1) return {0};

    std::vector<double> block(n * d);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& row = embeddingFeatures[i];
        double s = 0;
        for (std::size_t k = 0; k < d; ++k) s += row[k] * row[k];
        const double scale = s > 0 ? 1.0 / std::sqrt(s) : 0.0;
        for (std::size_t k = 0; k < d; ++k) block[i * d + k] = row[k] * scale;
    }

    std::vector<double> dendrogram(4 * (n - 1), 0.0);
    const auto status = fastcluster_compute_centroid_linkage(block.data(), n, d, dendrogram.data(), dendrogram.size());
    if (status != 0) {
        logger.error("fastcluster failed with status " + std::to_string(static_cast<std::uint32_t>(status)));
        std::vector<std::int64_t> own(n);
        std::iota(own.begin(), own.end(), 0);
        return own;
    }
    const double t = clampDistanceThreshold(threshold);
    return remapClusterIds(assignmentsFromDendrogram(dendrogram, static_cast<std::int64_t>(n), t));
}

double AHCClustering::clampDistanceThreshold(double threshold) const {
    if (std::isnan(threshold)) {
        logger.warning("Clustering threshold is NaN; disabling AHC merging");
        return 0;
    }
    if (threshold < 0 || threshold > 2) {
        logger.warning("Clustering threshold " + floatText(threshold) + " outside [0, 2]; clamping");
        return std::min(std::max(threshold, 0.0), 2.0);
    }
    return threshold;
}

std::vector<std::int64_t> AHCClustering::assignmentsFromDendrogram(const std::vector<double>& dendrogram,
                                                                   std::int64_t count, double distanceThreshold) {
    if (count < 1) return {};
    if (count == 1) return {0};
    const std::int64_t n = count;
    const std::int64_t nodes = 2 * n - 1;
    std::vector<std::int64_t> left(nodes, -1), right(nodes, -1);
    std::vector<double> height(nodes, 0.0);
    for (std::int64_t i = 0; i + 1 < n; ++i) {
        left[n + i] = static_cast<std::int64_t>(dendrogram[4 * i]);
        right[n + i] = static_cast<std::int64_t>(dendrogram[4 * i + 1]);
        height[n + i] = dendrogram[4 * i + 2];
    }
    std::vector<std::int64_t> ids(n, -1);
    std::int64_t next = 0;
    std::vector<std::int64_t> stack{nodes - 1};
    std::vector<std::int64_t> inner;
    while (!stack.empty()) {
        std::int64_t x = stack.back();
        stack.pop_back();
        if (x < 0) continue;
        if (x < n) {
            if (ids[x] < 0) ids[x] = next++;
            continue;
        }
        if (distanceThreshold >= height[x]) {
            inner.assign(1, x);
            while (!inner.empty()) {
                std::int64_t y = inner.back();
                inner.pop_back();
                if (y < n) {
                    ids[y] = next;
                } else {
                    if (left[y] >= 0) inner.push_back(left[y]);
                    if (right[y] >= 0) inner.push_back(right[y]);
                }
            }
            ++next;
        } else {
            if (left[x] >= 0) stack.push_back(left[x]);
            if (right[x] >= 0) stack.push_back(right[x]);
        }
    }
    for (auto& id : ids)
        if (id < 0) id = next++;
    return ids;
}

std::vector<std::int64_t> AHCClustering::remapClusterIds(const std::vector<std::int64_t>& raw) {
    std::map<std::int64_t, std::int64_t> mapping;
    std::vector<std::int64_t> out;
    out.reserve(raw.size());
    for (auto id : raw) {
        auto [it, inserted] = mapping.emplace(id, static_cast<std::int64_t>(mapping.size()));
        out.push_back(it->second);
    }
    return out;
}

}  // namespace zov::speech
