#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "platform/log/log.hpp"
#include "speech/diarization/offline/vbx_clustering.hpp"
#include "tests/speech/diarization/offline/reference.hpp"

namespace zov::speech {
namespace {

VBxClustering vbx(std::vector<double> psi = {}, std::int64_t maxIterations = 20) {
    auto config = OfflineDiarizerConfig::defaultConfig();
    config.vbx.maxIterations = maxIterations;
    return VBxClustering{config, PLDATransform(platform::coreml::MLModel(), std::move(psi))};
}

// Two groups of rho rows around opposite directions.
std::vector<std::vector<double>> groups(int perGroup, int dim, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 0.3);
    std::vector<std::vector<double>> rows;
    for (int g = 0; g < 2; ++g)
        for (int i = 0; i < perGroup; ++i) {
            std::vector<double> row(dim);
            for (int k = 0; k < dim; ++k) row[k] = (k % 2 == g ? 3.0 : -3.0) + noise(rng);
            rows.push_back(row);
        }
    return rows;
}

TEST(VBxClustering, DegenerateInputsAndWarmStarts) {
    auto sink = std::make_shared<platform::log::RecordingSink>();
    platform::log::ScopedSink scoped(sink);
    auto v = vbx();
    auto empty = v.refine({}, {});
    EXPECT_TRUE(empty.gamma.empty());
    EXPECT_EQ(empty.numClusters, 0);
    EXPECT_TRUE(sink->entries().empty());
    EXPECT_TRUE(v.refine({{}, {}}, {0, 0}).hardClusters.empty());
    EXPECT_EQ(sink->matching("VBx received empty feature vectors").size(), 1u);

    const auto rows = groups(2, 4, 1);
    auto one = v.refine({rows[0], rows[1], rows[2]}, {0, 0, 0});
    EXPECT_EQ(one.numClusters, 1);
    EXPECT_EQ(one.pi, (std::vector<double>{1.0}));
    EXPECT_EQ(one.hardClusters, (std::vector<std::vector<std::int64_t>>{{0, 0, 0}}));
    for (const auto& row : one.gamma) EXPECT_EQ(row, (std::vector<double>{1.0}));
    EXPECT_EQ(one.elbos.size(), 2u);  // the ELBO cannot move with one speaker
    EXPECT_EQ(sink->matching("falling back to identity").size(), 1u);

    auto clamped = vbx({}, 0).refine({rows[0], rows[3]}, {0, 5});
    EXPECT_EQ(clamped.numClusters, 2);
    EXPECT_TRUE(clamped.elbos.empty());
    EXPECT_EQ(clamped.hardClusters[0], (std::vector<std::int64_t>{0, 1}));

    // Psi of the wrong length behaves as unit variances.
    auto withShortPsi = vbx(std::vector<double>(2, 5.0)).refine(rows, {0, 0, 1, 1});
    auto withUnitPsi = vbx(std::vector<double>(4, 1.0)).refine(rows, {0, 0, 1, 1});
    EXPECT_EQ(withShortPsi.gamma, withUnitPsi.gamma);
    EXPECT_EQ(withShortPsi.pi, withUnitPsi.pi);
}

TEST(VBxClustering, MatchesANumpyTranscription) {
    if (!zov::test::havePythonModule("numpy")) GTEST_SKIP() << "python3 with numpy absent";
    const int T = 40, D = 16, S = 3;
    std::mt19937 rng(9);
    std::normal_distribution<double> normal;
    std::vector<double> X(T * D), phi(D), init(T * S, 0.0);
    for (int t = 0; t < T; ++t)
        for (int k = 0; k < D; ++k) X[t * D + k] = normal(rng) + (k % S == t % S ? 2.0 : 0.0);
    for (int k = 0; k < D; ++k) phi[k] = 0.5 + std::fabs(normal(rng));
    for (int t = 0; t < T; ++t) init[t * S + (t % 4 == 0 ? 0 : t % S)] = 1;
    std::vector<double> input{T, D, S};
    input.insert(input.end(), X.begin(), X.end());
    input.insert(input.end(), phi.begin(), phi.end());
    input.insert(input.end(), init.begin(), init.end());
    const auto reference = zov::test::runReference(R"(
import sys, numpy as np
v = np.fromfile(sys.argv[1], dtype=np.float64)
T, D, S = int(v[0]), int(v[1]), int(v[2])
X = v[3:3 + T * D].reshape(T, D)
phi = v[3 + T * D:3 + T * D + D]
gamma = v[3 + T * D + D:].reshape(T, S)
Fa, Fb, maxIters, eps, smooth = 0.07, 0.8, 20, 1e-4, 7.0
g = np.exp(gamma * smooth - (gamma * smooth).max(axis=1, keepdims=True))
gamma = g / g.sum(axis=1, keepdims=True)
pi = np.ones(S) / S
Phi = np.maximum(phi, 1e-12)
rho = X * np.sqrt(Phi)
G = -0.5 * ((X ** 2).sum(axis=1) + D * np.log(2 * np.pi))
elbos = []
for i in range(maxIters):
    invL = 1.0 / (1 + Fa / Fb * gamma.sum(axis=0, keepdims=True).T * Phi)
    alpha = Fa / Fb * invL * gamma.T.dot(rho)
    logP = Fa * (rho.dot(alpha.T) - 0.5 * (invL + alpha ** 2).dot(Phi) + G[:, None])
    z = logP + np.log(np.maximum(pi, 1e-8))
    m = z.max(axis=1, keepdims=True)
    e = np.exp(z - m)
    logPx = (m + np.log(e.sum(axis=1, keepdims=True)))[:, 0]
    gamma = e / e.sum(axis=1, keepdims=True)
    pi = gamma.sum(axis=0) / gamma.sum()
    elbos.append(logPx.sum() + Fb * 0.5 * (np.log(invL).sum() - invL.sum() - (alpha ** 2).sum() + D * S))
    if i > 0 and abs(elbos[-1] - elbos[-2]) < eps:
        break
np.concatenate([[len(elbos)], elbos, pi, gamma.ravel()]).astype(np.float64).tofile(sys.argv[2])
)",
                                              input);
    ASSERT_GT(reference.size(), 1u);
    const auto iterations = static_cast<std::size_t>(reference[0]);
    const auto run = VBxClustering::runVBx(X, T, D, phi, init, S, 20, 1e-4, 0.07, 0.8, 7);
    ASSERT_EQ(run.elbos.size(), iterations);
    ASSERT_EQ(reference.size(), 1 + iterations + S + T * S);
    for (std::size_t i = 0; i < iterations; ++i) EXPECT_NEAR(run.elbos[i], reference[1 + i], 1e-6 * std::fabs(reference[1 + i]));
    for (int s = 0; s < S; ++s) EXPECT_NEAR(run.pi[s], reference[1 + iterations + s], 1e-9);
    for (int j = 0; j < T * S; ++j) EXPECT_NEAR(run.gamma[j], reference[1 + iterations + S + j], 1e-9);
}

