#pragma once
// Settings of the TDT recogniser and its greedy decoder, and the fixed numbers
// of the TDT model family. The common recognition error lives in the runtime
// (voice activity throws it too) and is included from here.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/error.hpp"
#include "speech/runtime/asr_error.hpp"

namespace zov::speech {

// Token id to vocabulary piece.
using Vocabulary = std::map<std::int64_t, std::string>;

struct TdtConfig {
    bool includeTokenDuration = true;
    int maxSymbolsPerStep = 10;
    std::vector<int> durationBins{0, 1, 2, 3, 4};
    int blankId = 8192;
    int boundarySearchFrames = 20;
    int maxTokensPerChunk = 150;
    int consecutiveBlankLimit = 5;

    TdtConfig() = default;
    TdtConfig(bool includeTokenDuration, int maxSymbolsPerStep, std::vector<int> durationBins, int blankId,
              int boundarySearchFrames, int maxTokensPerChunk, int consecutiveBlankLimit);

    static const TdtConfig& defaultConfig();
    bool operator==(const TdtConfig&) const = default;
};

class ASRConfig {
public:
    // Worker count is kept at 1 or more, the minimum seam gap at 0.5 s or more
    // (not-a-number counts as 0.5).
    ASRConfig(int sampleRate = 16000, TdtConfig tdtConfig = TdtConfig::defaultConfig(), int encoderHiddenSize = 1024,
              int parallelChunkConcurrency = 4, bool streamingEnabled = true, std::int64_t streamingThreshold = 480000,
              std::optional<bool> melChunkContext = std::nullopt, bool dualDecodeArbitration = false,
              bool seamGapRepair = true, double seamGapRepairMinGapSeconds = 0.5, bool seamTimingRealignment = true);

    static const ASRConfig& defaultConfig();

    int sampleRate;
    TdtConfig tdtConfig;
    int encoderHiddenSize;
    int parallelChunkConcurrency;
    bool streamingEnabled;
    std::int64_t streamingThreshold;
    std::optional<bool> melChunkContextOverride;
    bool dualDecodeArbitration;
    bool seamGapRepair;
    double seamGapRepairMinGapSeconds;
    bool seamTimingRealignment;

    // The override when present, else true.
    bool melChunkContext() const { return melChunkContextOverride.value_or(true); }

    // Rebuilt through the constructor with one field changed (so its clamps apply).
    ASRConfig withTdtConfig(TdtConfig config) const;
    ASRConfig withEncoderHiddenSize(int size) const;
};

namespace ASRConstants {
inline constexpr int sampleRate = 16000;
inline constexpr double maxDurationSeconds = 15.0;
inline constexpr int maxModelSamples = 240000;
inline constexpr double minimumAudioDurationSeconds = 0.3;
inline constexpr int melHopSize = 160;
inline constexpr int encoderSubsampling = 8;
inline constexpr int encoderHiddenSize = 1024;
inline constexpr int decoderHiddenSize = 640;
inline constexpr int samplesPerEncoderFrame = 1280;
inline constexpr double secondsPerEncoderFrame = 0.08;
inline constexpr double highWERThreshold = 0.15;
inline const std::string sentencePieceWordBoundary = "\xE2\x96\x81";
inline const std::string sentencePieceUnknownToken = "<unk>";
inline constexpr int standardOverlapFrames = 25;
inline constexpr int duplicateFrameTolerance = 25;
inline constexpr float minConfidence = 0.1f;
inline constexpr float maxConfidence = 1.0f;
inline const std::vector<int> punctuationTokens{7883, 7956, 8020};
const std::set<std::string>& sentenceFinalPunctuation();

// Frames covering `samples` (rounded up).
int calculateEncoderFrames(std::int64_t samples);
// rate x 0.3, truncated.
std::int64_t minimumRequiredSamples(int sampleRate);
// Ids whose piece (one leading marker or space removed) is sentence-final punctuation.
std::set<int> punctuationTokenIds(const Vocabulary& vocabulary);
}  // namespace ASRConstants

}  // namespace zov::speech
