#include "speech/tts/orvel/model_store.hpp"

#include "speech/runtime/download_types.hpp"
#include "speech/runtime/model_catalogue.hpp"
#include "speech/runtime/model_hub.hpp"
#include "speech/tts/frontend/tts_shared.hpp"

namespace zov::speech {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;

namespace {

bool orvelEntryExists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

OrvelModelStore::OrvelModelStore(OrvelVersion version, OrvelVariant variant, std::optional<fs::path> directory,
                                 MLComputeUnits computeUnits)
    : version_(version), variant_(variant), directory_(std::move(directory)), computeUnits_(computeUnits) {}

fs::path OrvelModelStore::defaultCacheRoot() {
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    if (!orvelEntryExists(root)) fs::create_directories(root);
    return root;
}

fs::path OrvelModelStore::ensureModels(const CancellationToken& cancel) {
    const fs::path root = directory_ ? *directory_ : defaultCacheRoot();
    const Repo repo = repoFor(variant_, version_);
    const fs::path folder = root / repo.folderName();
    bool complete = true;
    for (const auto& name : ModelNames::Orvel::requiredModels())
        if (!orvelEntryExists(folder / name)) complete = false;
    if (complete) return folder;
    logger_.info("Downloading Orvel " + rawValue(version_) + " " + rawValue(variant_) +
                 " CoreML models from HuggingFace\u2026");
    try {
        ModelHub::download(repo, root, std::nullopt, {}, DownloadConfig::defaultConfig(), {}, std::nullopt, cancel);
    } catch (const std::exception& e) {
        // Cancellation included, nested so that it is still recognised as one.
        throwWithCurrentNested(OrvelError::downloadFailed(e.what()));
    }
    return folder;
}

MLModel OrvelModelStore::loadModel(const fs::path& repoDir, const std::string& fileName) const {
    const fs::path path = repoDir / fileName;
    if (!orvelEntryExists(path)) throw OrvelError::modelFileNotFound(fileName);
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits_;
    try {
        return MLModel::load(path, configuration);
    } catch (const std::exception& e) {
        if (isCancellation(e)) throw;
        throw OrvelError::corruptedModel(fileName, e.what());
    }
}

void OrvelModelStore::loadIfNeeded(const CancellationToken& cancel) {
    std::lock_guard lock(mutex_);
    if (textModel_ && acousticModel_ && vocab_) return;
    switch (computeUnits_) {
    case MLComputeUnits::cpuOnly:
    case MLComputeUnits::cpuAndNeuralEngine: break;
    case MLComputeUnits::all: throw OrvelError::unsupportedComputeUnits("all");
    case MLComputeUnits::cpuAndGPU: throw OrvelError::unsupportedComputeUnits("cpuAndGPU");
    default: throw OrvelError::unsupportedComputeUnits("unknown");
    }
    const fs::path folder = ensureModels(cancel);
    textModel_ = loadModel(folder, ModelNames::Orvel::textFile);
    acousticModel_ = loadModel(folder, ModelNames::Orvel::acousticFile);
    try {
        vocab_ = KokoroAneVocab::load(folder / ModelNames::Orvel::vocabFile);
    } catch (const std::exception& e) {
        throw OrvelError::modelFileNotFound(ModelNames::Orvel::vocabFile + ": " + e.what());
    }
    logger_.info("Orvel " + rawValue(version_) + " " + rawValue(variant_) + " loaded from " + folder.string() + " (" +
                 (computeUnits_ == MLComputeUnits::cpuOnly ? "cpuOnly" : "cpuAndNeuralEngine") + ")");
}

std::pair<MLModel, MLModel> OrvelModelStore::models() const {
    std::lock_guard lock(mutex_);
    if (!textModel_ || !acousticModel_) throw OrvelError::notInitialized();
    return {textModel_, acousticModel_};
}

KokoroAneVocab OrvelModelStore::vocabulary() const {
    std::lock_guard lock(mutex_);
    if (!vocab_) throw OrvelError::notInitialized();
    return *vocab_;
}

bool OrvelModelStore::modelsLoaded() const {
    std::lock_guard lock(mutex_);
    return textModel_ && acousticModel_;
}

void OrvelModelStore::unload() {
    std::lock_guard lock(mutex_);
    textModel_ = MLModel();
    acousticModel_ = MLModel();
    vocab_.reset();
}

}  // namespace zov::speech
