#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numeric>
#include <random>
#include <set>

#include "speech/diarization/offline/ahc_clustering.hpp"
#include "speech/diarization/offline/centroid_linkage.h"
#include "tests/speech/diarization/offline/reference.hpp"

namespace zov::speech {
namespace {

std::vector<double> linkage(const std::vector<double>& points, std::size_t n, std::size_t dim) {
    std::vector<double> out(4 * (n - 1), -1);
    EXPECT_EQ(fastcluster_compute_centroid_linkage(points.data(), n, dim, out.data(), out.size()), 0);
    return out;
}

TEST(CentroidLinkage, SmallCasesGiveTheExpectedTrees) {
    auto line = linkage({0, 1, 10}, 3, 1);
    EXPECT_EQ(line, (std::vector<double>{0, 1, 1, 2, 2, 3, 9.5, 3}));

    auto twins = linkage({0.5, 0.5, 0.5, 0.5}, 2, 2);
    EXPECT_EQ(twins, (std::vector<double>{0, 1, 0, 2}));

    // Three points pairwise equally far apart: the lowest node numbers win the tie.
    auto tie = linkage({1, 0, 0, 0, 1, 0, 0, 0, 1}, 3, 3);
    EXPECT_EQ(tie, (std::vector<double>{0, 1, std::sqrt(2.0), 2, 2, 3, std::sqrt(1.5), 3}));
}

TEST(CentroidLinkage, StatusCodesLeaveTheOutputAlone) {
    const std::vector<double> points{0, 1, 10};
    std::vector<double> out(8, -7);
    const std::size_t big = std::size_t{1} << 31;
    struct Case {
        const double* points;
        std::size_t n, dim;
        double* out;
        std::size_t outCount;
        int status;
    };
    const Case cases[] = {
        {nullptr, 3, 1, out.data(), 8, 1},
        {points.data(), 3, 1, nullptr, 8, 1},
        {points.data(), 0, 1, out.data(), 8, 0},
        {points.data(), 3, 0, out.data(), 8, 1},
        {points.data(), big, 1, out.data(), 8, 2},
        {points.data(), 3, big, out.data(), 8, 2},
        {points.data(), 70000, 70000, out.data(), 8, 2},  // centroid table of 2^32 cells or more
        {points.data(), 3, 1, out.data(), 7, 3},
        {points.data(), 1, 1, out.data(), 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fastcluster_compute_centroid_linkage(c.points, c.n, c.dim, c.out, c.outCount), c.status)
            << c.n << " x " << c.dim << " into " << c.outCount;
        EXPECT_EQ(out, std::vector<double>(8, -7));
    }
    std::vector<double> withNan{0, 1, std::nan(""), 3};
    EXPECT_EQ(fastcluster_compute_centroid_linkage(withNan.data(), 4, 1, out.data(), 8), 3);
    std::vector<double> out12(12, -7);
    EXPECT_EQ(fastcluster_compute_centroid_linkage(withNan.data(), 4, 1, out12.data(), 12), 5);
    EXPECT_EQ(out12, std::vector<double>(12, -7));
    EXPECT_EQ(fastcluster_compute_centroid_linkage(points.data(), 3, 1, out.data(), 8), 0);
}

// Each merge as (set of leaves under it, height).
std::vector<std::pair<std::set<int>, double>> mergeSets(const std::vector<double>& z, int n) {
    std::vector<std::set<int>> members(2 * n - 1);
    for (int i = 0; i < n; ++i) members[i] = {i};
    std::vector<std::pair<std::set<int>, double>> out;
    for (int s = 0; s + 1 < n; ++s) {
        auto& m = members[n + s];
        for (int c : {static_cast<int>(z[4 * s]), static_cast<int>(z[4 * s + 1])})
            m.insert(members[c].begin(), members[c].end());
        out.emplace_back(m, z[4 * s + 2]);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(CentroidLinkage, MatchesScipyOnRandomPoints) {
    if (!zov::test::havePythonModule("scipy")) GTEST_SKIP() << "python3 with scipy absent";
    const int n = 300, dim = 16;
    std::mt19937 rng(7);
    std::normal_distribution<double> normal;
    std::vector<double> points(n * dim);
    for (auto& v : points) v = normal(rng);
    const auto reference = zov::test::runReference(R"(
import sys, numpy as np
from scipy.cluster.hierarchy import linkage
x = np.fromfile(sys.argv[1], dtype=np.float64).reshape(300, 16)
linkage(x, 'centroid').astype(np.float64).tofile(sys.argv[2])
)",
                                              points);
    ASSERT_EQ(reference.size(), 4u * (n - 1));
    const auto ours = mergeSets(linkage(points, n, dim), n);
    const auto theirs = mergeSets(reference, n);
    ASSERT_EQ(ours.size(), theirs.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
        ASSERT_EQ(ours[i].first, theirs[i].first) << "merge " << i;
        EXPECT_NEAR(ours[i].second, theirs[i].second, 1e-9);
    }
}

TEST(AHCClustering, DegenerateInputsAndThresholds) {
    auto sink = std::make_shared<platform::log::RecordingSink>();
    platform::log::ScopedSink scoped(sink);
    AHCClustering ahc;
    EXPECT_TRUE(ahc.cluster({}, 0.6).empty());
    EXPECT_EQ(ahc.cluster({{1, 0}}, 0.6), (std::vector<std::int64_t>{0}));
    EXPECT_EQ(ahc.cluster({{}, {}, {}}, 0.6), (std::vector<std::int64_t>{0, 0, 0}));

    // Two groups plus a duplicate: the first row's group is 0 whatever the tree order.
    const std::vector<std::vector<double>> rows{{0, 1}, {1, 0}, {0.1, 1}, {1, 0.1}, {0, 1}};
    EXPECT_EQ(ahc.cluster(rows, 0.6), (std::vector<std::int64_t>{0, 1, 0, 1, 0}));
    EXPECT_EQ(ahc.cluster(rows, 3), (std::vector<std::int64_t>{0, 0, 0, 0, 0}));
    EXPECT_EQ(ahc.cluster(rows, -0.5), (std::vector<std::int64_t>{0, 1, 2, 3, 0}));
    EXPECT_EQ(sink->matching("Clustering threshold -0.5 outside [0, 2]; clamping").size(), 1u);
    EXPECT_EQ(ahc.cluster(rows, std::nan("")), (std::vector<std::int64_t>{0, 1, 2, 3, 0}));
    EXPECT_EQ(sink->matching("Clustering threshold is NaN; disabling AHC merging").size(), 1u);

    // A zero row lies at distance 1 from every unit vector.
    EXPECT_EQ(ahc.cluster({{0, 0}, {1, 0}, {0, 1}}, 0.9), (std::vector<std::int64_t>{0, 1, 2}));

    // A failing linkage: every row its own cluster and one error line.
    EXPECT_EQ(ahc.cluster({{1, 0}, {std::nan(""), 1}, {1, 0}}, 0.6), (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_EQ(sink->matching("fastcluster failed with status 5").size(), 1u);
}

TEST(AHCClustering, CutTreatsAnInvertedSubtreeAsOneCluster) {
    // Node 3 = (0, 1) at 0.5, node 4 = (2, 3) at 0.4: the parent is lower than its child.
    const std::vector<double> z{0, 1, 0.5, 2, 2, 3, 0.4, 3};
    EXPECT_EQ(AHCClustering::remapClusterIds(AHCClustering::assignmentsFromDendrogram(z, 3, 0.45)),
              (std::vector<std::int64_t>{0, 0, 0}));
    EXPECT_EQ(AHCClustering::remapClusterIds(AHCClustering::assignmentsFromDendrogram(z, 3, 0.3)),
              (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_EQ(AHCClustering::remapClusterIds({7, 3, 7, 9}), (std::vector<std::int64_t>{0, 1, 0, 2}));
}

TEST(AHCClustering, CutMatchesScipyFclusterOnMonotoneTrees) {
    if (!zov::test::havePythonModule("scipy")) GTEST_SKIP() << "python3 with scipy absent";
    // Points on the corners of a box whose sides grow fourfold per axis: each
    // level of the tree merges at a larger height than the one below.
    const int n = 64, dim = 6;
    std::vector<double> points(n * dim, 0.0);
    std::mt19937 rng(3);
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), rng);
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < dim; ++k) points[i * dim + k] = (order[i] >> k & 1) ? std::pow(4.0, k) : 0.0;
    const auto z = linkage(points, n, dim);
    for (int s = 1; s + 1 < n; ++s) ASSERT_GE(z[4 * s + 2], z[4 * s - 2]) << "tree is not monotone";
    const std::vector<double> thresholds{0.5, 2.0, 8.0, 30.0, 100.0, 500.0, 2000.0};
    std::vector<double> input = z;
    input.insert(input.end(), thresholds.begin(), thresholds.end());
    const auto reference = zov::test::runReference(R"(
import sys, numpy as np
from scipy.cluster.hierarchy import fcluster
v = np.fromfile(sys.argv[1], dtype=np.float64)
z = v[:4 * 63].reshape(63, 4)
np.array([fcluster(z, t, 'distance') for t in v[4 * 63:]], dtype=np.float64).tofile(sys.argv[2])
)",
                                              input);
    ASSERT_EQ(reference.size(), thresholds.size() * n);
    for (std::size_t t = 0; t < thresholds.size(); ++t) {
        const auto ours = AHCClustering::remapClusterIds(AHCClustering::assignmentsFromDendrogram(z, n, thresholds[t]));
        std::vector<std::int64_t> raw(reference.begin() + t * n, reference.begin() + (t + 1) * n);
        EXPECT_EQ(ours, AHCClustering::remapClusterIds(raw)) << "threshold " << thresholds[t];
    }
}

}  // namespace
}  // namespace zov::speech
