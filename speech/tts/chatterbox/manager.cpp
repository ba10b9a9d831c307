#include "speech/tts/chatterbox/manager.hpp"

#include "speech/runtime/logger.hpp"
#include "speech/tts/chatterbox/synthesizer.hpp"

namespace zov::speech {

namespace {
const AppLogger& logger() {
    static const AppLogger log("ChatterboxManager");
    return log;
}
}  // namespace

bool ChatterboxManager::isLoaded() const {
    std::lock_guard lock(mutex_);
    return models_.has_value();
}

void ChatterboxManager::initialize(const ProgressHandler& progressHandler, const CancellationToken& cancel) {
    std::lock_guard lock(mutex_);
    initializeLocked(progressHandler, cancel);
}

void ChatterboxManager::initializeLocked(const ProgressHandler& progressHandler, const CancellationToken& cancel) {
    if (models_) return;
    models_ = ChatterboxModels::load(std::nullopt, progressHandler, cancel);
    logger().info("Chatterbox Multilingual models ready");
}

ChatterboxManager::Audio ChatterboxManager::synthesize(const std::string& text, const std::string& language,
                                                       float cfgWeight, float temperature, float repetitionPenalty,
                                                       float minP, float topP, std::uint64_t seed) {
    std::lock_guard lock(mutex_);
    if (!models_) initializeLocked({}, CancellationToken());
    if (!models_) throw ChatterboxError::processingFailed("models unavailable");
    const auto result =
        ChatterboxSynthesizer(*models_).synthesize(text, language, cfgWeight, temperature, repetitionPenalty, minP, topP, seed);
    logger().info(ChatterboxStages::summary(result));
    return Audio{result.samples, 24000};
}

}  // namespace zov::speech
