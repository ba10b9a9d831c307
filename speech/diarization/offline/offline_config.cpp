#include "speech/diarization/offline/offline_config.hpp"

#include <cmath>

#include "platform/base/util.hpp"

namespace zov::speech {

OfflineDiarizationError OfflineDiarizationError::modelNotLoaded(const std::string& message) {
    return {Kind::modelNotLoaded, "Model not loaded: " + message, message};
}
OfflineDiarizationError OfflineDiarizationError::invalidConfiguration(const std::string& message) {
    return {Kind::invalidConfiguration, "Invalid configuration: " + message, message};
}
OfflineDiarizationError OfflineDiarizationError::invalidBatchSize(const std::string& message) {
    return {Kind::invalidBatchSize, "Invalid batch size: " + message, message};
}
OfflineDiarizationError OfflineDiarizationError::processingFailed(const std::string& message) {
    return {Kind::processingFailed, "Processing failed: " + message, message};
}
OfflineDiarizationError OfflineDiarizationError::exportFailed(const std::string& message) {
    return {Kind::exportFailed, "Failed to export data: " + message, message};
}
OfflineDiarizationError OfflineDiarizationError::invalidSpan(const std::string& message) {
    return {Kind::invalidSpan, "Invalid span: " + message, message};
}
OfflineDiarizationError OfflineDiarizationError::noSpeechDetected() {
    return {Kind::noSpeechDetected, "No speech detected in audio", ""};
}

OfflineDiarizerConfig OfflineDiarizerConfig::flat(
    double clusteringThreshold, double Fa, double Fb, double windowDuration, std::int64_t sampleRate,
    double segmentationStepRatio, std::int64_t embeddingBatchSize, bool embeddingExcludeOverlap,
    EmbeddingSkipStrategy embeddingSkipStrategy, double minSegmentDuration, double minGapDuration,
    bool exclusiveSegments, float speechOnsetThreshold, float speechOffsetThreshold, double segmentationMinDurationOn,
    double segmentationMinDurationOff, std::int64_t maxVBxIterations, double convergenceTolerance,
    std::optional<std::string> embeddingExportPath) {
    OfflineDiarizerConfig c;
    c.clustering.threshold = clusteringThreshold;
    c.clustering.warmStartFa = Fa;
    c.clustering.warmStartFb = Fb;
    c.segmentation.windowDurationSeconds = windowDuration;
    c.segmentation.sampleRate = sampleRate;
    c.segmentation.stepRatio = segmentationStepRatio;
    c.embedding.batchSize = embeddingBatchSize;
    c.embedding.excludeOverlap = embeddingExcludeOverlap;
    c.embedding.skipStrategy = embeddingSkipStrategy;
    c.embedding.minSegmentDurationSeconds = minSegmentDuration;
    c.postProcessing.minGapDurationSeconds = minGapDuration;
    c.postProcessing.exclusiveSegments = exclusiveSegments;
    c.segmentation.speechOnsetThreshold = speechOnsetThreshold;
    c.segmentation.speechOffsetThreshold = speechOffsetThreshold;
    c.segmentation.minDurationOn = segmentationMinDurationOn;
    c.segmentation.minDurationOff = segmentationMinDurationOff;
    c.vbx.maxIterations = maxVBxIterations;
    c.vbx.convergenceTolerance = convergenceTolerance;
    c.exportSettings.embeddingsPath = std::move(embeddingExportPath);
    return c;
}

namespace {

// Truncates toward zero; nullopt when the value is not finite or does not fit 64 bits.
std::optional<std::int64_t> truncatedSamples(double value) {
    if (!std::isfinite(value) || value >= 9223372036854775808.0 || value < -9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

}  // namespace

std::int64_t OfflineDiarizerConfig::samplesPerWindow() const {
    return truncatedSamples(segmentation.windowDurationSeconds * static_cast<double>(segmentation.sampleRate))
        .value_or(0);
}

std::int64_t OfflineDiarizerConfig::samplesPerStep() const {
    auto step = truncatedSamples(segmentation.stepRatio * static_cast<double>(samplesPerWindow())).value_or(0);
    return step < 1 ? 1 : step;
}

OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(std::optional<std::int64_t> min,
                                                          std::optional<std::int64_t> max) const {
    auto copy = *this;
    copy.clustering.minSpeakers = min;
    copy.clustering.maxSpeakers = max;
    copy.clustering.numSpeakers.reset();
    return copy;
}

OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(std::int64_t exactly) const {
    auto copy = *this;
    copy.clustering.numSpeakers = exactly;
    copy.clustering.minSpeakers.reset();
    copy.clustering.maxSpeakers.reset();
    return copy;
}

void OfflineDiarizerConfig::validate() const {
    using E = OfflineDiarizationError;
    // Every comparison is written so that NaN fails it.
    const auto& c = clustering;
    if (!(c.threshold > 0 && c.threshold <= 2))
        throw E::invalidConfiguration("clustering.threshold must be within (0, 2], got " + floatText(c.threshold));
    if (!(c.warmStartFa > 0 && c.warmStartFb > 0))
        throw E::invalidConfiguration("clustering warm-start Fa/Fb must be positive (Fa=" + floatText(c.warmStartFa) +
                                      ", Fb=" + floatText(c.warmStartFb) + ")");
    const auto& s = segmentation;
    if (!(s.windowDurationSeconds > 0))
        throw E::invalidConfiguration("segmentation.windowDurationSeconds must be positive, got " +
                                      floatText(s.windowDurationSeconds));
    if (s.sampleRate < 1) throw E::invalidConfiguration("sampleRate must be positive");
    if (!(s.stepRatio > 0 && s.stepRatio <= 1))
        throw E::invalidConfiguration("segmentation.stepRatio must be within (0, 1], got " + floatText(s.stepRatio));
    if (s.batchSize < 1 || s.batchSize > 32)
        throw E::invalidBatchSize(
            "segmentation.batchSize must be within 1...32 (the segmentation model's batch range), got " +
            std::to_string(s.batchSize));
    if (embedding.batchSize < 1) throw E::invalidBatchSize("embeddingBatchSize must be > 0");
    if (embedding.batchSize > 32) throw E::invalidBatchSize("embeddingBatchSize must be <= 32 to fit PLDA batch limits");
    if (vbx.maxIterations < 1)
        throw E::invalidConfiguration("maxVBxIterations must be > 0, got " + std::to_string(vbx.maxIterations));
    if (!(vbx.convergenceTolerance > 0)) throw E::invalidConfiguration("convergenceTolerance must be positive");
    if (!(embedding.minSegmentDurationSeconds >= 0))
        throw E::invalidConfiguration("embedding.minSegmentDuration must be >= 0");
    if (!(postProcessing.minGapDurationSeconds >= 0)) throw E::invalidConfiguration("minGapDuration must be >= 0");
    if (!(zeroVoteReembed.minDurationSeconds >= 0))
        throw E::invalidConfiguration("zeroVoteReembed.minDurationSeconds must be >= 0, got " +
                                      floatText(zeroVoteReembed.minDurationSeconds));
    if (!(s.minDurationOn >= 0)) throw E::invalidConfiguration("segmentation.minDurationOn must be >= 0");
    if (!(s.minDurationOff >= 0)) throw E::invalidConfiguration("segmentation.minDurationOff must be >= 0");
    if (!(s.speechOnsetThreshold >= 0 && s.speechOnsetThreshold <= 1))
        throw E::invalidConfiguration("speechOnsetThreshold must be within [0, 1], got " +
                                      floatText(s.speechOnsetThreshold));
    if (!(s.speechOffsetThreshold >= 0 && s.speechOffsetThreshold <= s.speechOnsetThreshold))
        throw E::invalidConfiguration("speechOffsetThreshold must be within [0, speechOnsetThreshold], got " +
                                      floatText(s.speechOffsetThreshold));
    // Window arithmetic in samples must stay within 64-bit integers.
    if (!truncatedSamples(s.windowDurationSeconds * static_cast<double>(s.sampleRate)))
        throw E::invalidConfiguration("segmentation window of " + floatText(s.windowDurationSeconds) + " s at " +
                                      std::to_string(s.sampleRate) + " Hz is outside the supported range");
}

}  // namespace zov::speech
