#pragma once
// Speaker-count bounds and the seeded, reproducible k-means that enforces them.
#include <cstdint>
#include <optional>
#include <vector>

namespace zov::speech {

struct SpeakerCountConstraints {
    std::optional<std::int64_t> numSpeakers;
    std::int64_t minSpeakers = 1;
    std::int64_t maxSpeakers = 1;

    // Consistent bounds within [1, numEmbeddings] (at least 1).
    static SpeakerCountConstraints resolve(std::int64_t numEmbeddings, std::optional<std::int64_t> numSpeakers,
                                           std::optional<std::int64_t> minSpeakers,
                                           std::optional<std::int64_t> maxSpeakers);
};

namespace KMeansClustering {

// Linear congruential generator (MMIX constants), no output scrambling.
struct SeededRNG {
    std::uint64_t state = 0;
    std::uint64_t next();
    // Uniform integer below bound (> 0), by the multiply-high method with rejection.
    std::uint64_t uniform(std::uint64_t bound);
};

struct Result {
    std::vector<std::int64_t> clusters;
    std::vector<std::vector<double>> centroids;
};

Result clusterWithCentroids(const std::vector<std::vector<double>>& embeddings, std::int64_t numClusters,
                            std::int64_t maxIterations, std::optional<std::uint64_t> seed = std::nullopt);

// Rows divided by their norm when it is above 1e-10.
std::vector<std::vector<double>> normalizeEmbeddings(std::vector<std::vector<double>> embeddings);
std::vector<std::vector<double>> initializeCentroids(const std::vector<std::vector<double>>& embeddings,
                                                     std::int64_t k, SeededRNG& rng);
std::vector<std::int64_t> assignToCentroids(const std::vector<std::vector<double>>& embeddings,
                                            const std::vector<std::vector<double>>& centroids);
std::vector<std::vector<double>> updateCentroids(const std::vector<std::vector<double>>& embeddings,
                                                 const std::vector<std::int64_t>& assignments, std::int64_t k,
                                                 std::size_t dimension, SeededRNG& rng);
// Squared Euclidean distance; the largest finite double for rows of different lengths.
double squaredDistance(const std::vector<double>& a, const std::vector<double>& b);

}  // namespace KMeansClustering

}  // namespace zov::speech
