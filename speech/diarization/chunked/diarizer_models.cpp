#include "speech/diarization/chunked/diarizer_models.hpp"

#include <chrono>
#include <vector>

#include "platform/base/util.hpp"
#include "speech/runtime/host_info.hpp"
#include "speech/runtime/logger.hpp"
#include "speech/runtime/model_catalogue.hpp"
#include "speech/runtime/model_configuration.hpp"
#include "speech/runtime/model_hub.hpp"
#include "speech/runtime/repository.hpp"

namespace zov::speech {

namespace fs = std::filesystem;
using namespace platform::coreml;

namespace {

using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

const AppLogger& logger() {
    static const AppLogger instance("DiarizerModels");
    return instance;
}

std::string describe(DiarizerError::Kind kind, const std::string& message) {
    using K = DiarizerError::Kind;
    switch (kind) {
    case K::processingFailed: return "Processing failed: " + message;
    case K::notInitialized: return "Diarization system not initialized. Call initialize() first.";
    case K::modelDownloadFailed: return "Failed to download required models.";
    case K::modelCompilationFailed: return "Failed to compile CoreML models.";
    case K::embeddingExtractionFailed: return "Failed to extract speaker embedding from audio.";
    case K::invalidAudioData: return "Invalid audio data provided.";
    case K::memoryAllocationFailed: return "Failed to allocate ANE-aligned memory.";
    case K::invalidArrayBounds: return "Array bounds exceeded for zero-copy view.";
    }
    return "";
}

}  // namespace

DiarizerError::DiarizerError(Kind kind, std::string message)
    : zov::Error(describe(kind, message)), kind_(kind), message_(std::move(message)) {}

std::set<std::string> DiarizerModels::requiredModelNames() {
    return {ModelNames::Diarizer::segmentationFile, ModelNames::Diarizer::embeddingFile};
}

fs::path DiarizerModels::defaultModelsDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory(Repo::diarizer);
}

MLModelConfiguration DiarizerModels::defaultConfiguration() {
    MLModelConfiguration config;
    config.allowLowPrecisionAccumulationOnGPU = true;
    config.computeUnits = envString("CI") ? MLComputeUnits::cpuAndNeuralEngine : MLComputeUnits::all;
    return config;
}

DiarizerModels DiarizerModels::download(const std::optional<fs::path>& to,
                                        const std::optional<MLModelConfiguration>& configuration,
                                        const ProgressHandler& progressHandler, const CancellationToken& cancel) {
    logger().info("Checking for diarizer models...");
    const auto start = Clock::now();
    const fs::path folder = to ? *to : defaultModelsDirectory();
    const MLModelConfiguration config = configuration ? *configuration : defaultConfiguration();
    SystemInfo::logOnce(logger());

    // The hub loader purges the two bundles and tries once more by itself.
    const std::vector<std::string> names{ModelNames::Diarizer::segmentationFile, ModelNames::Diarizer::embeddingFile};
    auto models = ModelHub::loadModels(Repo::diarizer, names, folder.parent_path(), config.computeUnits, std::nullopt,
                                       DownloadConfig::defaultConfig(), progressHandler, cancel);
    auto segmentation = models.find(ModelNames::Diarizer::segmentationFile);
    auto embedding = models.find(ModelNames::Diarizer::embeddingFile);
    if (segmentation == models.end() || embedding == models.end() || !segmentation->second || !embedding->second)
        throw DiarizerError::modelDownloadFailed();
    return {segmentation->second, embedding->second, secondsSince(start)};
}

DiarizerModels DiarizerModels::load(const fs::path& localSegmentationModel, const fs::path& localEmbeddingModel,
                                    const std::optional<MLModelConfiguration>& configuration) {
    logger().info("Loading predownloaded models");
    const MLModelConfiguration config = configuration ? *configuration : defaultConfiguration();
    const auto start = Clock::now();
    MLModel segmentation = MLModel::load(localSegmentationModel, config);
    MLModel embedding = MLModel::load(localEmbeddingModel, config);
    return {segmentation, embedding, secondsSince(start)};
}

}  // namespace zov::speech
