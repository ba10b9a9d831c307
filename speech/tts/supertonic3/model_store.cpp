#include "speech/tts/supertonic3/model_store.hpp"

#include <chrono>
#include <cstdio>

#include "platform/base/util.hpp"
#include "speech/runtime/model_catalogue.hpp"
#include "speech/tts/supertonic3/constants.hpp"
#include "speech/tts/supertonic3/resource_downloader.hpp"

namespace zov::speech {

namespace fs = std::filesystem;
namespace names = ModelNames::Supertonic3;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;

Supertonic3ModelStore::Supertonic3ModelStore(std::optional<fs::path> directory, MLComputeUnits computeUnits,
                                             Supertonic3VectorEstimator vectorEstimator)
    : directory_(std::move(directory)), computeUnits_(computeUnits), veOption_(vectorEstimator) {}

MLModel Supertonic3ModelStore::loadModel(const fs::path& repoDir, const std::string& fileName,
                                         MLComputeUnits units) const {
    const fs::path path = repoDir / fileName;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) throw Supertonic3Error::modelFileNotFound(fileName);
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    MLModel model;
    try {
        model = MLModel::load(path, configuration);
    } catch (const std::exception& e) {
        if (isCancellation(e)) throw;
        throw Supertonic3Error::corruptedModel(fileName, e.what());
    }
    logger_.info("Loaded " + fileName);
    return model;
}

void Supertonic3ModelStore::loadIfNeeded(const CancellationToken& cancel) {
    std::lock_guard lock(mutex_);
    if (textEncoderModel_) return;
    const fs::path folder = Supertonic3ResourceDownloader::ensureModels(directory_, veOption_.downloadVariant(), {}, cancel);
    repoDirectory_ = folder;

    const fs::path configPath = folder / names::configFile;
    std::error_code ec;
    if (fs::exists(configPath, ec)) {
        try {
            config_ = Supertonic3Config::decode(readFile(configPath));
        } catch (const std::exception& e) {
            logger_.warning(std::string("Failed to decode tts.json (") + e.what() + "); using compile-time defaults");
        }
    }

    logger_.info("Loading Supertonic-3 CoreML models from " + folder.string() + "\u2026");
    const auto started = std::chrono::steady_clock::now();
    cancel.checkCancelled();
    textEncoderModel_ = loadModel(folder, names::textEncoderFile, computeUnits_);
    cancel.checkCancelled();
    durationPredictorModel_ = loadModel(folder, names::durationPredictorFile, computeUnits_);
    cancel.checkCancelled();
    vocoderModel_ = loadModel(folder, names::vocoderFile, computeUnits_);

    const bool cpuOnly = computeUnits_ == MLComputeUnits::cpuOnly;
    switch (veOption_.kind()) {
        case Supertonic3VectorEstimator::Kind::dynamic:
            vectorEstimatorModel_ = loadModel(folder, names::vectorEstimatorFile(rawValue(veOption_.quantization())),
                                              cpuOnly ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndGPU);
            break;
        case Supertonic3VectorEstimator::Kind::fp16Dynamic:
            vectorEstimatorModel_ = loadModel(folder, names::vectorEstimatorFile(), computeUnits_);
            break;
        case Supertonic3VectorEstimator::Kind::aneBucketed: break;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds);
    logger_.info(std::string("Supertonic-3 models loaded in ") + text + "s");
}

bool Supertonic3ModelStore::isLoaded() const {
    std::lock_guard lock(mutex_);
    return bool(textEncoderModel_);
}

MLModel Supertonic3ModelStore::loaded(const MLModel& model) const {
    std::lock_guard lock(mutex_);
    if (!model) throw Supertonic3Error::notInitialized();
    return model;
}

MLModel Supertonic3ModelStore::textEncoder() const { return loaded(textEncoderModel_); }
MLModel Supertonic3ModelStore::durationPredictor() const { return loaded(durationPredictorModel_); }
MLModel Supertonic3ModelStore::vocoder() const { return loaded(vocoderModel_); }

Supertonic3ModelStore::VectorEstimatorChoice Supertonic3ModelStore::vectorEstimator(std::int64_t latentLength) {
    std::lock_guard lock(mutex_);
    if (veOption_.kind() != Supertonic3VectorEstimator::Kind::aneBucketed) {
        if (!vectorEstimatorModel_) throw Supertonic3Error::notInitialized();
        return {vectorEstimatorModel_, latentLength};
    }
    const auto& buckets = names::aneBuckets;
    int bucket = 0;
    for (int b : buckets)
        if (b >= latentLength) {
            bucket = b;
            break;
        }
    if (bucket == 0)
        throw Supertonic3Error::inferenceFailed(
            "vector_estimator", "latent length " + std::to_string(latentLength) + " exceeds largest ANE bucket " +
                                    std::to_string(buckets.back()) + "; use a dynamic VectorEstimator");
    if (auto it = bucketModels_.find(bucket); it != bucketModels_.end()) return {it->second, bucket};
    if (!repoDirectory_) throw Supertonic3Error::notInitialized();
    const MLModel model =
        loadModel(*repoDirectory_, names::vectorEstimatorFile(rawValue(veOption_.quantization()), bucket),
                  computeUnits_ == MLComputeUnits::cpuOnly ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndNeuralEngine);
    bucketModels_[bucket] = model;
    return {model, bucket};
}

fs::path Supertonic3ModelStore::repoDir() const {
    std::lock_guard lock(mutex_);
    if (!repoDirectory_) throw Supertonic3Error::notInitialized();
    return *repoDirectory_;
}

fs::path Supertonic3ModelStore::unicodeIndexerURL() const { return repoDir() / names::unicodeIndexerFile; }

std::optional<fs::path> Supertonic3ModelStore::repoDirectory() const {
    std::lock_guard lock(mutex_);
    return repoDirectory_;
}

Supertonic3Config Supertonic3ModelStore::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

void Supertonic3ModelStore::unload() {
    std::lock_guard lock(mutex_);
    textEncoderModel_ = durationPredictorModel_ = vocoderModel_ = vectorEstimatorModel_ = MLModel();
    bucketModels_.clear();
}

}  // namespace zov::speech
