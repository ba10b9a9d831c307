#pragma once
// The small value types every part of the PocketTTS family shares.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/coreml/model.hpp"
#include "speech/runtime/model_neighbours.hpp"

namespace zov::speech {

using zov::platform::coreml::MLComputeUnits;

enum class PocketTtsLanguage {
    english,
    english2026Apr,
    french24L,
    german,
    german24L,
    italian,
    italian24L,
    portuguese,
    portuguese24L,
    spanish,
    spanish24L,
};
std::string rawValue(PocketTtsLanguage language);
template <> const std::vector<PocketTtsLanguage>& allCases<PocketTtsLanguage>();

// The pack's folder inside the repository, on the hub and on disk.
std::string repoSubdirectory(PocketTtsLanguage language);
int transformerLayers(PocketTtsLanguage language);
bool isEnglish(PocketTtsLanguage language);
float defaultTemperature(PocketTtsLanguage language);

// Printed by case name.
std::string caseName(PocketTtsPrecision precision);

// Label of a compute-unit value, also for raw values outside the known four.
std::string pocketTtsLabel(MLComputeUnits units);

struct PocketTtsComputeUnits {
    std::optional<MLComputeUnits> conditioner;
    std::optional<MLComputeUnits> flowLM;
    std::optional<MLComputeUnits> flowDecoder;
    std::optional<MLComputeUnits> mimiDecoder;
    std::optional<MLComputeUnits> mimiEncoder;

    struct Resolved {
        MLComputeUnits conditioner;
        MLComputeUnits flowLM;
        MLComputeUnits flowDecoder;
        MLComputeUnits mimiDecoder;
        bool operator==(const Resolved&) const = default;
    };

    static PocketTtsComputeUnits defaultUnits() { return {}; }
    static PocketTtsComputeUnits avoidNeuralEngine();
    static PocketTtsComputeUnits uniform(MLComputeUnits units);

    Resolved resolved(PocketTtsModelPlacement placement) const;
    // Units of the voice-cloning encoder (not part of Resolved).
    MLComputeUnits resolvedMimiEncoder() const;

    bool operator==(const PocketTtsComputeUnits&) const = default;
};

namespace PocketTtsConstants {
inline constexpr int audioSampleRate = 24000;
inline constexpr int samplesPerFrame = 1920;
inline constexpr int latentDim = 32;
inline constexpr int transformerDim = 1024;
inline constexpr int vocabSize = 4001;
inline constexpr int embeddingDim = 1024;
inline constexpr int numLsdSteps = 8;
inline constexpr int condPrefillMaxTokens = 256;
inline constexpr float temperature = 0.7f;
inline constexpr float eosThreshold = -4.0f;
inline constexpr int shortTextPadFrames = 3;
inline constexpr int longTextExtraFrames = 1;
inline constexpr int extraFramesAfterDetection = 2;
inline constexpr int shortTextWordThreshold = 5;
inline constexpr int preferredTokensPerChunk = 50;
inline constexpr int maxTokensPerChunk = 512;
inline constexpr int kvCacheMaxLen = 512;
inline constexpr std::string_view defaultVoice = "alba";
inline constexpr int voicePromptLength = 125;
inline constexpr std::string_view defaultModelsSubdirectory = "Models";
}  // namespace PocketTtsConstants

// The one error of the family.
class PocketTTSError : public zov::Error {
public:
    enum class Case { downloadFailed, corruptedModel, modelNotFound, processingFailed };

    static PocketTTSError downloadFailed(const std::string& text);
    static PocketTTSError corruptedModel(const std::string& text);
    static PocketTTSError modelNotFound(const std::string& text);
    static PocketTTSError processingFailed(const std::string& text);

    Case kind() const { return kind_; }
    const std::string& payload() const { return payload_; }

private:
    PocketTTSError(Case kind, const std::string& text, const std::string& description)
        : zov::Error(description), kind_(kind), payload_(text) {}
    Case kind_;
    std::string payload_;
};

}  // namespace zov::speech

template <>
struct std::hash<zov::speech::PocketTtsComputeUnits> {
    std::size_t operator()(const zov::speech::PocketTtsComputeUnits& u) const noexcept {
        std::size_t h = 0;
        for (const auto& f : {u.conditioner, u.flowLM, u.flowDecoder, u.mimiDecoder, u.mimiEncoder})
            h = h * 31 + (f ? static_cast<std::size_t>(static_cast<std::int32_t>(*f)) + 1 : 0);
        return h;
    }
};
