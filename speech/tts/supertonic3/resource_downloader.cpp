#include "speech/tts/supertonic3/resource_downloader.hpp"

#include "speech/runtime/download_types.hpp"
#include "speech/runtime/logger.hpp"
#include "speech/runtime/model_catalogue.hpp"
#include "speech/runtime/model_hub.hpp"
#include "speech/tts/frontend/repository_files.hpp"
#include "speech/tts/supertonic3/constants.hpp"

namespace zov::speech::Supertonic3ResourceDownloader {

namespace {

const AppLogger& logger() {
    static const AppLogger log("Supertonic3ResourceDownloader");
    return log;
}

bool isPresent(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

fs::path resolveRoot(const std::optional<fs::path>& directory) {
    return directory ? *directory : TtsRepositoryFiles::defaultModelsRoot();
}

fs::path folderIn(const fs::path& root) { return root / Repo(Repo::supertonic3).folderName(); }

// Any download failure as the family's error; cancellation stays itself.
template <class F>
void wrapped(const std::string& prefix, F&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        // Cancellation included, nested so that it is still recognised as one.
        throwWithCurrentNested(Supertonic3Error::downloadFailed(prefix + e.what()));
    }
}

}  // namespace

fs::path ensureModels(const std::optional<fs::path>& directory, const std::optional<std::string>& veVariant,
                      const ProgressHandler& progressHandler, const CancellationToken& cancel) {
    const fs::path root = resolveRoot(directory);
    const fs::path folder = folderIn(root);
    bool complete = true;
    for (const auto& name : ModelNames::Supertonic3::requiredFiles(veVariant))
        if (!isPresent(folder / name)) {
            complete = false;
            break;
        }
    if (complete) {
        logger().info("Supertonic-3 assets found in cache at " + folder.string());
        return folder;
    }
    logger().info("Downloading Supertonic-3 CoreML assets from HuggingFace\u2026");
    wrapped("", [&] {
        ModelHub::download(Repo::supertonic3, root, veVariant, {}, DownloadConfig::defaultConfig(), progressHandler,
                           std::nullopt, cancel);
    });
    return folder;
}

fs::path downloadVoiceStyle(Supertonic3Voice voice, const std::optional<fs::path>& directory,
                            const ProgressHandler& progressHandler, const CancellationToken& cancel) {
    const fs::path folder = folderIn(resolveRoot(directory));
    const std::string raw = voice.rawValue(), fileName = voice.fileName();
    const fs::path file = folder / fileName;
    if (isPresent(file)) {
        logger().info("Supertonic-3 voice " + raw + " found in cache");
        return file;
    }
    logger().info("Downloading Supertonic-3 voice " + raw + " from HuggingFace\u2026");
    wrapped("voice " + raw + ": ", [&] {
        ModelHub::download(Repo::supertonic3, "voice_styles", folder, DownloadConfig::defaultConfig(), progressHandler,
                           [fileName](const std::string& path) { return path != fileName; }, std::nullopt, cancel);
    });
    if (!isPresent(file)) throw Supertonic3Error::downloadFailed("voice " + raw + " missing after download");
    return file;
}

Supertonic3VoiceStyle loadVoiceStyle(Supertonic3Voice voice, const std::optional<fs::path>& directory,
                                     const ProgressHandler& progressHandler, const CancellationToken& cancel) {
    return Supertonic3VoiceStyle::load(downloadVoiceStyle(voice, directory, progressHandler, cancel));
}

}  // namespace zov::speech::Supertonic3ResourceDownloader
