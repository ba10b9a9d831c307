#include "speech/tts/styletts2/model_store.hpp"

#include <chrono>
#include <cstdio>

#include "speech/runtime/model_catalogue.hpp"
#include "speech/tts/styletts2/constants.hpp"
#include "speech/tts/styletts2/resource_downloader.hpp"

namespace zov::speech {

namespace fs = std::filesystem;
namespace names = ModelNames::StyleTTS2;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;

namespace {

struct DefaultBundle {
    const std::string& file;
    MLComputeUnits units;
};

const std::vector<DefaultBundle>& defaultBundles() {
    static const std::vector<DefaultBundle> list = {
        {names::textEncoderFile, MLComputeUnits::cpuOnly},
        {names::bertFile, MLComputeUnits::all},
        {names::refEncoderFile, MLComputeUnits::cpuAndGPU},
        {names::fusedDiffusionSamplerFile, MLComputeUnits::all},
        {names::durationPredictorFile, MLComputeUnits::cpuOnly},
        {names::fusedF0nHarSourceFile, MLComputeUnits::cpuOnly},
        {names::decoderPreFile, MLComputeUnits::cpuAndNeuralEngine},
        {names::decoderUpsampleFile, MLComputeUnits::cpuOnly},
    };
    return list;
}

bool isPresent(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

StyleTTS2ModelStore::StyleTTS2ModelStore(std::optional<fs::path> directory, MLComputeUnits computeUnits)
    : directory_(std::move(directory)), computeUnits_(computeUnits) {}

MLComputeUnits StyleTTS2ModelStore::unitsFor(const std::string& fileName, MLComputeUnits storeUnits) {
    if (storeUnits == MLComputeUnits::cpuOnly) return MLComputeUnits::cpuOnly;
    for (const auto& b : defaultBundles())
        if (b.file == fileName) return b.units;
    return MLComputeUnits::all;  // buckets
}

MLModel StyleTTS2ModelStore::load(const std::string& fileName, MLComputeUnits units) const {
    const fs::path path = *repoDirectory_ / fileName;
    if (!isPresent(path)) throw StyleTTS2Error::modelFileNotFound(fileName);
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    try {
        return MLModel::load(path, configuration);
    } catch (const std::exception& e) {
        if (isCancellation(e)) throw;
        throw StyleTTS2Error::corruptedModel(fileName, e.what());
    }
}

void StyleTTS2ModelStore::loadIfNeeded(const CancellationToken& cancel) {
    std::lock_guard lock(mutex_);
    // Every stage counts, so a set left partial by a failure is completed next time.
    bool complete = true;
    for (const auto& m : models_) complete = complete && bool(m);
    if (complete) return;
    repoDirectory_ = StyleTTS2ResourceDownloader::ensureDefaultModels(directory_, {}, cancel);
    logger_.info("Loading StyleTTS2 CoreML models from " + repoDirectory_->string() + "…");
    const auto started = std::chrono::steady_clock::now();
    const auto& bundles = defaultBundles();
    for (std::size_t i = 0; i < bundles.size(); ++i) {
        if (models_[i]) continue;
        cancel.checkCancelled();
        models_[i] = load(bundles[i].file, unitsFor(bundles[i].file, computeUnits_));
        logger_.info("Loaded " + bundles[i].file);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds);
    logger_.info(std::string("StyleTTS2 default models loaded in ") + text + "s");
}

bool StyleTTS2ModelStore::isLoaded() const {
    std::lock_guard lock(mutex_);
    return bool(models_[textEncoderStage]);
}

MLModel StyleTTS2ModelStore::stage(Stage s) const {
    std::lock_guard lock(mutex_);
    if (!models_[s]) throw StyleTTS2Error::notInitialized();
    return models_[s];
}

MLModel StyleTTS2ModelStore::textEncoder() const { return stage(textEncoderStage); }
MLModel StyleTTS2ModelStore::bert() const { return stage(bertStage); }
MLModel StyleTTS2ModelStore::refEncoder() const { return stage(refEncoderStage); }
MLModel StyleTTS2ModelStore::fusedDiffusionSampler() const { return stage(samplerStage); }
MLModel StyleTTS2ModelStore::durationPredictor() const { return stage(durationStage); }
MLModel StyleTTS2ModelStore::fusedF0nHarSource() const { return stage(f0Stage); }
MLModel StyleTTS2ModelStore::decoderPre() const { return stage(decoderPreStage); }
MLModel StyleTTS2ModelStore::decoderUpsample() const { return stage(upsampleStage); }

int StyleTTS2ModelStore::resolveBucket(std::int64_t tokenCount) {
    for (int size : StyleTTS2Constants::bucketTokenSizes())
        if (size >= tokenCount) return size;
    throw StyleTTS2Error::noBucketAvailable(tokenCount);
}

MLModel StyleTTS2ModelStore::bucketModel(bool bert, std::int64_t tokenCount, const CancellationToken& cancel) {
    if (tokenCount <= StyleTTS2Constants::defaultBertTokens) return stage(bert ? bertStage : samplerStage);
    const int size = resolveBucket(tokenCount);
    // One bucket fetch at a time: concurrent first requests share it.
    std::lock_guard lock(mutex_);
    auto& cache = bert ? bucketBertModels_ : bucketSamplerModels_;
    if (auto it = cache.find(size); it != cache.end()) return it->second;
    if (!repoDirectory_) throw StyleTTS2Error::notInitialized();
    StyleTTS2ResourceDownloader::ensureBucket(size, *repoDirectory_, cancel);
    const std::string file =
        (bert ? std::string("bert_fp16_t") : std::string("fused_diffusion_sampler_fp16_t")) + std::to_string(size) +
        ".mlmodelc";
    MLModel model = load(file, computeUnits_ == MLComputeUnits::cpuOnly ? MLComputeUnits::cpuOnly : MLComputeUnits::all);
    logger_.info("Loaded " + file);
    cache[size] = model;
    return model;
}

MLModel StyleTTS2ModelStore::bertModel(std::int64_t tokenCount, const CancellationToken& cancel) {
    return bucketModel(true, tokenCount, cancel);
}
MLModel StyleTTS2ModelStore::samplerModel(std::int64_t tokenCount, const CancellationToken& cancel) {
    return bucketModel(false, tokenCount, cancel);
}

fs::path StyleTTS2ModelStore::repoDir() const {
    std::lock_guard lock(mutex_);
    if (!repoDirectory_) throw StyleTTS2Error::notInitialized();
    return *repoDirectory_;
}

void StyleTTS2ModelStore::unload() {
    std::lock_guard lock(mutex_);
    for (auto& m : models_) m = MLModel();
    bucketBertModels_.clear();
    bucketSamplerModels_.clear();
}

}  // namespace zov::speech
