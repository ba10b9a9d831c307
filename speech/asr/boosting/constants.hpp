#pragma once
// Tuning numbers of vocabulary boosting and the five PEXLA_* overrides.
// The readers look at the environment on every call; the rescorer
// configurations that use them cache what they read once per process.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zov::speech {

namespace ContextBiasingConstants {

inline constexpr int wildcardTokenId = -1;
inline constexpr int defaultBlankId = 1024;
inline constexpr float defaultMinSpotterScore = -15.0f;
inline constexpr float defaultMinVocabCtcScore = -12.0f;
inline constexpr float ctcTemperature = 1.0f;
inline constexpr float blankBias = 0.0f;
inline constexpr float minSimilarityFloor = 0.5f;
inline constexpr float defaultMinSimilarity = 0.52f;
inline constexpr float defaultMinCombinedConfidence = 0.54f;
inline constexpr float lengthRatioThreshold = 0.75f;
inline constexpr float shortWordSimilarity = 0.8f;
inline constexpr float stopwordSpanSimilarity = 0.85f;
inline constexpr float confidentWordMinConfidence = 0.99f;
inline constexpr float closeSpellingSimilarity = 0.8f;
inline constexpr float defaultCbw = 3.0f;
inline constexpr float defaultAlpha = 0.5f;
inline constexpr double defaultMarginSeconds = 0.1;
inline constexpr int largeVocabThreshold = 10;
inline constexpr int extraLargeVocabThreshold = 100;
inline constexpr int baselineTokenCountForThreshold = 3;
inline constexpr float thresholdRelaxationPerToken = 1.0f;
inline constexpr int defaultReferenceTokenCount = 3;
inline constexpr bool defaultUseAdaptiveThresholds = true;
inline constexpr int shortWordMaxLength = 4;
inline constexpr bool useBkTree = false;
inline constexpr int bkTreeMaxDistance = 3;

// Read from the environment at every access.
std::int64_t defaultShortTermCbwTaperPivot();           // PEXLA_CBW_TAPER_PIVOT, else 1
float defaultShortTermCbwTaperExponent();               // PEXLA_CBW_TAPER_EXP, else 2.0
float defaultSpotterRescueMinSimilarity();              // PEXLA_SPOTTER_MIN_SIM, else 0.0
float defaultSpotterRescueMultiWordMinSimilarity();     // PEXLA_SPOTTER_MIN_SIM_MULTI, else 0.0
bool defaultSpotterRescueEnabled();                     // PEXLA_SPOTTER_RESCUE, else true

struct VocabSizeConfig {
    float minSimilarity = 0.5f;
    float cbw = 4.5f;
    bool operator==(const VocabSizeConfig&) const = default;
};
VocabSizeConfig rescorerConfig(std::int64_t vocabSize);

// Strict readers: absent when the variable is unset or does not parse.
std::optional<std::int64_t> envInt(const char* name);
std::optional<float> envFloat(const char* name);
std::optional<bool> envBool(const char* name);

// The text parsers behind the readers.
std::optional<std::int64_t> parseEnvInt(const std::string& value);
std::optional<float> parseEnvFloat(const std::string& value);
std::optional<bool> parseEnvBool(const std::string& value);

// Where the readers get variables from: the process environment unless a test
// installs its own lookup; an empty function restores the process environment.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;
void setEnvironmentLookupForTesting(EnvironmentLookup lookup);

}  // namespace ContextBiasingConstants

}  // namespace zov::speech
