#pragma once
// An application's one object for a PocketTTS language pack: it owns the
// pack's model store, fills in the voice and temperature a caller leaves out,
// refuses synthesis until initialised, and clones voices.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/dispatch/cancellation.hpp"
#include "speech/runtime/logger.hpp"
#include "speech/tts/pockettts/model_store.hpp"
#include "speech/tts/pockettts/streaming_synthesis.hpp"
#include "speech/tts/pockettts/voice_cloner.hpp"

namespace zov::speech {

class PocketTtsManager {
public:
    using SynthesisResult = PocketTtsSynthesizer::SynthesisResult;
    using VoiceName = std::optional<std::string>;

    PocketTtsManager(std::string defaultVoice = std::string(PocketTtsConstants::defaultVoice),
                     PocketTtsLanguage language = PocketTtsLanguage::english,
                     std::optional<std::filesystem::path> directory = std::nullopt,
                     PocketTtsPrecision precision = PocketTtsPrecision::fp16,
                     PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu,
                     PocketTtsComputeUnits computeUnits = {});

    PocketTtsLanguage language() const { return language_; }
    bool isAvailable() const;

    void initialize(const CancellationToken& cancel = {});

    std::vector<std::uint8_t> synthesize(const std::string& text, const VoiceName& voice = std::nullopt,
                                         std::optional<float> temperature = std::nullopt, bool deEss = false,
                                         std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk,
                                         const CancellationToken& cancel = {});
    std::vector<std::uint8_t> synthesize(const std::string& text, const PocketTtsVoiceData& voiceData,
                                         std::optional<float> temperature = std::nullopt, bool deEss = false,
                                         std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk,
                                         const CancellationToken& cancel = {});
    SynthesisResult synthesizeDetailed(const std::string& text, const VoiceName& voice = std::nullopt,
                                       std::optional<float> temperature = std::nullopt, bool deEss = false,
                                       std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk,
                                       const CancellationToken& cancel = {});
    FrameStream synthesizeStreaming(const std::string& text, const VoiceName& voice = std::nullopt,
                                    std::optional<float> temperature = std::nullopt,
                                    std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
    FrameStream synthesizeStreaming(const std::string& text, const PocketTtsVoiceData& voiceData,
                                    std::optional<float> temperature = std::nullopt,
                                    std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
    std::unique_ptr<PocketTtsSession> makeSession(const VoiceName& voice = std::nullopt,
                                                  std::optional<float> temperature = std::nullopt,
                                                  std::optional<std::uint64_t> seed = std::nullopt);
    std::unique_ptr<PocketTtsSession> makeSession(const PocketTtsVoiceData& voiceData,
                                                  std::optional<float> temperature = std::nullopt,
                                                  std::optional<std::uint64_t> seed = std::nullopt);
    // The audio is made first and then replaces the file in one step, so a
    // failed call keeps what was there.
    void synthesizeToFile(const std::string& text, const std::filesystem::path& outputURL,
                          const VoiceName& voice = std::nullopt, std::optional<float> temperature = std::nullopt,
                          bool deEss = false, std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk,
                          const CancellationToken& cancel = {});

    void setDefaultVoice(std::string voice);
    // Marks the manager uninitialised; the models stay loaded.
    void cleanup();

    bool isVoiceCloningAvailable() const;
    PocketTtsVoiceData cloneVoice(const std::filesystem::path& audioFile, const CancellationToken& cancel = {});
    PocketTtsVoiceData cloneVoice(std::span<const float> samples, const CancellationToken& cancel = {});
    void saveClonedVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file) const;
    PocketTtsVoiceData cloneVoiceToFile(const std::filesystem::path& audioFile, const std::filesystem::path& file,
                                        const CancellationToken& cancel = {});
    PocketTtsVoiceData loadClonedVoice(const std::filesystem::path& file) const;

    PocketTtsModelStore& modelStore() { return *modelStore_; }

private:
    struct Resolved {
        float temperature;
        std::optional<PocketTtsVoiceData> voice;
    };
    // Temperature, the initialised check, then the named voice when asked.
    Resolved preamble(std::optional<float> temperature, const VoiceName* voice,
                      const CancellationToken& cancel = {});
    PocketTtsSynthesizer::Context bound(const CancellationToken& cancel) {
        return PocketTtsSynthesizer::Context{modelStore_.get(), cancel};
    }

    AppLogger logger_{"PocketTtsManager"};
    std::unique_ptr<PocketTtsModelStore> modelStore_;
    mutable std::mutex mutex_;
    std::string defaultVoice_;
    bool isInitialized_ = false;
    PocketTtsLanguage language_;
};

}  // namespace zov::speech
