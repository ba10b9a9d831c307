#include "speech/diarization/offline/vbx_clustering.hpp"


#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <map>

#include "platform/base/util.hpp"
#include "platform/blas/blas.hpp"
#include "speech/runtime/asr_error.hpp"

namespace zov::speech {

namespace {

[[noreturn]] void outOfRange(const char* what) {
    throw ASRError::processingFailed(std::string(what) + " exceeds supported range");
}

// Divides a row by its sum; uniform when the sum is not finite and positive.
void normaliseRow(double* row, std::int64_t S) {
    double sum = 0;
    for (std::int64_t s = 0; s < S; ++s) sum += row[s];
    if (std::isfinite(sum) && sum > 0) {
        for (std::int64_t s = 0; s < S; ++s) row[s] /= sum;
    } else {
        std::fill(row, row + S, 1.0 / static_cast<double>(S));
    }
}

std::string histogramText(const std::map<std::int64_t, std::int64_t>& histogram) {
    if (histogram.empty()) return "[:]";
    std::string text = "[";
    for (const auto& [id, count] : histogram)
        text += (text.size() > 1 ? ", " : "") + std::to_string(id) + ": " + std::to_string(count);
    return text + "]";
}

}  // namespace

VBxClustering::Run VBxClustering::runVBx(const std::vector<double>& X, std::int64_t T, std::int64_t D,
                                         const std::vector<double>& phi, const std::vector<double>& initialGamma,
                                         std::int64_t S, std::int64_t maxIterations, double epsilon, double Fa,
                                         double Fb, double initSmoothing) {
    if (T > INT_MAX) outOfRange("VBx frame count");
    if (S > INT_MAX) outOfRange("VBx speaker count");
    if (D > INT_MAX) outOfRange("VBx feature dimension");
    const std::vector<double> ones(static_cast<std::size_t>(T), 1.0);

    Run run;
    run.gamma = initialGamma;
    run.gamma.resize(static_cast<std::size_t>(T * S), 0.0);
    for (std::int64_t t = 0; t < T; ++t) {
        double* row = run.gamma.data() + t * S;
        if (initSmoothing >= 0) {
            double m = -INFINITY;
            for (std::int64_t s = 0; s < S; ++s) m = std::max(m, row[s] * initSmoothing);
            for (std::int64_t s = 0; s < S; ++s) row[s] = std::exp(row[s] * initSmoothing - m);
            normaliseRow(row, S);
        }
        normaliseRow(row, S);
    }
    run.pi.assign(static_cast<std::size_t>(S), 1.0 / static_cast<double>(S));

    std::vector<double> Phi(static_cast<std::size_t>(D));
    for (std::int64_t k = 0; k < D; ++k) Phi[k] = std::max(phi[k], 1e-12);
    std::vector<double> rho(static_cast<std::size_t>(T * D));
    std::vector<double> G(static_cast<std::size_t>(T));
    const double log2pi = 1.8378770664093453;
    for (std::int64_t t = 0; t < T; ++t) {
        double squares = 0;
        for (std::int64_t k = 0; k < D; ++k) {
            const double x = X[t * D + k];
            rho[t * D + k] = x * std::sqrt(Phi[k]);
            squares += x * x;
        }
        G[t] = -0.5 * (squares + static_cast<double>(D) * log2pi);
    }

    const double ratio = Fa / Fb;
    std::vector<double> counts(S), invL(S * D), A(S * D), alpha(S * D), c(S), logP(T * S), lpi(S), logPx(T);
    const int t32 = static_cast<int>(T), s32 = static_cast<int>(S), d32 = static_cast<int>(D);
    for (std::int64_t i = 0; i < maxIterations; ++i) {
        blas::dgemv(blas::Transpose::yes, t32, s32, 1.0, run.gamma.data(), s32, ones.data(), 1, 0.0,
                    counts.data(), 1);
        for (std::int64_t s = 0; s < S; ++s)
            for (std::int64_t k = 0; k < D; ++k) {
                const double denominator = 1.0 + ratio * counts[s] * Phi[k];
                invL[s * D + k] = denominator <= 1e-12 ? 1e12 : 1.0 / denominator;
            }
        blas::dgemm(blas::Transpose::yes, blas::Transpose::no, s32, d32, t32, 1.0, run.gamma.data(), s32, rho.data(),
                    d32, 0.0, A.data(), d32);
        for (std::int64_t j = 0; j < S * D; ++j) alpha[j] = ratio * invL[j] * A[j];
        for (std::int64_t s = 0; s < S; ++s) {
            double sum = 0;
            for (std::int64_t k = 0; k < D; ++k) sum += (invL[s * D + k] + alpha[s * D + k] * alpha[s * D + k]) * Phi[k];
            c[s] = sum;
        }
        blas::dgemm(blas::Transpose::no, blas::Transpose::yes, t32, s32, d32, 1.0, rho.data(), d32, alpha.data(), d32,
                    0.0, logP.data(), s32);
        for (std::int64_t s = 0; s < S; ++s) lpi[s] = std::log(std::max(run.pi[s], 1e-8));
        for (std::int64_t t = 0; t < T; ++t) {
            double* z = logP.data() + t * S;
            double m = -INFINITY;
            for (std::int64_t s = 0; s < S; ++s) {
                z[s] = Fa * (z[s] - 0.5 * c[s] + G[t]) + lpi[s];
                m = std::max(m, z[s]);
            }
            double sigma = 0;
            for (std::int64_t s = 0; s < S; ++s) sigma += std::exp(z[s] - m);
            double* g = run.gamma.data() + t * S;
            if (std::isfinite(sigma) && sigma > 0) {
                for (std::int64_t s = 0; s < S; ++s) g[s] = std::exp(z[s] - m) / sigma;
                logPx[t] = m + std::log(sigma);
            } else {
                std::fill(g, g + S, 1.0 / static_cast<double>(S));
                logPx[t] = m;
            }
        }
        blas::dgemv(blas::Transpose::yes, t32, s32, 1.0, run.gamma.data(), s32, ones.data(), 1, 0.0,
                    run.pi.data(), 1);
        normaliseRow(run.pi.data(), S);

        double elbo = 0;
        for (double v : logPx) elbo += v;
        double regulariser = static_cast<double>(D * S);
        for (std::int64_t j = 0; j < S * D; ++j) regulariser += std::log(invL[j]) - invL[j] - alpha[j] * alpha[j];
        elbo += Fb / 2 * regulariser;
        run.elbos.push_back(elbo);
        if (i > 0 && std::fabs(elbo - run.elbos[i - 1]) < epsilon) break;
    }
    return run;
}

std::vector<std::vector<double>> VBxClustering::reshapeGamma(const std::vector<double>& flat, std::int64_t T,
                                                             std::int64_t S) {
    std::vector<std::vector<double>> rows(static_cast<std::size_t>(T));
    for (std::int64_t t = 0; t < T; ++t)
        if (static_cast<std::size_t>((t + 1) * S) <= flat.size())
            rows[t].assign(flat.begin() + t * S, flat.begin() + (t + 1) * S);
    return rows;
}

VBxOutput VBxClustering::refine(const std::vector<std::vector<double>>& rhoFeatures,
                                const std::vector<std::int64_t>& initialClusters) const {
    const auto T = static_cast<std::int64_t>(rhoFeatures.size());
    if (T == 0) return {};
    const auto D = static_cast<std::int64_t>(rhoFeatures[0].size());
    if (D == 0) {
        logger.error("VBx received empty feature vectors");
        return {};
    }
    std::vector<double> phi = pldaTransform.psi;
    if (static_cast<std::int64_t>(phi.size()) != D) {
        logger.warning("PLDA psi dimension (" + std::to_string(phi.size()) + ") mismatches rho dimension (" +
                       std::to_string(D) + "); falling back to identity");
        phi.assign(static_cast<std::size_t>(D), 1.0);
    }
    std::map<std::int64_t, std::int64_t> histogram;
    for (auto id : initialClusters) ++histogram[id];
    const auto S = std::max<std::int64_t>(1, static_cast<std::int64_t>(histogram.size()));
    logger.debug("VBx warm start clusters: " + std::to_string(S) + " histogram: " + histogramText(histogram));

    std::vector<double> X(static_cast<std::size_t>(T * D), 0.0);
    for (std::int64_t t = 0; t < T; ++t)
        std::copy_n(rhoFeatures[t].begin(), std::min<std::int64_t>(D, static_cast<std::int64_t>(rhoFeatures[t].size())),
                    X.begin() + t * D);

    std::vector<double> initialGamma(static_cast<std::size_t>(T * S), 0.0);
    if (initialClusters.empty()) {
        std::fill(initialGamma.begin(), initialGamma.end(), 1.0 / static_cast<double>(S));
    } else {
        for (std::size_t j = 0; j < initialClusters.size() && static_cast<std::int64_t>(j) < T; ++j)
            initialGamma[j * S + std::clamp<std::int64_t>(initialClusters[j], 0, S - 1)] = 1.0;
    }

    Run run;
    try {
        run = runVBx(X, T, D, phi, initialGamma, S, config.vbx.maxIterations, config.vbx.convergenceTolerance,
                     config.clustering.warmStartFa, config.clustering.warmStartFb, 7);
    } catch (const std::exception& e) {
        logger.error(std::string("VBx failed to prepare BLAS arguments: ") + e.what());
        run = {initialGamma, std::vector<double>(static_cast<std::size_t>(S), 1.0 / static_cast<double>(S)), {}};
    }

    VBxOutput out;
    out.gamma = reshapeGamma(run.gamma, T, S);
    std::vector<std::int64_t> hard;
    hard.reserve(out.gamma.size());
    for (const auto& row : out.gamma) {
        std::int64_t best = 0;
        for (std::size_t s = 1; s < row.size(); ++s)
            if (row[s] > row[best]) best = static_cast<std::int64_t>(s);
        hard.push_back(best);
    }
    if (run.pi.empty()) {
        logger.debug("VBx mixture weights unavailable");
    } else {
        const auto [lo, hi] = std::minmax_element(run.pi.begin(), run.pi.end());
        logger.debug("VBx mixture weights \u2013 min: " + floatText(*lo) + ", max: " + floatText(*hi) +
                     ", count: " + std::to_string(S));
    }
    out.pi = std::move(run.pi);
    out.hardClusters = {std::move(hard)};
    out.numClusters = S;
    out.elbos = std::move(run.elbos);
    return out;
}

VBxOutput VBxClustering::applyConstraints(const VBxOutput& output,
                                          const std::vector<std::vector<double>>& trainingEmbeddings,
                                          const std::optional<SpeakerCountConstraints>& constraints) {
    if (!constraints) return output;
    static const AppLogger constraintLogger("OfflineVBx");
    const auto lo = constraints->minSpeakers;
    const auto hi = constraints->maxSpeakers;
    // The assigned count rules when it breaks the bounds; otherwise the active one.
    const auto assigned = output.assignedClusterCount();
    const auto count = (assigned < lo || assigned > hi) ? assigned : output.activeClusterCount();
    if (count >= lo && count <= hi) return output;
    const std::int64_t k = count < lo ? lo : hi;
    constraintLogger.info("Speaker count " + std::to_string(count) + " outside bounds [" + std::to_string(lo) + ", " +
                          std::to_string(hi) + "]; re-clustering to " + std::to_string(k));

    KMeansClustering::Result best;
    if (k < static_cast<std::int64_t>(trainingEmbeddings.size())) {
        const auto normalised = KMeansClustering::normalizeEmbeddings(trainingEmbeddings);
        double bestInertia = std::numeric_limits<double>::max();
        bool kept = false;
        for (std::uint64_t seed = 0; seed < 10; ++seed) {
            auto run = KMeansClustering::clusterWithCentroids(trainingEmbeddings, k, 100, seed);
            double inertia = 0;
            for (std::size_t i = 0; i < run.clusters.size() && i < normalised.size(); ++i) {
                const auto label = run.clusters[i];
                if (label >= 0 && label < static_cast<std::int64_t>(run.centroids.size()))
                    inertia += KMeansClustering::squaredDistance(normalised[i], run.centroids[label]);
            }
            if (inertia < bestInertia) {
                bestInertia = inertia;
                best = std::move(run);
                kept = true;
            }
        }
        if (!kept) best = KMeansClustering::clusterWithCentroids(trainingEmbeddings, k, 100, 0);
    } else {
        best = KMeansClustering::clusterWithCentroids(trainingEmbeddings, k, 100, 0);
    }
    VBxOutput adjusted;
    adjusted.gamma = output.gamma;
    adjusted.pi = output.pi;
    adjusted.elbos = output.elbos;
    adjusted.hardClusters = {std::move(best.clusters)};
    adjusted.centroids = std::move(best.centroids);
    adjusted.numClusters = k;
    adjusted.wasAdjusted = true;
    adjusted.originalClusterCount = count;
    return adjusted;
}

}  // namespace zov::speech
