#pragma once
// Types of higher subsystems that the model-file catalogue reads. They live
// here, below their owners, so the catalogue can name them; the owning
// subsystems use these definitions.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/runtime/repository.hpp"

namespace zov::speech {

// Every enumeration below with text raw values answers rawValue(e), and
// allCases<E>() in declaration order; fromRawValue<E>(text) matches exactly.
template <class E>
const std::vector<E>& allCases();

template <class E>
std::optional<E> fromRawValue(std::string_view text);

// ---- Voice enhancer ----
enum class LocalVqeVariant { v13, v12 };
enum class LocalVqeChunk { realtime16ms, batch256ms };
std::string rawValue(LocalVqeVariant v);
std::string rawValue(LocalVqeChunk c);
int samplesPerCall(LocalVqeChunk c);
int framesPerCall(LocalVqeChunk c);
template <> const std::vector<LocalVqeVariant>& allCases<LocalVqeVariant>();
template <> const std::vector<LocalVqeChunk>& allCases<LocalVqeChunk>();

// ---- Sortformer ----
namespace ModelNames::Sortformer {
enum class ModelPrecision { fp16, palettized };
enum class Variant { fastV2, fastV2_1, balancedV2, balancedV2_1, highContextV2, highContextV2_1, efficientV2_1 };
}  // namespace ModelNames::Sortformer
std::string rawValue(ModelNames::Sortformer::ModelPrecision p);
template <> const std::vector<ModelNames::Sortformer::ModelPrecision>& allCases<ModelNames::Sortformer::ModelPrecision>();
template <> const std::vector<ModelNames::Sortformer::Variant>& allCases<ModelNames::Sortformer::Variant>();

// The streaming Sortformer configuration: model geometry, streaming
// geometry, cache-compression constants and front-end constants. Fixed fields
// always hold their initial values. Made through the clamping constructor (or
// a preset); the default is the `default` preset.
struct SortformerConfig {
    SortformerConfig();
    // Clamps: chunkLen >= 1; negative context, FIFO, cache and silence-slot
    // counts become 0; lengths above 2^20 frames become 2^20 (buffer sizes
    // must fit); spkcacheLen >= numSpeakers x (silence slots + 1);
    // spkcacheUpdatePeriod within [chunkLen, fifoLen + chunkLen]; a rate or
    // threshold that is not finite takes its default, predScoreThreshold is
    // held within [0, 1].
    SortformerConfig(std::optional<ModelNames::Sortformer::Variant> modelVariant,
                     ModelNames::Sortformer::ModelPrecision precision, int chunkLen, int chunkLeftContext,
                     int chunkRightContext, int fifoLen, int spkcacheLen, int spkcacheUpdatePeriod,
                     float silenceThreshold, int spkcacheSilFramesPerSpk, float predScoreThreshold,
                     float scoresBoostLatest, float strongBoostRate, float weakBoostRate, float minPosScoresRate,
                     bool debugMode);

    std::optional<ModelNames::Sortformer::Variant> modelVariant = ModelNames::Sortformer::Variant::fastV2_1;
    ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
    int numSpeakers = 4;        // fixed
    int preEncoderDims = 512;   // fixed
    int subsamplingFactor = 8;  // fixed
    int chunkLen = 6;
    int chunkLeftContext = 1;
    int chunkRightContext = 7;
    int fifoLen = 40;
    int spkcacheLen = 188;
    int spkcacheUpdatePeriod = 31;
    int spkcacheSilFramesPerSpk = 3;
    bool debugMode = false;
    int sampleRate = 16000;  // fixed
    int melWindow = 400;     // fixed
    int melStride = 160;     // fixed
    int melFeatures = 128;   // fixed
    float silenceThreshold = 0.2f;
    float predScoreThreshold = 0.25f;
    float scoresBoostLatest = 0.05f;
    float strongBoostRate = 0.75f;
    float weakBoostRate = 1.5f;
    float minPosScoresRate = 0.5f;
    int maxIndex = 99999;  // fixed

