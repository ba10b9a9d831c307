// Offline diarization clustering: centroid linkage over unit-length embeddings
// (time should grow quadratically with n, memory linearly) and VBx at the size
// of an hour of windows.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "speech/diarization/offline/centroid_linkage.h"
#include "speech/diarization/offline/vbx_clustering.hpp"

namespace {

std::vector<double> unitRows(std::size_t n, std::size_t dim, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> normal;
    std::vector<double> rows(n * dim);
    for (std::size_t i = 0; i < n; ++i) {
        double s = 0;
        for (std::size_t k = 0; k < dim; ++k) s += std::pow(rows[i * dim + k] = normal(rng) + (k % 10 == i % 10 ? 3 : 0), 2);
        for (std::size_t k = 0; k < dim; ++k) rows[i * dim + k] /= std::sqrt(s);
    }
    return rows;
}

void BM_CentroidLinkage(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto rows = unitRows(n, 256, 1);
    std::vector<double> out(4 * (n - 1));
    for (auto _ : state) benchmark::DoNotOptimize(fastcluster_compute_centroid_linkage(rows.data(), n, 256, out.data(), out.size()));
    state.SetComplexityN(static_cast<std::int64_t>(n));
}
BENCHMARK(BM_CentroidLinkage)->Arg(1000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNSquared);

void BM_VBx(benchmark::State& state) {
    const std::int64_t T = 5400, D = 128, S = 10;
    const auto X = unitRows(T, D, 2);
    std::vector<double> gamma(T * S, 0.0), phi(D, 1.0);
    for (std::int64_t t = 0; t < T; ++t) gamma[t * S + t % S] = 1;
    for (auto _ : state)
        benchmark::DoNotOptimize(zov::speech::VBxClustering::runVBx(X, T, D, phi, gamma, S, 20, 0.0, 0.07, 0.8, 7));
}
BENCHMARK(BM_VBx)->Unit(benchmark::kMillisecond);

}  // namespace
