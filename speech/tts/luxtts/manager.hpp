#pragma once
// The LuxTTS family's entry: loads one build variant, then speaks English
// text, phonemes or token ids at 48 kHz in the voice of a short prompt
// recording with its transcript. Long text is cut into balanced spans, each
// prompted by the previous span's own speech; a pass with pauses the text
// does not explain is re-drawn with another seed, keeping the cleanest.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/coreml/model.hpp"
#include "platform/dispatch/cancellation.hpp"
#include "speech/runtime/download_types.hpp"
#include "speech/runtime/logger.hpp"
#include "speech/tts/luxtts/constants.hpp"
#include "speech/tts/luxtts/g2p.hpp"
#include "speech/tts/luxtts/model_store.hpp"
#include "speech/tts/luxtts/synthesizer.hpp"

namespace zov::speech {

class LuxTtsManager {
public:
    using Path = std::filesystem::path;
    using MLComputeUnits = platform::coreml::MLComputeUnits;
    using Ids = std::vector<std::int64_t>;

    // `variant` absent: the environment's choice, else "gpu".
    explicit LuxTtsManager(std::optional<Path> directory = std::nullopt,
                           std::optional<std::string> variant = std::nullopt,
                           std::optional<MLComputeUnits> computeUnitsOverride = std::nullopt);

    static std::unique_ptr<LuxTtsManager> downloadAndCreate(std::optional<Path> cacheDirectory = std::nullopt,
                                                            std::optional<std::string> variant = std::nullopt,
                                                            std::optional<MLComputeUnits> computeUnitsOverride = std::nullopt,
                                                            const CancellationToken& cancel = {});

    void initialize(const ProgressHandler& progressHandler = {}, const CancellationToken& cancel = {});
    bool isAvailable() const;

    LuxTtsSynthesisResult synthesize(std::string_view text, const Path& promptAudio, std::string_view promptText,
                                     float speed = LuxTtsConstants::defaultSpeed,
                                     std::uint64_t seed = LuxTtsConstants::defaultSeed,
                                     int maxRedraws = LuxTtsConstants::spuriousPauseRetries,
                                     const CancellationToken& cancel = {});
    LuxTtsSynthesisResult synthesizePhonemes(std::string_view phonemes, const Path& promptAudio,
                                             std::string_view promptPhonemes,
                                             float speed = LuxTtsConstants::defaultSpeed,
                                             std::uint64_t seed = LuxTtsConstants::defaultSeed,
                                             int maxRedraws = LuxTtsConstants::spuriousPauseRetries,
                                             int extraPauseAllowance = 0, const CancellationToken& cancel = {});
    LuxTtsSynthesisResult synthesizeTokenIds(const Ids& tokenIds, const Path& promptAudio, const Ids& promptTokenIds,
                                             float speed = LuxTtsConstants::defaultSpeed,
                                             std::uint64_t seed = LuxTtsConstants::defaultSeed,
                                             int maxRedraws = LuxTtsConstants::spuriousPauseRetries,
                                             int extraPauseAllowance = 0, const CancellationToken& cancel = {});

    // Created on first call and kept for the manager's life.
    std::shared_ptr<const LuxTtsG2p> englishG2p();
    void cleanup();

    const std::string& variant() const { return variant_; }

private:
    struct Ready {
        std::shared_ptr<LuxTtsModelStore> store;
        std::shared_ptr<LuxTtsSynthesizer> synthesizer;
    };
    Ready ready() const;
    LuxTtsSynthesisResult run(const Ids& tokenIds, const Path& promptAudio, const Ids& promptTokenIds, float speed,
                              std::uint64_t seed, int maxRedraws, const std::vector<double>& extraPausePositions,
                              const CancellationToken& cancel);

    AppLogger logger_{"LuxTtsManager"};
    const std::optional<Path> directory_;
    const std::string variant_;
    const std::optional<MLComputeUnits> computeUnitsOverride_;
    std::mutex initializeMutex_;
    mutable std::mutex mutex_;
    std::shared_ptr<LuxTtsModelStore> store_;
    std::shared_ptr<LuxTtsSynthesizer> synthesizer_;
    std::shared_ptr<const LuxTtsG2p> g2p_;
};

}  // namespace zov::speech