TEST(VBxClustering, RefineKeepsSeparatedGroupsAndConstraintsRecluster) {
    auto sink = std::make_shared<platform::log::RecordingSink>();
    platform::log::ScopedSink scoped(sink);
    const auto rows = groups(6, 8, 4);
    std::vector<std::int64_t> init{0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1};
    auto refined = vbx(std::vector<double>(8, 2.0)).refine(rows, init);
    EXPECT_EQ(refined.hardClusters[0], init);
    EXPECT_EQ(refined.assignedClusterCount(), 2);

    EXPECT_EQ(VBxClustering::applyConstraints(refined, rows, std::nullopt).numClusters, refined.numClusters);
    auto withinBounds = VBxClustering::applyConstraints(refined, rows, SpeakerCountConstraints{{}, 1, 3});
    EXPECT_FALSE(withinBounds.wasAdjusted);

    // Three argmax columns against bounds [2, 2].
    VBxOutput three;
    three.gamma = {{0.9, 0.05, 0.05}, {0.1, 0.8, 0.1}, {0.1, 0.1, 0.8}, {0.7, 0.2, 0.1}};
    three.pi = {0.4, 0.3, 0.3};
    three.numClusters = 3;
    const std::vector<std::vector<double>> embeddings{{1, 0}, {0, 1}, {0.1, 1}, {1, 0.1}};
    auto adjusted = VBxClustering::applyConstraints(three, embeddings, SpeakerCountConstraints{2, 2, 2});
    EXPECT_TRUE(adjusted.wasAdjusted);
    EXPECT_EQ(adjusted.originalClusterCount, 3);
    EXPECT_EQ(adjusted.numClusters, 2);
    EXPECT_EQ(adjusted.centroids.size(), 2u);
    const auto& labels = adjusted.hardClusters[0];
    EXPECT_EQ(labels[0], labels[3]);
    EXPECT_EQ(labels[1], labels[2]);
    EXPECT_NE(labels[0], labels[1]);
    EXPECT_EQ(sink->matching("Speaker count 3 outside bounds [2, 2]; re-clustering to 2").size(), 1u);

    // A target above the number of embeddings: one k-means run, every row its own cluster.
    auto many = VBxClustering::applyConstraints(three, embeddings, SpeakerCountConstraints{6, 6, 6});
    EXPECT_EQ(many.numClusters, 6);
    EXPECT_EQ(many.hardClusters[0], (std::vector<std::int64_t>{0, 1, 2, 3}));
}

}  // namespace
}  // namespace zov::speech
