#include "speech/tts/luxtts/model_store.hpp"

#include <chrono>
#include <cstdio>

#include "speech/runtime/model_catalogue.hpp"
#include "speech/tts/luxtts/errors.hpp"
#include "speech/tts/luxtts/resource_downloader.hpp"

namespace zov::speech {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;

LuxTtsModelStore::LuxTtsModelStore(std::optional<fs::path> directory, std::string variant,
                                   std::optional<MLComputeUnits> computeUnitsOverride)
    : directory_(std::move(directory)), variant_(std::move(variant)), computeUnitsOverride_(computeUnitsOverride) {}

MLComputeUnits LuxTtsModelStore::stageUnits(const std::string& variant,
                                            std::optional<MLComputeUnits> computeUnitsOverride) {
    if (computeUnitsOverride) return *computeUnitsOverride;
    return variant == ModelNames::LuxTts::aneVariant ? MLComputeUnits::cpuAndNeuralEngine : MLComputeUnits::cpuAndGPU;
}

MLModel LuxTtsModelStore::loadModel(const fs::path& repoDir, const std::string& fileName, MLComputeUnits units) const {
    const fs::path url = repoDir / fileName;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(url, ec))) throw LuxTtsError::modelFileNotFound(fileName);
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    MLModel model;
    try {
        model = MLModel::load(url, configuration);
    } catch (const std::exception& e) {
        if (isCancellation(e)) throw;
        throw LuxTtsError::corruptedModel(fileName, e.what());
    }
    logger_.info("Loaded " + fileName);
    return model;
}

void LuxTtsModelStore::loadIfNeeded(const ProgressHandler& progressHandler, const CancellationToken& cancel) {
    std::lock_guard load(loadMutex_);
    {
        std::lock_guard lock(mutex_);
        if (textEncoderModel_) return;
    }
    const fs::path folder = LuxTtsResourceDownloader::ensureModels(directory_, variant_, progressHandler, cancel);
    {
        std::lock_guard lock(mutex_);
        repoDirectory_ = folder;
    }
    logger_.info("Loading LuxTTS CoreML models (" + variant_ + "/) from " + folder.string() + "\u2026");
    const auto started = std::chrono::steady_clock::now();
    const MLComputeUnits units = stageUnits(variant_, computeUnitsOverride_);
    // Each network is kept as soon as it loads: a later failure leaves the store partly loaded.
    MLModel encoder = loadModel(folder, ModelNames::LuxTts::textEncoderFile(variant_), units);
    {
        std::lock_guard lock(mutex_);
        textEncoderModel_ = encoder;
    }
    MLModel decoder = loadModel(folder, ModelNames::LuxTts::fmDecoderFile(variant_), units);
    {
        std::lock_guard lock(mutex_);
        fmDecoderModel_ = decoder;
    }
    auto tokenizer = std::make_shared<const LuxTtsTokenizer>(folder / ModelNames::LuxTts::tokensFile);
    {
        std::lock_guard lock(mutex_);
        loadedTokenizer_ = tokenizer;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds);
    logger_.info(std::string("LuxTTS models loaded in ") + text + "s");
}

MLModel LuxTtsModelStore::textEncoder() const {
    std::lock_guard lock(mutex_);
    if (!textEncoderModel_) throw LuxTtsError::notInitialized();
    return textEncoderModel_;
}

MLModel LuxTtsModelStore::fmDecoder() const {
    std::lock_guard lock(mutex_);
    if (!fmDecoderModel_) throw LuxTtsError::notInitialized();
    return fmDecoderModel_;
}

std::shared_ptr<const LuxTtsTokenizer> LuxTtsModelStore::tokenizer() const {
    std::lock_guard lock(mutex_);
    if (!loadedTokenizer_) throw LuxTtsError::notInitialized();
    return loadedTokenizer_;
}

MLModel LuxTtsModelStore::vocoder(int bucket) {
    std::lock_guard lock(mutex_);
    if (auto it = vocoderModels_.find(bucket); it != vocoderModels_.end()) return it->second;
    if (!repoDirectory_) throw LuxTtsError::notInitialized();
    const std::string& file = bucket == 282 ? ModelNames::LuxTts::vocoder282File : ModelNames::LuxTts::vocoder555File;
    MLModel model = loadModel(*repoDirectory_, file, computeUnitsOverride_.value_or(MLComputeUnits::cpuAndGPU));
    vocoderModels_[bucket] = model;
    return model;
}

void LuxTtsModelStore::unload() {
    std::lock_guard lock(mutex_);
    textEncoderModel_ = MLModel();
    fmDecoderModel_ = MLModel();
    vocoderModels_.clear();
    loadedTokenizer_.reset();
}

}  // namespace zov::speech
