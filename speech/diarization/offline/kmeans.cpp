#include "speech/diarization/offline/kmeans.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "speech/runtime/logger.hpp"

namespace zov::speech {

SpeakerCountConstraints SpeakerCountConstraints::resolve(std::int64_t n, std::optional<std::int64_t> numSpeakers,
                                                         std::optional<std::int64_t> minSpeakers,
                                                         std::optional<std::int64_t> maxSpeakers) {
    static const AppLogger logger("SpeakerCountConstraints");
    std::int64_t upper = numSpeakers ? *numSpeakers : maxSpeakers ? *maxSpeakers : n;
    upper = std::max<std::int64_t>(std::min(upper, n), 1);
    std::int64_t lower = numSpeakers ? *numSpeakers : minSpeakers ? *minSpeakers : 1;
    lower = std::max<std::int64_t>(std::min(lower, n), 1);
    if (upper < lower) {
        logger.warning("minSpeakers (" + std::to_string(lower) + ") > maxSpeakers (" + std::to_string(upper) +
                       "); clamping minSpeakers to " + std::to_string(upper));
        lower = upper;
    }
    std::optional<std::int64_t> resolved = lower == upper ? std::optional<std::int64_t>(lower) : numSpeakers;
    logger.debug("Resolved constraints: numSpeakers=" + (resolved ? std::to_string(*resolved) : std::string("nil")) +
                 ", min=" + std::to_string(lower) + ", max=" + std::to_string(upper));
    return {resolved, lower, upper};
}

namespace KMeansClustering {

namespace {
const AppLogger& logger() {
    static const AppLogger instance("KMeansClustering");
    return instance;
}
constexpr double largest = std::numeric_limits<double>::max();
}  // namespace

std::uint64_t SeededRNG::next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state;
}

std::uint64_t SeededRNG::uniform(std::uint64_t bound) {
    unsigned __int128 m = static_cast<unsigned __int128>(next()) * bound;
    if (static_cast<std::uint64_t>(m) < bound) {
        const std::uint64_t t = (0 - bound) % bound;
        while (static_cast<std::uint64_t>(m) < t) m = static_cast<unsigned __int128>(next()) * bound;
    }
    return static_cast<std::uint64_t>(m >> 64);
}

std::vector<std::vector<double>> normalizeEmbeddings(std::vector<std::vector<double>> embeddings) {
    for (auto& row : embeddings) {
        double s = 0;
        for (double v : row) s += v * v;
        const double norm = std::sqrt(s);
        if (norm > 1e-10)
            for (double& v : row) v /= norm;
    }
    return embeddings;
}

std::vector<std::vector<double>> initializeCentroids(const std::vector<std::vector<double>>& embeddings,
                                                     std::int64_t k, SeededRNG& rng) {
    const std::size_t n = embeddings.size();
    std::vector<std::size_t> positions(n);
    for (std::size_t i = 0; i < n; ++i) positions[i] = i;
    if (n >= 2)
        for (std::size_t i = 0; i + 1 < n; ++i) std::swap(positions[i], positions[i + rng.uniform(n - i)]);
    std::vector<std::vector<double>> centroids;
    for (std::int64_t c = 0; c < k && static_cast<std::size_t>(c) < n; ++c) centroids.push_back(embeddings[positions[c]]);
    return centroids;
}

double squaredDistance(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return largest;
    double s = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        double d = a[i] - b[i];
        s += d * d;
    }
    return s;
}

std::vector<std::int64_t> assignToCentroids(const std::vector<std::vector<double>>& embeddings,
                                            const std::vector<std::vector<double>>& centroids) {
    std::vector<std::int64_t> labels(embeddings.size(), 0);
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        double best = largest;
        for (std::size_t c = 0; c < centroids.size(); ++c) {
            double d = squaredDistance(embeddings[i], centroids[c]);
            if (d < best) {
                best = d;
                labels[i] = static_cast<std::int64_t>(c);
            }
        }
    }
    return labels;
}

std::vector<std::vector<double>> updateCentroids(const std::vector<std::vector<double>>& embeddings,
                                                 const std::vector<std::int64_t>& assignments, std::int64_t k,
                                                 std::size_t dimension, SeededRNG& rng) {
    std::vector<std::vector<double>> sums(static_cast<std::size_t>(k), std::vector<double>(dimension, 0.0));
    std::vector<std::int64_t> counts(static_cast<std::size_t>(k), 0);
    for (std::size_t i = 0; i < assignments.size() && i < embeddings.size(); ++i) {
        const auto label = assignments[i];
        if (label < 0 || label >= k || embeddings[i].size() < dimension) continue;
        ++counts[label];
        for (std::size_t d = 0; d < dimension; ++d) sums[label][d] += embeddings[i][d];
    }
    for (std::int64_t c = 0; c < k; ++c) {
        if (counts[c] == 0) {
            if (embeddings.empty()) {
                sums[c].assign(dimension, 0.0);
            } else {
                sums[c] = embeddings[rng.uniform(embeddings.size())];
            }
        } else {
            for (double& v : sums[c]) v /= static_cast<double>(counts[c]);
        }
    }
    return sums;
}

Result clusterWithCentroids(const std::vector<std::vector<double>>& embeddings, std::int64_t numClusters,
                            std::int64_t maxIterations, std::optional<std::uint64_t> seed) {
    const auto n = static_cast<std::int64_t>(embeddings.size());
    if (n == 0) return {};
    const std::size_t dimension = embeddings[0].size();
    if (dimension == 0) return {std::vector<std::int64_t>(n, 0), {}};
    const std::int64_t k = std::min(n, numClusters);
    if (k <= 0) return {std::vector<std::int64_t>(n, 0), {}};
    if (numClusters >= n) {
        Result r;
        for (std::int64_t i = 0; i < n; ++i) r.clusters.push_back(i);
        r.centroids = embeddings;
        return r;
    }
    SeededRNG rng{seed.value_or(0)};
    const auto X = normalizeEmbeddings(embeddings);
    Result r{std::vector<std::int64_t>(n, 0), initializeCentroids(X, k, rng)};
    if (maxIterations == 0) return r;
    for (std::int64_t i = 0;; ++i) {
        auto labels = assignToCentroids(X, r.centroids);
        if (labels == r.clusters) return r;
        r.centroids = updateCentroids(X, labels, k, dimension, rng);
        r.clusters = std::move(labels);
        if (i >= 81) logger().warning("K-Means slow convergence at iteration " + std::to_string(i + 1));
        if (i + 1 == maxIterations) return r;
    }
}

}  // namespace KMeansClustering

}  // namespace zov::speech
