#include "speech/asr/asr_config.hpp"

#include <cmath>

#include "speech/runtime/download_types.hpp"

namespace zov::speech {

TdtConfig::TdtConfig(bool includeTokenDuration, int maxSymbolsPerStep, std::vector<int> durationBins, int blankId,
                     int boundarySearchFrames, int maxTokensPerChunk, int consecutiveBlankLimit)
    : includeTokenDuration(includeTokenDuration),
      maxSymbolsPerStep(maxSymbolsPerStep),
      durationBins(std::move(durationBins)),
      blankId(blankId),
      boundarySearchFrames(boundarySearchFrames),
      maxTokensPerChunk(maxTokensPerChunk),
      consecutiveBlankLimit(consecutiveBlankLimit) {}

const TdtConfig& TdtConfig::defaultConfig() {
    static const TdtConfig config;
    return config;
}

ASRConfig::ASRConfig(int sampleRate, TdtConfig tdtConfig, int encoderHiddenSize, int parallelChunkConcurrency,
                     bool streamingEnabled, std::int64_t streamingThreshold, std::optional<bool> melChunkContext,
                     bool dualDecodeArbitration, bool seamGapRepair, double seamGapRepairMinGapSeconds,
                     bool seamTimingRealignment)
    : sampleRate(sampleRate),
      tdtConfig(std::move(tdtConfig)),
      encoderHiddenSize(encoderHiddenSize),
      parallelChunkConcurrency(parallelChunkConcurrency < 1 ? 1 : parallelChunkConcurrency),
      streamingEnabled(streamingEnabled),
      streamingThreshold(streamingThreshold),
      melChunkContextOverride(melChunkContext),
      dualDecodeArbitration(dualDecodeArbitration),
      seamGapRepair(seamGapRepair),
      seamGapRepairMinGapSeconds(std::isnan(seamGapRepairMinGapSeconds) || seamGapRepairMinGapSeconds < 0.5
                                     ? 0.5
                                     : seamGapRepairMinGapSeconds),
      seamTimingRealignment(seamTimingRealignment) {}

const ASRConfig& ASRConfig::defaultConfig() {
    static const ASRConfig config;
    return config;
}

ASRConfig ASRConfig::withTdtConfig(TdtConfig config) const {
    return ASRConfig(sampleRate, std::move(config), encoderHiddenSize, parallelChunkConcurrency, streamingEnabled,
                     streamingThreshold, melChunkContextOverride, dualDecodeArbitration, seamGapRepair,
                     seamGapRepairMinGapSeconds, seamTimingRealignment);
}

ASRConfig ASRConfig::withEncoderHiddenSize(int size) const {
    return ASRConfig(sampleRate, tdtConfig, size, parallelChunkConcurrency, streamingEnabled, streamingThreshold,
                     melChunkContextOverride, dualDecodeArbitration, seamGapRepair, seamGapRepairMinGapSeconds,
                     seamTimingRealignment);
}

std::string errorDescription(std::exception_ptr error) {
    if (!error) return "unknown error";
    return describeError(error);
}

ASRError ASRError::processingFailed(const std::string& text) {
    ASRError e(Case::processingFailed, "ASR processing failed: " + text);
    e.payload_ = text;
    return e;
}

ASRError ASRError::unsupportedPlatform(const std::string& text) {
    ASRError e(Case::unsupportedPlatform, text);
    e.payload_ = text;
    return e;
}

ASRError ASRError::streamingConversionFailed(std::exception_ptr underlying) {
    ASRError e(Case::streamingConversionFailed, "Streaming audio conversion failed: " + errorDescription(underlying));
    e.underlying_ = underlying;
    return e;
}

ASRError ASRError::fileAccessFailed(const std::filesystem::path& path, std::exception_ptr underlying) {
    ASRError e(Case::fileAccessFailed,
               "Failed to access audio file at " + path.string() + ": " + errorDescription(underlying));
    e.underlying_ = underlying;
    e.path_ = path;
    return e;
}

ASRError ASRError::encoderInstantiationFailed(const std::string& text) {
    ASRError e(Case::encoderInstantiationFailed, "Encoder ANE program failed to instantiate: " + text);
    e.payload_ = text;
    return e;
}

ASRError ASRError::notInitialized() {
    return ASRError(Case::notInitialized, "AsrManager not initialized. Call initialize() first.");
}

ASRError ASRError::invalidAudioData() {
    return ASRError(Case::invalidAudioData, "Invalid audio data provided. Must be at least 300ms of 16kHz audio.");
}

ASRError ASRError::modelLoadFailed() { return ASRError(Case::modelLoadFailed, "Failed to load Parakeet CoreML models."); }

ASRError ASRError::modelCompilationFailed() {
    return ASRError(Case::modelCompilationFailed, "CoreML model compilation failed after recovery attempts.");
}

namespace ASRConstants {

const std::set<std::string>& sentenceFinalPunctuation() {
    static const std::set<std::string> set{".", "?", "!", "\xE3\x80\x82", "\xEF\xBC\x9F", "\xEF\xBC\x81"};
    return set;
}

int calculateEncoderFrames(std::int64_t samples) {
    return static_cast<int>(std::ceil(static_cast<double>(samples) / static_cast<double>(samplesPerEncoderFrame)));
}

std::int64_t minimumRequiredSamples(int sampleRate) {
    return static_cast<std::int64_t>(static_cast<double>(sampleRate) * 0.3);
}

std::set<int> punctuationTokenIds(const Vocabulary& vocabulary) {
    std::set<int> ids;
    for (const auto& [id, piece] : vocabulary) {
        std::string_view text = piece;
        if (text.starts_with(sentencePieceWordBoundary))
            text.remove_prefix(sentencePieceWordBoundary.size());
        else if (text.starts_with(' '))
            text.remove_prefix(1);
        if (id < INT32_MIN || id > INT32_MAX) continue;
        if (sentenceFinalPunctuation().count(std::string(text))) ids.insert(static_cast<int>(id));
    }
    return ids;
}

}  // namespace ASRConstants

}  // namespace zov::speech
