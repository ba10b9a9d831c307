#pragma once
// Public entry of the Norvu family: English text or IPA to 24 kHz audio, cut
// into chunks of at most 240 characters joined by pauses by punctuation.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/runtime/logger.hpp"
#include "speech/tts/norvu/synthesizer.hpp"
#include "speech/tts/styletts2/phonemizer.hpp"

namespace zov::speech {

class NorvuManager {
public:
    using MLComputeUnits = platform::coreml::MLComputeUnits;

    NorvuManager(NorvuVariant variant, std::optional<std::filesystem::path> directory = std::nullopt,
                 MLComputeUnits computeUnits = MLComputeUnits::all, float noiseScale = NorvuConstants::defaultNoiseScale,
                 float speed = NorvuConstants::defaultSpeed);

    static std::unique_ptr<NorvuManager> downloadAndCreate(NorvuVariant variant,
                                                           std::optional<std::filesystem::path> directory = std::nullopt,
                                                           MLComputeUnits computeUnits = MLComputeUnits::all,
                                                           const CancellationToken& cancel = {});

    // Only a model store failure reaches the caller; a text front end that
    // cannot be prepared leaves a lexicon-less phonemizer.
    void initialize(const CancellationToken& cancel = {});
    std::vector<float> synthesize(std::string_view text, std::uint64_t noiseSeed);
    std::vector<float> synthesizeIPA(std::string_view ipa, std::uint64_t noiseSeed);
    void cleanup();

    bool isAvailable() const;
    int sampleRate() const { return NorvuConstants::sampleRate; }
    float noiseScale() const { return noiseScale_; }
    float speed() const { return speed_; }

    // Silent samples after a chunk, by its last character.
    static int pauseSamples(std::string_view chunk);

private:
    void prepareFrontEnd(const CancellationToken& cancel);

    AppLogger logger_{"NorvuManager"};
    const NorvuVariant variant_;
    const std::optional<std::filesystem::path> directory_;
    const MLComputeUnits computeUnits_;
    const float noiseScale_;
    const float speed_;
    mutable std::mutex mutex_;
    std::shared_ptr<NorvuModelStore> store_;
    std::shared_ptr<const NorvuSynthesizer> synthesizer_;
    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer_;
};

}  // namespace zov::speech
