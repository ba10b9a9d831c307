#include "speech/asr/config.hpp"

#include <cmath>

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
