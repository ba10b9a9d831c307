#include "speech/tts/chatterbox/model_files.hpp"

#include <system_error>

#include "speech/runtime/model_hub.hpp"
#include "speech/tts/frontend/repository_files.hpp"

namespace zov::speech::ChatterboxModelFiles {

fs::path defaultCacheRoot() { return TtsRepositoryFiles::defaultModelsRoot(); }

fs::path ensurePresent(const SetFiles& files, const std::optional<fs::path>& directory,
                       const ProgressHandler& progressHandler, const AppLogger& logger,
                       const CancellationToken& cancel) {
    const fs::path root = directory ? *directory : defaultCacheRoot();
    const fs::path repoDir = root / files.repo.folderName();
    bool complete = true;
    for (const auto* list : {&files.bundles, &files.auxFiles})
        for (const auto& name : *list)
            if (complete && !fs::exists(repoDir / name)) complete = false;
    if (complete) {
        logger.info(files.cachedName + " assets found in cache at " + repoDir.string());
        return repoDir;
    }
    logger.info("Downloading " + files.downloadName + " CoreML assets from HuggingFace\u2026");
    ModelHub::download(files.repo, root, files.variant, {}, DownloadConfig::defaultConfig(), progressHandler,
                       std::nullopt, cancel);
    ensureAuxAssets(files, repoDir, logger, cancel);
    return repoDir;
}

void ensureAuxAssets(const SetFiles& files, const fs::path& repoDir, const AppLogger& logger,
                     const CancellationToken& cancel) {
    TtsRepositoryFiles::fetchMissing(files.repo, repoDir, files.auxFiles, files.label, logger, cancel);
}

Bundles loadBundles(const SetFiles& files, const fs::path& repoDir) {
    const auto load = [&](std::size_t i) {
        platform::coreml::MLModelConfiguration config;
        config.computeUnits = platform::coreml::MLComputeUnits::cpuAndGPU;
        return platform::coreml::MLModel::load(repoDir / files.bundles.at(i), config);
    };
    Bundles b;
    b.prefill = load(0);
    b.decode = load(1);
    b.flow = load(2);
    b.vocoder = load(3);
    return b;
}

void loadAuxWithRepair(const SetFiles& files, const fs::path& repoDir, const std::function<void()>& loadAux,
                       const AppLogger& logger, const CancellationToken& cancel) {
    try {
        loadAux();
        return;
    } catch (const std::exception& e) {
        if (ModelHub::offlineMode()) {
            logger.warning(std::string("Offline mode: aux assets failed to load and re-fetch blocked. ") + e.what());
            throw;
        }
        if (RetryPolicy::isCancellation(std::current_exception())) throw;
        logger.warning(std::string("Aux assets failed to load (") + e.what() + "); re-fetching");
    }
    for (const auto& file : files.auxFiles) {
        std::error_code ec;
        fs::remove(repoDir / file, ec);
    }
    ensureAuxAssets(files, repoDir, logger, cancel);
    loadAux();
}

}  // namespace zov::speech::ChatterboxModelFiles
