#include "speech/tts/luxtts/resource_downloader.hpp"

#include "speech/runtime/download_types.hpp"
#include "speech/runtime/logger.hpp"
#include "speech/runtime/model_catalogue.hpp"
#include "speech/runtime/model_hub.hpp"
#include "speech/tts/frontend/tts_shared.hpp"
#include "speech/tts/luxtts/errors.hpp"

namespace zov::speech::LuxTtsResourceDownloader {

namespace fs = std::filesystem;

namespace {

const AppLogger& logger() {
    static const AppLogger log("LuxTtsResourceDownloader");
    return log;
}

bool isPresent(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

fs::path defaultCacheRoot() {
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    if (!isPresent(root)) fs::create_directories(root);
    return root;
}

}  // namespace

bool isSafeVariant(const std::string& variant) {
    return !variant.empty() && variant != "." && variant != ".." &&
           variant.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

fs::path ensureModels(const std::optional<fs::path>& directory, const std::string& variant,
                      const ProgressHandler& progressHandler, const CancellationToken& cancel) {
    // The variant names a folder below the models root: never let it climb out.
    if (!isSafeVariant(variant)) throw LuxTtsError::downloadFailed("invalid variant \"" + variant + "\"");
    const fs::path root = directory ? *directory : defaultCacheRoot();
    const fs::path folder = root / Repo(Repo::luxtts).folderName();
    bool complete = true;
    for (const auto& name : ModelNames::LuxTts::requiredFiles(variant))
        if (!isPresent(folder / name)) {
            complete = false;
            break;
        }
    if (complete) {
        logger().info("LuxTTS assets found in cache at " + folder.string());
        return folder;
    }
    logger().info("Downloading LuxTTS CoreML assets (" + variant + "/) from HuggingFace\u2026");
    try {
        ModelHub::download(Repo::luxtts, root, variant, {}, DownloadConfig::defaultConfig(), progressHandler,
                           std::nullopt, cancel);
    } catch (const std::exception& e) {
        // Cancellation included, nested so that it is still recognised as one.
        throwWithCurrentNested(LuxTtsError::downloadFailed(e.what()));
    }
    return folder;
}

}  // namespace zov::speech::LuxTtsResourceDownloader