    // Seconds per model frame, in single precision (0.08).
    float frameDurationSeconds() const {
        return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) / static_cast<float>(sampleRate);
    }
    int chunkMelFrames() const { return (chunkLen + chunkLeftContext + chunkRightContext) * subsamplingFactor; }
    int coreFrames() const { return subsamplingFactor * chunkLen; }
    // Same chunk window (core plus context), FIFO and cache lengths.
    bool isCompatible(const SortformerConfig& other) const {
        return chunkMelFrames() == other.chunkMelFrames() && fifoLen == other.fifoLen &&
               spkcacheLen == other.spkcacheLen;
    }

    static const SortformerConfig& defaultPreset();
    static SortformerConfig fastV2();
    static SortformerConfig fastV2_1();
    static SortformerConfig balancedV2();
    static SortformerConfig balancedV2_1();
    static SortformerConfig highContextV2();
    static SortformerConfig highContextV2_1();
    static SortformerConfig efficientV2_1();
};

// ---- Unified recognisers ----
enum class UnifiedEncoderPrecision { int8, fp16 };
std::string rawValue(UnifiedEncoderPrecision p);
template <> const std::vector<UnifiedEncoderPrecision>& allCases<UnifiedEncoderPrecision>();

enum class NemotronUnifiedLanguage {
    auto_, bg, cs, da, de, el, en, es, et, fi, fr, hr, hu, it, lt, lv, mt, nl, pl, pt, ro, ru, sk, sl, sv, uk
};
// The raw value is the case name ("auto" for auto_).
std::string rawValue(NemotronUnifiedLanguage l);
int promptId(NemotronUnifiedLanguage l);
template <> const std::vector<NemotronUnifiedLanguage>& allCases<NemotronUnifiedLanguage>();

class UnifiedModelFamily {
public:
    static UnifiedModelFamily parakeetEnglish() { return UnifiedModelFamily(std::nullopt); }
    static UnifiedModelFamily nemotronMultilingual(NemotronUnifiedLanguage language) {
        return UnifiedModelFamily(language);
    }

    bool isParakeetEnglish() const { return !language_; }
    // The language of the nemotronMultilingual case.
    std::optional<NemotronUnifiedLanguage> language() const { return language_; }

    Repo repo() const { return language_ ? Repo::nemotronUnified : Repo::parakeetUnified; }
    std::string filePrefix() const { return language_ ? "nemotron_unified" : "parakeet_unified"; }
    std::string displayName() const;
    int blankIdx() const { return language_ ? 4095 : 1024; }
    std::optional<int> promptId() const;
    std::string vocab() const { return "vocab.json"; }
    std::string metadata() const { return "metadata.json"; }

    std::string streamingEncoderFile(UnifiedEncoderPrecision precision, const std::string& contextSuffix) const;
    std::string offlineEncoderFile(UnifiedEncoderPrecision precision) const;
    std::string decoderFile() const { return filePrefix() + "_decoder.mlmodelc"; }
    std::string jointDecisionFile() const { return filePrefix() + "_joint_decision_single_step.mlmodelc"; }

    bool operator==(const UnifiedModelFamily&) const = default;

private:
    explicit UnifiedModelFamily(std::optional<NemotronUnifiedLanguage> language) : language_(language) {}
    std::optional<NemotronUnifiedLanguage> language_;
};

// ---- Other recognisers ----
enum class CanaryPrecision { int4, fp16, int8 };
std::string rawValue(CanaryPrecision p);
template <> const std::vector<CanaryPrecision>& allCases<CanaryPrecision>();

// ---- PocketTTS ----
enum class PocketTtsPrecision { fp16, int8 };
enum class PocketTtsModelPlacement { gpu, ane, aneState };
std::string rawValue(PocketTtsModelPlacement p);
template <> const std::vector<PocketTtsModelPlacement>& allCases<PocketTtsModelPlacement>();

// ---- Chatterbox Nano ----
enum class ChatterboxNanoOutputCapacity { standard, extended };
std::string rawValue(ChatterboxNanoOutputCapacity c);
template <> const std::vector<ChatterboxNanoOutputCapacity>& allCases<ChatterboxNanoOutputCapacity>();

template <class E>
std::optional<E> fromRawValue(std::string_view text) {
    for (E e : allCases<E>())
        if (rawValue(e) == text) return e;
    return std::nullopt;
}

}  // namespace zov::speech
