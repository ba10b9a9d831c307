#pragma once
// How the sliding-window transcriber cuts a live stream into windows and when
// window text counts as confirmed, and the record it publishes per window.
// Sample counts are at 16 kHz.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "speech/asr/config.hpp"
#include "speech/asr/language.hpp"
#include "speech/asr/result.hpp"

namespace zov::speech {

struct SlidingWindowAsrConfig {
    double chunkSeconds;
    double hypothesisChunkSeconds;  // carried; the window plan does not use it
    double leftContextSeconds;
    double rightContextSeconds;
    double minContextForConfirmation;
    double confirmationThreshold;
    std::optional<TdtConfig> tdtConfig;
    std::optional<Language> language;

    SlidingWindowAsrConfig(double chunkSeconds, double hypothesisChunkSeconds, double leftContextSeconds,
                           double rightContextSeconds, double minContextForConfirmation, double confirmationThreshold,
                           std::optional<TdtConfig> tdtConfig, std::optional<Language> language);
    // The same value as custom(chunkDuration, confirmationThreshold).
    SlidingWindowAsrConfig(double confirmationThreshold, double chunkDuration);
    static SlidingWindowAsrConfig custom(double chunkDuration, double confirmationThreshold);
    static const SlidingWindowAsrConfig& defaultConfig();
    static const SlidingWindowAsrConfig& streaming();

    SlidingWindowAsrConfig applying(const TdtConfig& config) const;
    SlidingWindowAsrConfig applying(std::optional<Language> language) const;

    // Seconds to samples, truncated toward zero; none when the product is not
    // finite or does not fit 64 bits.
    static std::optional<std::int64_t> sampleCount(double seconds);
    // Left + centre + right, each truncated on its own. A configuration that
    // validate() refuses for its counts gives the largest 64-bit value.
    std::int64_t windowSamples() const;
    ASRConfig asrConfig() const;
    // Throws SlidingWindowAsrError::invalidConfiguration.
    void validate() const;

    bool operator==(const SlidingWindowAsrConfig&) const = default;
};

struct SlidingWindowTranscriptionUpdate {
    std::string text;
    bool isConfirmed = false;
    float confidence = 0;
    std::chrono::system_clock::time_point timestamp;
    std::vector<int> tokenIds;
    std::vector<TokenTiming> tokenTimings;
    std::optional<std::vector<std::string>> ctcDetectedTerms;
    std::optional<std::vector<std::string>> ctcAppliedTerms;
    std::optional<std::vector<RescoringResult>> ctcReplacements;

    std::vector<std::string> tokens() const;
};

}  // namespace zov::speech
