#pragma once
// 256-value speaker embeddings from the filter-bank and embedding models:
// whole-stream extraction from segmentation chunks (with PLDA features), and
// embeddings of arbitrary spans of a recording.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/coreml/model.hpp"
#include "platform/dispatch/cancellation.hpp"
#include "platform/dispatch/channel.hpp"
#include "speech/audio/sample_source.hpp"
#include "speech/diarization/offline/offline_config.hpp"
#include "speech/diarization/offline/offline_records.hpp"
#include "speech/diarization/offline/plda_transform.hpp"
#include "speech/runtime/aligned_arrays.hpp"
#include "speech/runtime/logger.hpp"

namespace zov::speech {

using SegmentationStream = platform::dispatch::Channel<SegmentationChunk>;

struct OfflineEmbeddingExtractor {
    using MLModel = platform::coreml::MLModel;
    using MLMultiArray = platform::coreml::MLMultiArray;

    // Discovers the models' tensors; throws OfflineDiarizationError
    // (processingFailed) when one is missing.
    OfflineEmbeddingExtractor(MLModel fbankModel, MLModel embeddingModel, std::optional<PLDATransform> pldaTransform,
                              OfflineDiarizerConfig config);

    MLModel fbankModel;
    MLModel embeddingModel;
    std::optional<PLDATransform> pldaTransform;
    OfflineDiarizerConfig config;
    AppLogger logger{"OfflineEmbedding"};
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer = std::make_shared<ANEMemoryOptimizer>();
    std::string fbankInputName = "audio";
    std::string fbankOutputName = "fbank_features";
    std::string fbankFeatureName = "fbank_features";
    std::string weightInputName = "weights";
    std::vector<std::int64_t> fbankInputShape;
    std::vector<std::int64_t> weightInputShape;
    std::int64_t audioSampleCount = 1;
    std::int64_t weightFrameCount = 1;
    std::int64_t modelBatchLimit = 1;
    std::string embeddingOutputName = "embedding";

    // Whole-stream extraction: one embedding (with rho) per active local
    // speaker of every chunk, in chunk and speaker order.
    std::vector<TimedEmbedding> extractEmbeddings(const AudioSampleSource& audioSource, SegmentationStream& stream,
                                                  const CancellationToken& token = {}) const;
    // The same over a finished segmentation of an in-memory recording.
    std::vector<TimedEmbedding> extractEmbeddings(const std::vector<float>& audio,
                                                  const SegmentationOutput& segmentation,
                                                  const CancellationToken& token = {}) const;

    // At most the first window of the span.
    std::vector<float> embedSpan(const AudioSampleSource& audioSource, double startSeconds, double endSeconds,
                                 const CancellationToken& token = {}) const;
    // Each span cut into near-equal pieces of at most a window; the mean of the pieces.
    std::vector<std::vector<float>> embedSpans(const AudioSampleSource& audioSource,
                                               const std::vector<std::pair<double, double>>& spans,
                                               const CancellationToken& token = {}) const;

    // Building blocks.
    MLMultiArray prepareFbankInput(const float* chunk, std::int64_t length) const;
    MLMultiArray prepareWeightsInput(const std::vector<float>& weights) const;
    std::vector<MLMultiArray> runFbankBatch(const std::vector<MLMultiArray>& audioArrays) const;
    std::vector<std::vector<float>> runEmbeddingBatch(const std::vector<MLMultiArray>& fbankFeatures,
                                                      const MLMultiArray& weightsArray) const;
    MLMultiArray runFbankModel(const MLMultiArray& audioArray) const;
    std::vector<float> runEmbeddingModel(const MLMultiArray& fbankFeatures, const MLMultiArray& weightsArray) const;
    void performEmbeddingWarmup() const;
    static float maskCosineSimilarity(const std::vector<float>& a, const std::vector<float>& b);
    static void recenterOnSignal(const MLMultiArray& features, const MLMultiArray& audio);
    // Half-open sample range of a span; throws invalidSpan / processingFailed.
    static std::pair<std::int64_t, std::int64_t> sampleRange(double startSeconds, double endSeconds,
                                                             std::int64_t sampleRate, std::int64_t sampleCount);
    static std::vector<std::pair<std::int64_t, std::int64_t>> spanPieces(std::pair<std::int64_t, std::int64_t> range,
                                                                         std::int64_t windowLength);

    // Shape discovery over a multi-array constraint.
    static std::int64_t resolveElementCount(const platform::coreml::MLMultiArrayConstraint* constraint,
                                            std::int64_t fallback);
    static std::int64_t dimensionHint(const platform::coreml::MLMultiArrayConstraint* constraint);
    static std::vector<std::int64_t> sanitizedShape(const platform::coreml::MLMultiArrayConstraint* constraint,
                                                    const std::vector<std::int64_t>& fallback);
    static std::vector<std::int64_t> sanitizedShape(const std::vector<std::int64_t>& shape,
                                                    const std::vector<std::int64_t>& fallback);

private:
    struct Piece {
        std::int64_t lower, upper;
        std::size_t span;
    };
    std::vector<std::vector<float>> embedWindows(const AudioSampleSource& audioSource, const std::vector<Piece>& pieces,
                                                 std::size_t spanCount, const CancellationToken& token) const;
    std::int64_t windowSamples() const { return config.samplesPerWindow(); }
};

}  // namespace zov::speech
