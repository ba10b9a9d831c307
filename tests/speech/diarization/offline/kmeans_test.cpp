#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "platform/log/log.hpp"
#include "speech/diarization/offline/constrained_assignment.hpp"
#include "speech/diarization/offline/kmeans.hpp"
#include "tests/speech/diarization/offline/reference.hpp"

namespace zov::speech {
namespace {

TEST(SpeakerCountConstraints, ResolveClampsAndReconciles) {
    auto sink = std::make_shared<platform::log::RecordingSink>();
    platform::log::ScopedSink scoped(sink);
    using O = std::optional<std::int64_t>;
    struct Case {
        std::int64_t n;
        O num, min, max;
        O expectNum;
        std::int64_t expectMin, expectMax;
    };
    const Case cases[] = {
        {5, {}, {}, {}, {}, 1, 5},
        {2, 3, {}, {}, 2, 2, 2},
        {10, {}, 4, 2, 2, 2, 2},
        {0, {}, {}, {}, 1, 1, 1},
        {10, {}, 2, 6, {}, 2, 6},
        {10, 4, 1, 9, 4, 4, 4},
    };
    for (const auto& c : cases) {
        auto r = SpeakerCountConstraints::resolve(c.n, c.num, c.min, c.max);
        EXPECT_EQ(r.numSpeakers, c.expectNum) << c.n;
        EXPECT_EQ(r.minSpeakers, c.expectMin) << c.n;
        EXPECT_EQ(r.maxSpeakers, c.expectMax) << c.n;
    }
    EXPECT_EQ(sink->matching("minSpeakers (4) > maxSpeakers (2); clamping minSpeakers to 2").size(), 1u);
}

TEST(KMeansClustering, SeededGeneratorSequence) {
    KMeansClustering::SeededRNG rng;
    EXPECT_EQ(rng.next(), 1442695040888963407ULL);
    EXPECT_EQ(rng.next(), 1876011003808476466ULL);
    EXPECT_EQ(rng.next(), 11166244414315200793ULL);
    KMeansClustering::SeededRNG seeded{42};
    std::vector<std::uint64_t> draws;
    for (int i = 0; i < 5; ++i) draws.push_back(seeded.uniform(10));
    EXPECT_EQ(draws, (std::vector<std::uint64_t>{5, 2, 4, 6, 6}));
}

TEST(KMeansClustering, EdgeCasesAndDeterminism) {
    using KMeansClustering::clusterWithCentroids;
    const std::vector<std::vector<double>> rows{{3, 0}, {0, 2}, {2, 0.1}, {0.1, 5}, {0, 0}};

    auto one = clusterWithCentroids(rows, 1, 100, 5);
    EXPECT_EQ(one.clusters, std::vector<std::int64_t>(5, 0));
    ASSERT_EQ(one.centroids.size(), 1u);
    // The centroid is one chosen, normalised row, not the mean.
    const auto normalised = KMeansClustering::normalizeEmbeddings(rows);
    EXPECT_NE(std::find(normalised.begin(), normalised.end(), one.centroids[0]), normalised.end());

    auto all = clusterWithCentroids(rows, 7, 100, 1);
    EXPECT_EQ(all.clusters, (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(all.centroids, rows);

    EXPECT_TRUE(clusterWithCentroids({}, 2, 10).clusters.empty());
    EXPECT_EQ(clusterWithCentroids({{}, {}}, 2, 10).clusters, (std::vector<std::int64_t>{0, 0}));
    EXPECT_EQ(clusterWithCentroids(rows, 0, 10).clusters, std::vector<std::int64_t>(5, 0));
    EXPECT_EQ(normalised[4], (std::vector<double>{0, 0}));

    for (std::uint64_t seed : {0u, 1u, 7u}) {
        auto a = clusterWithCentroids(rows, 2, 100, seed);
        auto b = clusterWithCentroids(rows, 2, 100, seed);
        EXPECT_EQ(a.clusters, b.clusters);
        EXPECT_EQ(a.centroids, b.centroids);
        // The two directions separate whichever rows seed the centroids.
        EXPECT_EQ(a.clusters[0], a.clusters[2]);
        EXPECT_EQ(a.clusters[1], a.clusters[3]);
        EXPECT_NE(a.clusters[0], a.clusters[1]);
    }
    auto unseeded = clusterWithCentroids(rows, 2, 100);
    auto zero = clusterWithCentroids(rows, 2, 100, 0);
    EXPECT_EQ(unseeded.clusters, zero.clusters);
    EXPECT_EQ(unseeded.centroids, zero.centroids);
    // No iterations: the starting labels with the initial centroids.
    EXPECT_EQ(clusterWithCentroids(rows, 2, 0, 3).clusters, std::vector<std::int64_t>(5, 0));
}

TEST(ConstrainedClusterAssignment, DistinctClustersWithinAChunk) {
    const std::vector<std::vector<double>> scores{{0.9, 0.8}, {0.95, 0.1}, {0.9, 0.2}, {0.3, 0.2}, {0.1, 0.2}};
    auto r = ConstrainedClusterAssignment::assign(scores, {0, 0, 1, 2, 2});
    // Both rows of chunk 0 prefer cluster 0; the best total gives row 0 its second choice.
    EXPECT_EQ(r, (std::vector<std::int64_t>{1, 0, 0, 0, 1}));
    // Three local speakers, two clusters: one stays unassigned.
    auto three = ConstrainedClusterAssignment::assign({{0.9, 0.1}, {0.2, 0.8}, {0.5, 0.5}}, {4, 4, 4});
    EXPECT_EQ(three, (std::vector<std::int64_t>{0, 1, -2}));
}

TEST(ConstrainedClusterAssignment, TotalsMatchScipy) {
    if (!zov::test::havePythonModule("scipy")) GTEST_SKIP() << "python3 with scipy absent";
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> uniform(-1, 1);
    // Eight chunks with 1 to 3 rows over 4 clusters, scores on the micro grid so
    // quantising loses nothing.
    std::vector<std::vector<double>> scores;
    std::vector<std::int64_t> chunks;
    std::vector<double> input;
    for (int c = 0; c < 8; ++c)
        for (int r = 0; r <= c % 3; ++r) {
            std::vector<double> row;
            for (int k = 0; k < 4; ++k) row.push_back(std::round(uniform(rng) * 1e6) / 1e6);
            scores.push_back(row);
            chunks.push_back(c);
            input.push_back(c);
            input.insert(input.end(), row.begin(), row.end());
        }
    const auto totals = zov::test::runReference(R"(
import sys, numpy as np
from scipy.optimize import linear_sum_assignment
v = np.fromfile(sys.argv[1], dtype=np.float64).reshape(-1, 5)
out = []
for c in range(8):
    s = v[v[:, 0] == c][:, 1:]
    r, k = linear_sum_assignment(s, maximize=True)
    out.append(s[r, k].sum())
np.array(out, dtype=np.float64).tofile(sys.argv[2])
)",
                                           input);
    ASSERT_EQ(totals.size(), 8u);
    const auto assigned = ConstrainedClusterAssignment::assign(scores, chunks);
    std::vector<double> ours(8, 0);
    for (std::size_t i = 0; i < scores.size(); ++i) {
        ASSERT_GE(assigned[i], 0);
        ours[chunks[i]] += scores[i][assigned[i]];
        for (std::size_t j = 0; j < i; ++j)
            if (chunks[j] == chunks[i]) {
                EXPECT_NE(assigned[j], assigned[i]);
            }
    }
    for (int c = 0; c < 8; ++c) EXPECT_NEAR(ours[c], totals[c], 1e-9) << "chunk " << c;
}

}  // namespace
}  // namespace zov::speech
