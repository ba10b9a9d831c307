#pragma once
// Every tunable of the whole-recording diarization pipeline, and the one
// error type its stages throw.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "platform/base/error.hpp"

namespace zov::speech {

class OfflineDiarizationError : public Error {
public:
    enum class Kind {
        modelNotLoaded,
        invalidConfiguration,
        invalidBatchSize,
        processingFailed,
        exportFailed,
        invalidSpan,
        noSpeechDetected
    };

    static OfflineDiarizationError modelNotLoaded(const std::string& message);
    static OfflineDiarizationError invalidConfiguration(const std::string& message);
    static OfflineDiarizationError invalidBatchSize(const std::string& message);
    static OfflineDiarizationError processingFailed(const std::string& message);
    static OfflineDiarizationError exportFailed(const std::string& message);
    static OfflineDiarizationError invalidSpan(const std::string& message);
    static OfflineDiarizationError noSpeechDetected();

    Kind kind() const { return kind_; }
    // The message the case carries (empty for noSpeechDetected).
    const std::string& message() const { return message_; }

private:
    OfflineDiarizationError(Kind kind, const std::string& description, std::string message)
        : Error(description), kind_(kind), message_(std::move(message)) {}
    Kind kind_;
    std::string message_;
};

struct OfflineDiarizerConfig {
    struct Segmentation {
        double windowDurationSeconds = 10.0;
        std::int64_t sampleRate = 16000;
        double minDurationOn = 0.0;
        double minDurationOff = 0.0;
        double stepRatio = 0.2;
        float speechOnsetThreshold = 0.5f;
        float speechOffsetThreshold = 0.5f;
        std::int64_t batchSize = 32;
        static Segmentation community() { return {}; }
    };

    // Whether a mask nearly equal to one already embedded is embedded again.
    struct MaskSimilarity {
        float threshold = 0;
        bool operator==(const MaskSimilarity&) const = default;
    };
    struct NoSkip {
        bool operator==(const NoSkip&) const = default;
    };
    using EmbeddingSkipStrategy = std::variant<MaskSimilarity, NoSkip>;

    struct Embedding {
        std::int64_t batchSize = 32;
        bool excludeOverlap = true;
        double minSegmentDurationSeconds = 1.0;
        EmbeddingSkipStrategy skipStrategy = NoSkip{};
        static Embedding community() { return {}; }
    };

    struct Clustering {
        double threshold = 0.6;
        double warmStartFa = 0.07;
        double warmStartFb = 0.8;
        std::optional<std::int64_t> minSpeakers;
        std::optional<std::int64_t> maxSpeakers;
        std::optional<std::int64_t> numSpeakers;
        bool constrainedAssignment = true;
        static Clustering community() { return {}; }
    };

    struct VBx {
        std::int64_t maxIterations = 20;
        double convergenceTolerance = 0.0001;
        static VBx community() { return {}; }
    };

    struct PostProcessing {
        double minGapDurationSeconds = 0.1;
        bool exclusiveSegments = false;
        static PostProcessing community() { return {}; }
    };

    struct ZeroVoteReembed {
        bool enabled = false;
        double minDurationSeconds = 0.4;
        static ZeroVoteReembed disabled() { return {}; }
    };

    struct Export {
        std::optional<std::string> embeddingsPath;
        static Export none() { return {}; }
    };

    Segmentation segmentation;
    Embedding embedding;
    Clustering clustering;
    VBx vbx;
    PostProcessing postProcessing;
    ZeroVoteReembed zeroVoteReembed;
    Export exportSettings;  // "export" is a keyword
    bool exposeChunkEmbeddings = false;

    static OfflineDiarizerConfig defaultConfig() { return {}; }

    // The flat form: fields it does not take keep fixed values (segmentation
    // batch 32, no speaker counts, constrained assignment, re-embedding off).
    static OfflineDiarizerConfig flat(double clusteringThreshold, double Fa, double Fb, double windowDuration,
                                      std::int64_t sampleRate, double segmentationStepRatio,
                                      std::int64_t embeddingBatchSize, bool embeddingExcludeOverlap,
                                      EmbeddingSkipStrategy embeddingSkipStrategy, double minSegmentDuration,
                                      double minGapDuration, bool exclusiveSegments, float speechOnsetThreshold,
                                      float speechOffsetThreshold, double segmentationMinDurationOn,
                                      double segmentationMinDurationOff, std::int64_t maxVBxIterations,
                                      double convergenceTolerance, std::optional<std::string> embeddingExportPath);

    // Window length in samples, truncated. Products that are not finite or do
    // not fit 64 bits give 0 here; validate() refuses them.
    std::int64_t samplesPerWindow() const;
    // Hop between window starts in samples, truncated, at least 1.
    std::int64_t samplesPerStep() const;

    // Flat accessors over the group fields.
    double clusteringThreshold() const { return clustering.threshold; }
    double Fa() const { return clustering.warmStartFa; }
    double Fb() const { return clustering.warmStartFb; }
    double windowDuration() const { return segmentation.windowDurationSeconds; }
    std::int64_t sampleRate() const { return segmentation.sampleRate; }
    double segmentationStepRatio() const { return segmentation.stepRatio; }
    float speechOnsetThreshold() const { return segmentation.speechOnsetThreshold; }
    float speechOffsetThreshold() const { return segmentation.speechOffsetThreshold; }
    double segmentationMinDurationOn() const { return segmentation.minDurationOn; }
    double segmentationMinDurationOff() const { return segmentation.minDurationOff; }
    std::int64_t embeddingBatchSize() const { return embedding.batchSize; }
    bool embeddingExcludeOverlap() const { return embedding.excludeOverlap; }
    const EmbeddingSkipStrategy& embeddingSkipStrategy() const { return embedding.skipStrategy; }
    double minSegmentDuration() const { return embedding.minSegmentDurationSeconds; }
    std::int64_t maxVBxIterations() const { return vbx.maxIterations; }
    double convergenceTolerance() const { return vbx.convergenceTolerance; }
    double minGapDuration() const { return postProcessing.minGapDurationSeconds; }
    bool exclusiveSegments() const { return postProcessing.exclusiveSegments; }
    const std::optional<std::string>& embeddingExportPath() const { return exportSettings.embeddingsPath; }

    // Copies with other speaker counts; no checks.
    OfflineDiarizerConfig withSpeakers(std::optional<std::int64_t> min, std::optional<std::int64_t> max) const;
    OfflineDiarizerConfig withSpeakers(std::int64_t exactly) const;

    // Throws OfflineDiarizationError at the first failed check.
    void validate() const;
};

}  // namespace zov::speech
