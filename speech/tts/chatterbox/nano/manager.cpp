#include "speech/tts/chatterbox/nano/manager.hpp"

#include "speech/runtime/logger.hpp"
#include "speech/tts/chatterbox/constants.hpp"
#include "speech/tts/chatterbox/nano/synthesizer.hpp"

namespace zov::speech {

namespace {
const AppLogger& nanoManagerLogger() {
    static const AppLogger log("ChatterboxNanoManager");
    return log;
}
}  // namespace

bool ChatterboxNanoManager::isLoaded() const {
    std::lock_guard lock(mutex_);
    return models_.has_value();
}

void ChatterboxNanoManager::initialize(const ProgressHandler& progressHandler, const CancellationToken& cancel) {
    std::lock_guard lock(mutex_);
    initializeLocked(progressHandler, cancel);
}

void ChatterboxNanoManager::initializeLocked(const ProgressHandler& progressHandler, const CancellationToken& cancel) {
    if (models_) return;
    models_ = ChatterboxNanoModels::load(std::nullopt, outputCapacity_, progressHandler, cancel);
    nanoManagerLogger().info("Chatterbox Nano models ready (" + rawValue(outputCapacity_) + " capacity)");
}

ChatterboxNanoManager::Audio ChatterboxNanoManager::synthesize(const std::string& text, float temperature, int topK,
                                                               float topP, float repetitionPenalty, std::uint64_t seed) {
    std::lock_guard lock(mutex_);
    if (!models_) initializeLocked({}, CancellationToken());
    if (!models_) throw ChatterboxError::processingFailed("models unavailable");
    const auto result =
        ChatterboxNanoSynthesizer(*models_).synthesize(text, temperature, topK, topP, repetitionPenalty, seed);
    nanoManagerLogger().info(ChatterboxStages::summary(result));
    return Audio{result.samples, 24000};
}

}  // namespace zov::speech
