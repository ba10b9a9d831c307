#include "speech/tts/chatterbox/model_files.hpp"

#include <system_error>

#include "platform/base/util.hpp"
#include "speech/runtime/asset_downloader.hpp"
#include "speech/runtime/hub_client.hpp"
#include "speech/runtime/model_hub.hpp"
#include "speech/tts/frontend/tts_shared.hpp"

namespace zov::speech::ChatterboxModelFiles {

fs::path defaultCacheRoot() {
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    if (!fs::exists(root)) fs::create_directories(root);
    return root;
}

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
    for (const auto& file : files.auxFiles) {
        const fs::path target = repoDir / file;
        if (fs::exists(target)) continue;
        fs::create_directories(target.parent_path());
        // Always the branch "main"; throws ModelRegistry::Error for an address that does not parse.
        const std::string url = ModelRegistry::resolveModel(files.repo.remotePath(), file, "main");
        // fetchData logs "Fetching <description> from <url>" at debug.
        const std::string body =
            AssetDownloader::fetchData(url, files.label + " " + file, ModelHub::session(), logger, cancel);
        atomicWriteFile(target, body);
    }
}

platform::coreml::MLModel loadBundle(const fs::path& repoDir, const std::string& name) {
    platform::coreml::MLModelConfiguration config;
    config.computeUnits = platform::coreml::MLComputeUnits::cpuAndGPU;
    return platform::coreml::MLModel::load(repoDir / name, config);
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
