#include "speech/tts/norvu/model_store.hpp"

#include "platform/base/util.hpp"
#include "speech/runtime/download_types.hpp"
#include "speech/runtime/model_catalogue.hpp"
#include "speech/runtime/model_hub.hpp"
#include "speech/runtime/repository.hpp"
#include "speech/tts/frontend/tts_shared.hpp"

namespace zov::speech {

namespace fs = std::filesystem;
using platform::coreml::MLModel;

namespace {

bool norvuPathExists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

namespace NorvuResourceDownloader {

fs::path ensureModels(NorvuVariant variant, const std::optional<fs::path>& directory,
                      const ProgressHandler& progressHandler, const CancellationToken& cancel) {
    static const AppLogger logger("NorvuResourceDownloader");
    fs::path root;
    if (directory) {
        root = *directory;
    } else {
        root = TtsCacheDirectory::ensure() / "Models";
        if (!norvuPathExists(root)) fs::create_directories(root);
    }
    const Repo repo(variant == NorvuVariant::micro ? Repo::norvuMicro : Repo::norvuNano);
    const fs::path folder = root / repo.folderName();
    bool complete = true;
    for (const auto& name : ModelNames::Norvu::requiredModels())
        if (!norvuPathExists(folder / name)) {
            complete = false;
            break;
        }
    if (complete) {
        logger.info("Norvu " + rawValue(variant) + " models found in cache at " + folder.string());
        return folder;
    }
    logger.info("Downloading Norvu " + rawValue(variant) + " CoreML models from HuggingFace\u2026");
    try {
        ModelHub::download(repo, root, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler,
                           std::nullopt, cancel);
    } catch (const std::exception& e) {
        // Cancellation included, nested so that it is still recognised as one.
        throwWithCurrentNested(NorvuError::downloadFailed(e.what()));
    }
    return folder;
}

}  // namespace NorvuResourceDownloader

NorvuModelStore::NorvuModelStore(NorvuVariant variant, std::optional<fs::path> directory,
                                 MLComputeUnits computeUnits)
    : variant_(variant), directory_(std::move(directory)), computeUnits_(computeUnits) {}

MLModel NorvuModelStore::loadModel(const fs::path& repoDir, const std::string& fileName) const {
    const fs::path path = repoDir / fileName;
    if (!norvuPathExists(path)) throw NorvuError::modelFileNotFound(fileName);
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits_;
    try {
        return MLModel::load(path, configuration);
    } catch (const std::exception& e) {
        if (isCancellation(e)) throw;
        throw NorvuError::corruptedModel(fileName, e.what());
    }
}

void NorvuModelStore::loadIfNeeded(const CancellationToken& cancel) {
    std::lock_guard lock(mutex_);
    if (encoderModel_) return;
    repoDirectory_ = NorvuResourceDownloader::ensureModels(variant_, directory_, {}, cancel);
    encoderModel_ = loadModel(*repoDirectory_, ModelNames::Norvu::encoderFile);
    logger_.info("Norvu " + rawValue(variant_) + " encoder loaded from " + repoDirectory_->string());
}

MLModel NorvuModelStore::encoder() const {
    std::lock_guard lock(mutex_);
    if (!encoderModel_) throw NorvuError::notInitialized();
    return encoderModel_;
}

std::pair<MLModel, int> NorvuModelStore::synthesizer(std::int64_t frames) {
    int bucket = 0;
    for (int b : NorvuConstants::frameBuckets())
        if (b >= frames) {
            bucket = b;
            break;
        }
    if (bucket == 0) throw NorvuError::durationOverflow(frames, NorvuConstants::maxFrames);
    std::lock_guard lock(mutex_);
    if (auto it = bucketModels_.find(bucket); it != bucketModels_.end()) return {it->second, bucket};
    if (!repoDirectory_) throw NorvuError::notInitialized();
    MLModel model = loadModel(*repoDirectory_, ModelNames::Norvu::synthesizerFile(bucket));
    bucketModels_[bucket] = model;
    logger_.info("Norvu " + rawValue(variant_) + " synthesizer bucket f" + std::to_string(bucket) + " loaded");
    return {model, bucket};
}

void NorvuModelStore::unload() {
    std::lock_guard lock(mutex_);
    encoderModel_ = MLModel();
    bucketModels_.clear();
}

}  // namespace zov::speech
