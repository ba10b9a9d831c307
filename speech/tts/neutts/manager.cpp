#include "speech/tts/neutts/manager.hpp"

#include <cstdio>

#include "speech/runtime/logger.hpp"
#include "speech/tts/neutts/synthesizer.hpp"

namespace zov::speech {

namespace {

const AppLogger& logger() {
    static const AppLogger log("NeuTtsManager");
    return log;
}

std::string fixed(const char* format, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

std::string summary(const NeuTtsSynthesizer::Result& r) {
    const double perToken = r.decodeSeconds * 1000.0 / double(std::max<std::int64_t>(r.generatedCount, 1));
    return "Synthesized " + fixed("%.2f", double(r.samples.size()) / NeuTtsConstants::sampleRate) + "s (" +
           std::to_string(r.codeCount) + " codes): prefill " + std::to_string(std::int64_t(r.prefillSeconds * 1000)) +
           "ms, decode " + fixed("%.1f", perToken) + "ms/token, codec " +
           std::to_string(std::int64_t(r.codecSeconds * 1000)) + "ms";
}

}  // namespace

bool NeuTtsManager::isLoaded() const {
    std::lock_guard lock(mutex_);
    return models_.has_value();
}

void NeuTtsManager::initialize(const ProgressHandler& progressHandler, const CancellationToken& cancel) {
    std::lock_guard lock(mutex_);
    initializeLocked(progressHandler, cancel);
}

void NeuTtsManager::initializeLocked(const ProgressHandler& progressHandler, const CancellationToken& cancel) {
    if (models_) return;
    models_ = NeuTtsModels::load(std::nullopt, progressHandler, cancel);
    logger().info("NeuTTS-2E models ready");
}

NeuTtsManager::Audio NeuTtsManager::synthesize(const std::string& text, const std::string& speaker,
                                               const std::string& emotion, float temperature, std::int64_t topK,
                                               std::uint64_t seed) {
    std::lock_guard lock(mutex_);
    initializeLocked({}, CancellationToken());
    const auto result = NeuTtsSynthesizer(*models_).synthesize(text, speaker, emotion, temperature, topK, seed);
    logger().info(summary(result));
    return Audio{result.samples, NeuTtsConstants::sampleRate};
}

}  // namespace zov::speech
