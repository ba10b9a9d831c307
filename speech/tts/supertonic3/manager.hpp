#pragma once
// The Supertonic-3 family's entry: fetches and loads the networks of the
// chosen vector-estimator build, reads the character table, then speaks text
// of any length in one of 32 language codes at the model set's rate (44.1 kHz
// as shipped): chunks of 70 characters (57 for Korean and Japanese), each
// synthesised on its own, joined with a stretch of silence.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/coreml/model.hpp"
#include "platform/dispatch/cancellation.hpp"
#include "speech/runtime/logger.hpp"
#include "speech/tts/supertonic3/constants.hpp"
#include "speech/tts/supertonic3/model_store.hpp"
#include "speech/tts/supertonic3/synthesizer.hpp"
#include "speech/tts/supertonic3/types.hpp"

namespace zov::speech {

class Supertonic3Manager {
public:
    using Path = std::filesystem::path;
    using MLComputeUnits = platform::coreml::MLComputeUnits;

    struct Result {
        std::vector<float> samples;
        float duration = 0;
    };

    explicit Supertonic3Manager(std::optional<Path> directory = std::nullopt,
                                MLComputeUnits computeUnits = MLComputeUnits::all,
                                Supertonic3VectorEstimator vectorEstimator = Supertonic3VectorEstimator::defaultValue());

    static std::unique_ptr<Supertonic3Manager> downloadAndCreate(
        std::optional<Path> cacheDirectory = std::nullopt, MLComputeUnits computeUnits = MLComputeUnits::all,
        Supertonic3VectorEstimator vectorEstimator = Supertonic3VectorEstimator::defaultValue(),
        const CancellationToken& cancel = {});

    void initialize(const CancellationToken& cancel = {});
    bool isAvailable() const;

    // Throws Supertonic3Error; a negative step count, or a silence that is not
    // finite or too long to count, is refused before any chunk runs.
    Result synthesize(const std::string& text, const std::string& language, const Supertonic3VoiceStyle& style,
                      int totalSteps = Supertonic3Constants::defaultTotalSteps,
                      float speed = Supertonic3Constants::defaultSpeed,
                      float silenceDuration = Supertonic3Constants::defaultSilenceDuration,
                      const CancellationToken& cancel = {});

    void cleanup();

    // The model store while ready (tests look at its networks).
    std::shared_ptr<Supertonic3ModelStore> store() const;

private:
    AppLogger logger_{"Supertonic3Manager"};
    const std::optional<Path> directory_;
    const MLComputeUnits computeUnits_;
    const Supertonic3VectorEstimator vectorEstimatorOption_;
    std::mutex initializeMutex_;
    mutable std::mutex mutex_;
    std::shared_ptr<Supertonic3ModelStore> store_;
    std::shared_ptr<const Supertonic3Synthesizer> synthesizer_;
};

}  // namespace zov::speech
