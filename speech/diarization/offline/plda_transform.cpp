#include "speech/diarization/offline/plda_transform.hpp"

#include <cmath>
#include <cstring>

#include "speech/diarization/offline/offline_config.hpp"
#include "speech/runtime/feature_providers.hpp"

namespace zov::speech {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

PLDATransform::PLDATransform(platform::coreml::MLModel model, std::vector<double> psiValues)
    : pldaRhoModel(std::move(model)), psi(std::move(psiValues)), memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()) {}

std::vector<std::vector<double>> PLDATransform::transform(const std::vector<std::vector<float>>& embeddings,
                                                          const CancellationToken& token) const {
    if (embeddings.empty()) return {};
    for (const auto& e : embeddings)
        if (static_cast<std::int64_t>(e.size()) != embeddingDimension)
            throw OfflineDiarizationError::invalidConfiguration("Expected " + std::to_string(embeddingDimension) +
                                                                "-dim embeddings, got " + std::to_string(e.size()));
    try {
        performWarmup();
    } catch (const std::exception& e) {
        if (isCancellation(e)) throw;
        logger.debug(std::string("PLDA warmup skipped due to error: ") + e.what());
    }
    token.checkCancelled();
    std::vector<std::vector<double>> rows;
    rows.reserve(embeddings.size());
    for (std::size_t begin = 0; begin < embeddings.size(); begin += static_cast<std::size_t>(maxBatchSize)) {
        if (begin > 0) token.checkCancelled();
        const std::size_t end = std::min(embeddings.size(), begin + static_cast<std::size_t>(maxBatchSize));
        for (auto& row : transformBatch(embeddings, begin, end)) rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<double> PLDATransform::transform(const std::vector<float>& embedding, const CancellationToken& token) const {
    if (static_cast<std::int64_t>(embedding.size()) != embeddingDimension)
        throw OfflineDiarizationError::invalidConfiguration("Expected " + std::to_string(embeddingDimension) +
                                                            "-dim embedding, got " + std::to_string(embedding.size()));
    auto rows = transform(std::vector<std::vector<float>>{embedding}, token);
    return rows.empty() ? std::vector<double>{} : std::move(rows[0]);
}

double PLDATransform::score(const std::vector<double>& a, const std::vector<double>& b) const {
    if (static_cast<std::int64_t>(a.size()) != rhoDimension || b.size() != a.size()) return 0;
    double dot = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    const double norms = std::sqrt(aa) * std::sqrt(bb);
    return norms > 0 ? dot / norms : 0;
}

void PLDATransform::performWarmup() const {
    auto buffer = memoryOptimizer->getPooledBuffer("offline_plda_warmup_embedding_" + std::to_string(embeddingDimension),
                                                   {1, embeddingDimension}, MLMultiArrayDataType::float32);
    resetData(buffer, 0);
    ZeroCopyDiarizerFeatureProvider provider({{"embeddings", MLFeatureValue(buffer)}});
    prefetchToNeuralEngine(buffer);
    (void)pldaRhoModel.prediction(provider);
}

std::vector<std::vector<double>> PLDATransform::transformBatch(const std::vector<std::vector<float>>& embeddings,
                                                               std::size_t begin, std::size_t end) const {
    const auto count = static_cast<std::int64_t>(end - begin);
    if (count <= 0) return {};
    if (count > maxBatchSize)
        throw OfflineDiarizationError::invalidBatchSize("PldaRho batch size must be <= " + std::to_string(maxBatchSize) +
                                                        ", got " + std::to_string(count));
    auto input = memoryOptimizer->createAlignedArray({count, embeddingDimension}, MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < count; ++i)
        memoryOptimizer->optimizedCopy(embeddings[begin + i], input, i * embeddingDimension);
    ZeroCopyDiarizerFeatureProvider provider({{"embeddings", MLFeatureValue(input)}});
    prefetchToNeuralEngine(input);
    const auto output = pldaRhoModel.prediction(provider);
    const auto rho = output.featureValue("rho");
    const auto array = rho ? rho->multiArrayValue() : std::nullopt;
    if (!array || !*array) throw OfflineDiarizationError::processingFailed("PldaRho model did not produce rho output");
    // Never read past the output: a short or non-float output is refused.
    if (array->dataType() != MLMultiArrayDataType::float32 || array->count() < count * rhoDimension)
        throw OfflineDiarizationError::processingFailed("PldaRho rho output holds " + std::to_string(array->count()) +
                                                        " values for " + std::to_string(count) + " embeddings");
    std::vector<std::vector<double>> rows(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        rows[i].resize(static_cast<std::size_t>(rhoDimension));
        for (std::int64_t k = 0; k < rhoDimension; ++k)
            rows[i][k] = static_cast<float>((*array)[i * rhoDimension + k]);
    }
    return rows;
}

}  // namespace zov::speech
