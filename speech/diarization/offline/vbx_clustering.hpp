#pragma once
// Variational Bayes refinement of the agglomerative clusters on PLDA
// features, and the speaker-count enforcement that may follow it.
#include <cstdint>
#include <optional>
#include <vector>

#include "speech/diarization/offline/kmeans.hpp"
#include "speech/diarization/offline/offline_config.hpp"
#include "speech/diarization/offline/offline_records.hpp"
#include "speech/diarization/offline/plda_transform.hpp"
#include "speech/runtime/logger.hpp"

namespace zov::speech {

struct VBxClustering {
    OfflineDiarizerConfig config;
    PLDATransform pldaTransform;
    AppLogger logger{"OfflineVBx"};

    struct Run {
        std::vector<double> gamma;  // T x S, row-major
        std::vector<double> pi;
        std::vector<double> elbos;
    };

    // rhoFeatures: T rows of D values; initialClusters: at most T ids.
    VBxOutput refine(const std::vector<std::vector<double>>& rhoFeatures,
                     const std::vector<std::int64_t>& initialClusters) const;

    // VBx without transitions. Throws ASRError (processingFailed) when T, S or
    // D does not fit 32 bits.
    static Run runVBx(const std::vector<double>& features, std::int64_t frameCount, std::int64_t dimension,
                      const std::vector<double>& phi, const std::vector<double>& initialGamma,
                      std::int64_t speakerCount, std::int64_t maxIterations, double epsilon, double Fa, double Fb,
                      double initSmoothing);

    static std::vector<std::vector<double>> reshapeGamma(const std::vector<double>& flat, std::int64_t frameCount,
                                                         std::int64_t speakerCount);

    // Re-clusters with k-means when the speaker count breaks the bounds.
    static VBxOutput applyConstraints(const VBxOutput& output,
                                      const std::vector<std::vector<double>>& trainingEmbeddings,
                                      const std::optional<SpeakerCountConstraints>& constraints);
};

}  // namespace zov::speech
