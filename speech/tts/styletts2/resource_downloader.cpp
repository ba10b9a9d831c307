#include "speech/tts/styletts2/resource_downloader.hpp"

#include "platform/base/util.hpp"
#include "speech/runtime/asset_downloader.hpp"
#include "speech/runtime/download_types.hpp"
#include "speech/runtime/hub_client.hpp"
#include "speech/runtime/logger.hpp"
#include "speech/runtime/model_catalogue.hpp"
#include "speech/runtime/model_hub.hpp"
#include "speech/tts/frontend/tts_shared.hpp"
#include "speech/tts/styletts2/constants.hpp"

namespace zov::speech::StyleTTS2ResourceDownloader {

namespace {

const AppLogger& logger() {
    static const AppLogger log("StyleTTS2ResourceDownloader");
    return log;
}

const std::string kLexiconFile = "us_lexicon_cache.json";

bool isPresent(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

bool allPresent(const fs::path& folder, const NameSet& names) {
    for (const auto& name : names)
        if (!isPresent(folder / name)) return false;
    return true;
}

fs::path defaultCacheRoot() {
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    if (!isPresent(root)) fs::create_directories(root);
    return root;
}

fs::path resolveRoot(const std::optional<fs::path>& directory) { return directory ? *directory : defaultCacheRoot(); }

// Any download failure as the family's error, cancellation included; the
// failure stays nested in it, so a cancellation is still recognised as one.
template <class F>
void wrapped(const std::string& prefix, F&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        throwWithCurrentNested(StyleTTS2Error::downloadFailed(prefix + e.what()));
    }
}

}  // namespace

fs::path ensureDefaultModels(const std::optional<fs::path>& directory, const ProgressHandler& progressHandler,
                             const CancellationToken& cancel) {
    const fs::path root = resolveRoot(directory);
    const fs::path repo = root / Repo(Repo::styletts2).folderName();
    if (allPresent(repo, ModelNames::StyleTTS2::requiredModels())) {
        logger().info("StyleTTS2 default models found in cache at " + repo.string());
        return repo;
    }
    logger().info("Downloading StyleTTS2 LibriTTS models (iteration_3) from HuggingFace…");
    wrapped("", [&] {
        ModelHub::download(Repo::styletts2, root, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler,
                           std::nullopt, cancel);
    });
    return repo;
}

void ensureBucket(int T, const fs::path& repoDirectory, const CancellationToken& cancel) {
    const NameSet names = ModelNames::StyleTTS2::bucketModels(T);
    if (names.empty()) throw StyleTTS2Error::noBucketAvailable(T);
    std::size_t missing = 0;
    for (const auto& name : names)
        if (!isPresent(repoDirectory / name)) ++missing;
    if (missing == 0) return;
    logger().info("Fetching StyleTTS2 bucket T=" + std::to_string(T) + " (" + std::to_string(missing) + " bundles)");
    // The root is the repository folder less as many components as its local name has.
    fs::path root = repoDirectory;
    for (const auto& part : fs::path(Repo(Repo::styletts2).folderName())) {
        (void)part;
        root = root.parent_path();
    }
    wrapped("bucket T=" + std::to_string(T) + " \u2014 ", [&] {
        ModelHub::download(Repo::styletts2, root, "t" + std::to_string(T), {}, DownloadConfig::defaultConfig(), {},
                           std::nullopt, cancel);
    });
}

void ensureG2PAssets(const std::optional<fs::path>& directory, const ProgressHandler& progressHandler,
                     const CancellationToken& cancel) {
    const fs::path root = resolveRoot(directory);
    if (allPresent(root / Repo(Repo::kokoro).folderName(), ModelNames::G2P::requiredModels())) return;
    logger().info("Downloading kokoro G2P CoreML assets (g2p-only variant) from HuggingFace…");
    wrapped("kokoro G2P assets: ", [&] {
        ModelHub::download(Repo::kokoro, root, std::string("g2p-only"), {}, DownloadConfig::defaultConfig(),
                           progressHandler, std::nullopt, cancel);
    });
}

fs::path ensureLexiconCache(const std::optional<fs::path>& directory, const CancellationToken& cancel) {
    const fs::path folder = resolveRoot(directory) / Repo(Repo::kokoro).folderName();
    fs::create_directories(folder);
    const fs::path destination = folder / kLexiconFile;
    if (exists(destination)) return folder;
    wrapped(kLexiconFile + ": ", [&] {
        const std::string url = ModelRegistry::resolveModel(Repo(Repo::kokoro).remotePath(), kLexiconFile, "main");
        const AssetDownloader::Descriptor descriptor(kLexiconFile, url, destination, true,
                                                     AssetDownloader::TransferMode::data(
                                                         AssetDownloader::defaultDataWriter()));
        AssetDownloader::ensure(descriptor, HFClient::session(), logger(), cancel);
    });
    return folder;
}

}  // namespace zov::speech::StyleTTS2ResourceDownloader
