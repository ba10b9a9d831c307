#pragma once
// Everything one PocketTTS language pack loads into memory: the placement's
// models, their tensor keys, the constants, the voices asked for, and the
// voice-cloning encoder with its projection. One operation at a time; nothing
// is loaded before loadIfNeeded().
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/coreml/model.hpp"
#include "platform/dispatch/cancellation.hpp"
#include "speech/runtime/logger.hpp"
#include "speech/tts/pockettts/layer_keys.hpp"
#include "speech/tts/pockettts/state_engine.hpp"
#include "speech/tts/pockettts/types.hpp"
#include "speech/tts/pockettts/voice_cloner.hpp"
#include "speech/tts/pockettts/voice_data.hpp"

namespace zov::speech {

class PocketTtsModelStore {
public:
    using MLModel = platform::coreml::MLModel;

    PocketTtsModelStore(PocketTtsLanguage language, std::optional<std::filesystem::path> directory,
                        PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                        PocketTtsComputeUnits computeUnits = {});

    // Downloads what is missing and loads the placement's models, keys and
    // constants. All of it is kept only when all of it loaded, so a failed
    // load is retried by the next call.
    void loadIfNeeded(const CancellationToken& cancel = {});

    MLModel condStep() const;
    MLModel condPrefill() const;
    MLModel flowlmStep() const;
    MLModel flowDecoder() const;
    MLModel mimiDecoder() const;
    MLModel mimiEncoder() const;
    PocketTtsStateModels stateModels() const;

    PocketTtsLayerKeys condStepLayerKeys() const;
    std::optional<PocketTtsLayerKeys> condPrefillStepLayerKeys() const;
    PocketTtsLayerKeys flowLMStepLayerKeys() const;
    PocketTtsMimiKeys mimiDecoderKeys() const;
    bool hasCondPrefill() const;
    PocketTtsConstantsBundle constants() const;
    std::filesystem::path repoDir() const;

    PocketTtsVoiceData voiceData(const std::string& name, const CancellationToken& cancel = {});

    void loadMimiEncoderIfNeeded(const CancellationToken& cancel = {});
    bool isMimiEncoderAvailable() const;
    bool mimiEncoderIsPackLocal() const;
    // Both projection files, or none (a later call tries again).
    std::optional<PocketTtsVoiceCloner::SpeakerProjection> loadSpeakerProjection();
    // A voice from a recording, with the loaded encoder and, for the shared
    // encoder, the pack's projection.
    PocketTtsVoiceData cloneVoice(const std::filesystem::path& audioFile);
    PocketTtsVoiceData cloneVoice(std::span<const float> samples);

    PocketTtsLanguage language() const { return language_; }
    PocketTtsPrecision precision() const { return precision_; }
    PocketTtsModelPlacement placement() const { return placement_; }
    const PocketTtsComputeUnits& computeUnits() const { return computeUnits_; }

private:
    struct Loaded;
    // The loaded encoder (else the encoder message) and the projection cloning uses with it.
    std::pair<platform::coreml::MLModel, std::optional<PocketTtsVoiceCloner::SpeakerProjection>> cloningModels();
    void loadStatePipeline(const std::filesystem::path& languageRoot, Loaded& loaded) const;
    std::optional<std::vector<float>> loadFloatBin(const std::filesystem::path& file, std::size_t expectedCount) const;

    AppLogger logger_{"com.pexlaaudio.tts", "PocketTtsModelStore"};
    mutable std::mutex mutex_;
    std::optional<MLModel> condStepModel_, condPrefillModel_, flowlmStepModel_, flowDecoderModel_, mimiDecoderModel_,
        mimiEncoderModel_;
    bool mimiEncoderIsPackLocal_ = false;
    std::optional<PocketTtsVoiceCloner::SpeakerProjection> speakerProjectionCache_;
    std::optional<PocketTtsStateModels> stateModelsStore_;
    std::optional<PocketTtsConstantsBundle> constantsBundle_;
    std::map<std::string, PocketTtsVoiceData> voiceCache_;
    std::optional<std::filesystem::path> languageRootDirectory_;
    std::optional<PocketTtsLayerKeys> condLayerKeys_, condPrefillLayerKeys_, flowlmLayerKeys_;
    std::optional<PocketTtsMimiKeys> mimiDecoderKeysCache_;
    std::optional<std::filesystem::path> directory_;
    PocketTtsLanguage language_;
    PocketTtsPrecision precision_;
    PocketTtsModelPlacement placement_;
    PocketTtsComputeUnits computeUnits_;
};

}  // namespace zov::speech
