#pragma once
// Projects 256-value speaker embeddings into the 128-value PLDA space through
// the PldaRho model, and carries the PLDA psi vector.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/coreml/model.hpp"
#include "platform/dispatch/cancellation.hpp"
#include "speech/runtime/aligned_arrays.hpp"
#include "speech/runtime/logger.hpp"

namespace zov::speech {

struct PLDATransform {
    PLDATransform(platform::coreml::MLModel pldaRhoModel, std::vector<double> psi);

    platform::coreml::MLModel pldaRhoModel;
    std::vector<double> psi;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
    AppLogger logger{"OfflinePLDA"};
    std::int64_t embeddingDimension = 256;
    std::int64_t rhoDimension = 128;
    std::int64_t maxBatchSize = 32;

    const std::vector<double>& phiParameters() const { return psi; }

    // One rho row per embedding, in order; batches of up to 32 after one warm-up.
    // Throws OfflineDiarizationError, model errors, or zov::Cancelled.
    std::vector<std::vector<double>> transform(const std::vector<std::vector<float>>& embeddings,
                                               const CancellationToken& token = {}) const;
    std::vector<double> transform(const std::vector<float>& embedding, const CancellationToken& token = {}) const;

    // Cosine of two rho vectors; 0 for wrong lengths or zero vectors.
    double score(const std::vector<double>& a, const std::vector<double>& b) const;

private:
    void performWarmup() const;
    std::vector<std::vector<double>> transformBatch(const std::vector<std::vector<float>>& embeddings,
                                                    std::size_t begin, std::size_t end) const;
};

}  // namespace zov::speech
