#include "speech/tts/pockettts/manager.hpp"

#include "platform/base/util.hpp"

namespace zov::speech {

namespace S = PocketTtsSynthesizer;
namespace fs = std::filesystem;

PocketTtsManager::PocketTtsManager(std::string defaultVoice, PocketTtsLanguage language,
                                   std::optional<fs::path> directory, PocketTtsPrecision precision,
                                   PocketTtsModelPlacement placement, PocketTtsComputeUnits computeUnits)
    : modelStore_(std::make_unique<PocketTtsModelStore>(language, std::move(directory), precision, placement,
                                                        computeUnits)),
      defaultVoice_(std::move(defaultVoice)),
      language_(language) {}

bool PocketTtsManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return isInitialized_;
}

void PocketTtsManager::initialize(const CancellationToken& cancel) {
    modelStore_->loadIfNeeded(cancel);
    {
        std::lock_guard lock(mutex_);
        isInitialized_ = true;
    }
    logger_.notice("PocketTtsManager initialized");
}

PocketTtsManager::Resolved PocketTtsManager::preamble(std::optional<float> temperature, const VoiceName* voice,
                                                      const CancellationToken& cancel) {
    Resolved r{temperature.value_or(defaultTemperature(language_)), std::nullopt};
    std::string name;
    {
        std::lock_guard lock(mutex_);
        if (!isInitialized_) throw PocketTTSError::modelNotFound("PocketTTS model not initialized");
        if (voice) name = voice->value_or(defaultVoice_);
    }
    if (voice) r.voice = modelStore_->voiceData(name, cancel);
    return r;
}

std::vector<std::uint8_t> PocketTtsManager::synthesize(const std::string& text, const VoiceName& voice,
                                                       std::optional<float> temperature, bool deEss,
                                                       std::int64_t maxTokensPerChunk, const CancellationToken& cancel) {
    return synthesizeDetailed(text, voice, temperature, deEss, maxTokensPerChunk, cancel).audio;
}

std::vector<std::uint8_t> PocketTtsManager::synthesize(const std::string& text, const PocketTtsVoiceData& voiceData,
                                                       std::optional<float> temperature, bool deEss,
                                                       std::int64_t maxTokensPerChunk, const CancellationToken& cancel) {
    const auto r = preamble(temperature, nullptr);
    return S::synthesize(bound(cancel), text, voiceData, r.temperature, std::nullopt, deEss, maxTokensPerChunk,
                         language_)
        .audio;
}

PocketTtsManager::SynthesisResult PocketTtsManager::synthesizeDetailed(const std::string& text, const VoiceName& voice,
                                                                       std::optional<float> temperature, bool deEss,
                                                                       std::int64_t maxTokensPerChunk,
                                                                       const CancellationToken& cancel) {
    const auto r = preamble(temperature, &voice, cancel);
    return S::synthesize(bound(cancel), text, *r.voice, r.temperature, std::nullopt, deEss, maxTokensPerChunk,
                         language_);
}

FrameStream PocketTtsManager::synthesizeStreaming(const std::string& text, const VoiceName& voice,
                                                  std::optional<float> temperature, std::int64_t maxTokensPerChunk) {
    const auto r = preamble(temperature, &voice);
    return S::synthesizeStreaming(bound({}), text, *r.voice, r.temperature, std::nullopt, maxTokensPerChunk,
                                  language_);
}

FrameStream PocketTtsManager::synthesizeStreaming(const std::string& text, const PocketTtsVoiceData& voiceData,
                                                  std::optional<float> temperature, std::int64_t maxTokensPerChunk) {
    const auto r = preamble(temperature, nullptr);
    return S::synthesizeStreaming(bound({}), text, voiceData, r.temperature, std::nullopt, maxTokensPerChunk,
                                  language_);
}

std::unique_ptr<PocketTtsSession> PocketTtsManager::makeSession(const VoiceName& voice,
                                                                std::optional<float> temperature,
                                                                std::optional<std::uint64_t> seed) {
    const auto r = preamble(temperature, &voice);
    return S::makeSession(bound({}), *r.voice, r.temperature, seed, language_);
}

std::unique_ptr<PocketTtsSession> PocketTtsManager::makeSession(const PocketTtsVoiceData& voiceData,
                                                                std::optional<float> temperature,
                                                                std::optional<std::uint64_t> seed) {
    const auto r = preamble(temperature, nullptr);
    return S::makeSession(bound({}), voiceData, r.temperature, seed, language_);
}

void PocketTtsManager::synthesizeToFile(const std::string& text, const fs::path& outputURL, const VoiceName& voice,
                                        std::optional<float> temperature, bool deEss, std::int64_t maxTokensPerChunk,
                                        const CancellationToken& cancel) {
    const auto audio = synthesize(text, voice, temperature.value_or(defaultTemperature(language_)), deEss,
                                  maxTokensPerChunk, cancel);
    atomicWriteFile(outputURL, std::string_view(reinterpret_cast<const char*>(audio.data()), audio.size()));
    logger_.notice("Saved synthesized audio to: " + outputURL.filename().string());
}

void PocketTtsManager::setDefaultVoice(std::string voice) {
    std::lock_guard lock(mutex_);
    defaultVoice_ = std::move(voice);
}

void PocketTtsManager::cleanup() {
    std::lock_guard lock(mutex_);
    isInitialized_ = false;
}

bool PocketTtsManager::isVoiceCloningAvailable() const { return modelStore_->isMimiEncoderAvailable(); }

PocketTtsVoiceData PocketTtsManager::cloneVoice(const fs::path& audioFile, const CancellationToken& cancel) {
    modelStore_->loadMimiEncoderIfNeeded(cancel);
    return modelStore_->cloneVoice(audioFile);
}

PocketTtsVoiceData PocketTtsManager::cloneVoice(std::span<const float> samples, const CancellationToken& cancel) {
    modelStore_->loadMimiEncoderIfNeeded(cancel);
    return modelStore_->cloneVoice(samples);
}

void PocketTtsManager::saveClonedVoice(const PocketTtsVoiceData& voice, const fs::path& file) const {
    PocketTtsVoiceCloner::saveVoice(voice, file);
}

PocketTtsVoiceData PocketTtsManager::cloneVoiceToFile(const fs::path& audioFile, const fs::path& file,
                                                      const CancellationToken& cancel) {
    auto voice = cloneVoice(audioFile, cancel);
    PocketTtsVoiceCloner::saveVoice(voice, file);
    return voice;
}

PocketTtsVoiceData PocketTtsManager::loadClonedVoice(const fs::path& file) const {
    return PocketTtsVoiceCloner::loadVoice(file);
}

}  // namespace zov::speech
