#pragma once
// The plain records the offline pipeline's stages hand to each other.
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "speech/audio/sample_source.hpp"

namespace zov::speech {

// The segmentation of a whole recording: windows x frames x classes (or local speakers).
struct SegmentationOutput {
    std::vector<std::vector<std::vector<float>>> logProbs;
    std::vector<std::vector<std::vector<float>>> speakerWeights;
    std::int64_t numChunks = 0;
    std::int64_t numFrames = 0;
    std::int64_t numSpeakers = 0;
    std::vector<double> chunkOffsets;  // seconds, one per window
    double frameDuration = 0;          // seconds
};

// One window of segmentation as it streams from segmentation to embedding.
struct SegmentationChunk {
    std::int64_t chunkIndex = 0;
    double chunkOffsetSeconds = 0;
    double frameDuration = 0;
    std::vector<std::vector<float>> logProbs;        // frames x classes
    std::vector<std::vector<float>> speakerWeights;  // frames x local speakers
};

// One embedding of one local speaker in one window.
struct TimedEmbedding {
    std::int64_t chunkIndex = 0;
    std::int64_t speakerIndex = 0;
    std::int64_t startFrame = 0;  // first frame whose weight exceeds 0.001
    std::int64_t endFrame = 0;    // last such frame, inclusive
    std::vector<float> frameWeights;
    double startTime = 0;
    double endTime = 0;
    std::vector<float> embedding256;
    std::vector<double> rho128;
};

struct VBxOutput {
    static constexpr double activeClusterEpsilon = 1e-7;

    std::vector<std::vector<double>> gamma;  // rows: embeddings, columns: clusters
    std::vector<double> pi;
    std::vector<std::vector<std::int64_t>> hardClusters;
    std::vector<std::vector<double>> centroids;
    std::int64_t numClusters = 0;
    std::vector<double> elbos;
    bool wasAdjusted = false;
    std::optional<std::int64_t> originalClusterCount;

    // Clusters with weight above the epsilon, or numClusters without weights.
    std::int64_t activeClusterCount() const;
    // Distinct per-row argmax columns of gamma (first maximum on ties).
    std::int64_t assignedClusterCount() const;
};

struct PreparedDiarization {
    std::shared_ptr<const AudioSampleSource> audioSource;
    SegmentationOutput segmentation;
    std::vector<TimedEmbedding> timedEmbeddings;
    double audioLoadingSeconds = 0;
    double segmentationSeconds = 0;
    double embeddingExtractionSeconds = 0;
    double prepareWallSeconds = 0;

    std::int64_t embeddingCount() const { return static_cast<std::int64_t>(timedEmbeddings.size()); }
    std::int64_t segmentationChunkCount() const { return segmentation.numChunks; }
};

// What each of the two preparation workers hands back, with its elapsed seconds.
struct SegmentationWorkerResult {
    SegmentationOutput output;
    double seconds = 0;
};
struct EmbeddingsWorkerResult {
    std::vector<TimedEmbedding> embeddings;
    double seconds = 0;
};
using OfflinePreparationWorkerResult = std::variant<SegmentationWorkerResult, EmbeddingsWorkerResult>;

// One record of the embedding export file.
struct ExportPayload {
    std::int64_t chunkIndex = 0;
    std::int64_t speakerIndex = 0;
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;
    double startTime = 0;
    double endTime = 0;
    std::vector<float> embedding256;
    std::vector<double> rho128;
    std::int64_t cluster = 0;

    static ExportPayload from(const TimedEmbedding& embedding, std::int64_t cluster);
    nlohmann::ordered_json toJSON() const;
    // Needs all nine keys with their types; throws OfflineDiarizationError
    // (processingFailed) otherwise. Other keys are ignored.
    static ExportPayload fromJSON(const nlohmann::json& json);
};

}  // namespace zov::speech
