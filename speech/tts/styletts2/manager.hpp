#pragma once
// The StyleTTS2 family's entry: loads the stage models, the English G2P
// assets and the lexicon, then speaks English text, IPA or symbol ids at
// 24 kHz in the voice of a reference recording. Text is cut into pieces that
// fit the largest bucket and the pieces are joined back to back.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/coreml/model.hpp"
#include "platform/dispatch/cancellation.hpp"
#include "speech/runtime/logger.hpp"
#include "speech/tts/styletts2/constants.hpp"
#include "speech/tts/styletts2/model_store.hpp"
#include "speech/tts/styletts2/phonemizer.hpp"
#include "speech/tts/styletts2/signal.hpp"
#include "speech/tts/styletts2/synthesizer.hpp"

namespace zov::speech {

class StyleTTS2Manager {
public:
    using Path = std::filesystem::path;
    using MLComputeUnits = platform::coreml::MLComputeUnits;

    explicit StyleTTS2Manager(std::optional<Path> directory = std::nullopt,
                              MLComputeUnits computeUnits = MLComputeUnits::all);

    static std::unique_ptr<StyleTTS2Manager> downloadAndCreate(std::optional<Path> cacheDirectory = std::nullopt,
                                                               MLComputeUnits computeUnits = MLComputeUnits::all,
                                                               const CancellationToken& cancel = {});

    void initialize(const CancellationToken& cancel = {});
    bool isAvailable() const;

    std::vector<float> synthesizeText(std::string_view text, const Path& referenceAudioURL,
                                      float alpha = StyleTTS2Constants::defaultAlpha,
                                      float beta = StyleTTS2Constants::defaultBeta, std::uint64_t noiseSeed = 0,
                                      const CancellationToken& cancel = {});
    std::vector<float> synthesizeIpa(std::string_view ipa, const Path& referenceAudioURL,
                                     float alpha = StyleTTS2Constants::defaultAlpha,
                                     float beta = StyleTTS2Constants::defaultBeta, std::uint64_t noiseSeed = 0,
                                     const CancellationToken& cancel = {});
    // The ids as given (no pad added).
    std::vector<float> synthesizeTokenIds(std::span<const std::int32_t> tokenIds, const Path& referenceAudioURL,
                                          float alpha = StyleTTS2Constants::defaultAlpha,
                                          float beta = StyleTTS2Constants::defaultBeta, std::uint64_t noiseSeed = 0,
                                          const CancellationToken& cancel = {});
    // A mel made once with referenceMel(), [80, referenceMelFrames] band-major.
    std::vector<float> synthesizeTokenIds(std::span<const std::int32_t> tokenIds, std::span<const float> referenceMel,
                                          std::int64_t referenceMelFrames,
                                          float alpha = StyleTTS2Constants::defaultAlpha,
                                          float beta = StyleTTS2Constants::defaultBeta, std::uint64_t noiseSeed = 0,
                                          const CancellationToken& cancel = {});
    StyleTTS2MelExtractor::Result referenceMel(const Path& referenceAudioURL) const;

    void cleanup();

    static const char* computeUnitsText(MLComputeUnits units);

private:
    std::vector<float> loadReferenceAudio(const Path& url) const;
    // The mel of the recording; none of its frames is an error.
    StyleTTS2MelExtractor::Result usableMel(const Path& url) const;
    std::shared_ptr<StyleTTS2Synthesizer> currentSynthesizer() const;
    std::shared_ptr<StyleTTS2MelExtractor> currentMelExtractor() const;
    std::vector<float> speak(std::span<const std::int32_t> tokens, const Path& url, float alpha, float beta,
                             std::uint64_t noiseSeed, const CancellationToken& cancel);

    AppLogger logger_{"StyleTTS2Manager"};
    const std::optional<Path> directory_;
    const MLComputeUnits computeUnits_;
    std::mutex initializeMutex_;
    mutable std::mutex mutex_;
    std::shared_ptr<StyleTTS2ModelStore> store_;
    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer_;
    std::shared_ptr<StyleTTS2MelExtractor> melExtractor_;
    std::shared_ptr<StyleTTS2Synthesizer> synthesizer_;
};

}  // namespace zov::speech
