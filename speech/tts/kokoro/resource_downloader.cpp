#include "speech/tts/kokoro/resource_downloader.hpp"

#include "platform/base/util.hpp"
#include "platform/text/text.hpp"
#include "speech/runtime/asset_downloader.hpp"
#include "speech/runtime/hub_client.hpp"
#include "speech/runtime/logger.hpp"
#include "speech/runtime/model_catalogue.hpp"
#include "speech/runtime/model_hub.hpp"
#include "speech/tts/frontend/tts_shared.hpp"
#include "speech/tts/kokoro/cache_migration.hpp"
#include "speech/tts/kokoro/frontends/japanese/mecab_dictionary.hpp"
#include "speech/tts/kokoro/shared/vocab.hpp"

namespace zov::speech::KokoroAneResourceDownloader {

namespace {

const AppLogger& logger() {
    static const AppLogger log("KokoroAneResourceDownloader");
    return log;
}

bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

const std::string& repoId() {
    static const std::string id(KokoroAneConstants::g2pRemoteRepo);
    return id;
}

// The resolve URL of a hub path on "main" (ModelRegistry::Error when it does not parse).
std::string remoteURL(const std::string& hubPath) { return ModelRegistry::resolveModel(repoId(), hubPath, "main"); }

// One plain GET of the whole body (no token, no retry, no offline check).
std::string directFetch(const std::string& url, const std::string& description, const CancellationToken& cancel) {
    logger().debug("Fetching " + description + " from " + url);
    platform::http::Request request;
    request.url = url;
    request.timeout = 1800;
    auto [body, response] = HFClient::session().data(request, cancel);
    if (response.statusCode < 200 || response.statusCode > 299)
        throw AssetDownloader::Error::invalidResponse(description, response.statusCode);
    return std::move(body);
}

void directFetchInto(const std::string& hubPath, const fs::path& destination, const std::string& description,
                     const CancellationToken& cancel) {
    const std::string body = directFetch(remoteURL(hubPath), description, cancel);
    atomicWriteFile(destination, body);
    logger().info("Cached " + destination.filename().string() + " (" + std::to_string(body.size() / 1024) + " KB)");
}

fs::path kokoroFolder(const OptionalDirectory& directory) {
    return modelsDirectory(directory) / Repo(Repo::kokoro).folderName();
}

void assetFetch(const std::string& description, const std::string& hubPath, const fs::path& destination,
                AssetDownloader::TransferMode mode, const CancellationToken& cancel) {
    const AssetDownloader::Descriptor descriptor(description, remoteURL(hubPath), destination, true, std::move(mode));
    AssetDownloader::ensure(descriptor, HFClient::session(), logger(), cancel);
}

std::string describe(const std::exception& e) { return e.what(); }

}  // namespace

fs::path modelsDirectory(const OptionalDirectory& directory) {
    if (directory) return *directory;
    return TtsCacheDirectory::ensure() / std::string(modelsSubdirectory);
}

fs::path repositoryDirectory(KokoroAneVariant variant, const OptionalDirectory& directory) {
    return modelsDirectory(directory) / variant.repo().folderName();
}

std::vector<std::string> requiredModelFiles(KokoroAneVariant variant) {
    const NameSet names = ModelNames::getRequiredModelNames(variant.repo());
    return {names.begin(), names.end()};
}

fs::path ensureModels(KokoroAneVariant variant, const OptionalDirectory& directory,
                      const ProgressHandler& progressHandler, const CancellationToken& cancel) {
    const fs::path models = modelsDirectory(directory);
    const fs::path repo = models / variant.repo().folderName();
    KokoroAneModelCacheMigrationCoordinator::shared().repairIfNeeded(variant.repo(), models, repo, progressHandler,
                                                                     cancel);
    bool all = true;
    // A compiled bundle counts only when complete, so an interrupted download is fetched again.
    for (const auto& name : requiredModelFiles(variant))
        all = all && (name.ends_with(".mlmodelc") ? present(repo / name / "coremldata.bin") : present(repo / name));
    const std::string raw(variant.rawValue());
    if (all) {
        logger().info("Kokoro models (" + raw + ") found in cache at " + repo.string());
        return repo;
    }
    logger().info("Downloading Kokoro models (" + raw + ") from HuggingFace...");
    ModelHub::download(variant.repo(), models, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler,
                       std::nullopt, cancel);
    return repo;
}

fs::path ensureVoicePack(const std::string& voice, const fs::path& repoDirectory, KokoroAneVariant variant,
                         const CancellationToken& cancel) {
    std::string name;
    for (const auto& c : text::graphemes(voice)) {
        const std::u32string scalars = text::toUtf32(c);
        if (c == "_" || (!scalars.empty() && (text::isLetter(scalars[0]) || text::isNumber(scalars[0])))) name += c;
    }
    if (name.empty()) throw KokoroAneError::downloadFailed("Invalid voice name: " + voice);
    const std::string relative = (variant.useVoicesSubdir() ? "voices/" : "") + name + ".bin";
    const fs::path destination = repoDirectory / relative;
    // A pack cut short or holding a value that is not finite is no pack: fetched again.
    if (present(destination)) {
        try {
            if (KokoroAneVoicePack::isUsableBinary(readFile(destination))) return destination;
        } catch (const std::exception&) {
        }
    }
    fs::create_directories(destination.parent_path());
    const std::string raw(variant.rawValue());
    logger().info("Downloading voice pack '" + name + "' (" + raw + ") from HuggingFace...");

    std::optional<std::string> body;
    try {
        body = directFetch(remoteURL(*variant.repo().subPath() + "/" + relative), name + " voice pack", cancel);
    } catch (const std::exception& e) {
        if (isCancellation(e)) throw;
    }
    if (body && KokoroAneVoicePack::isUsableBinary(*body)) {
        atomicWriteFile(destination, *body);
        logger().info("Downloaded voice pack '" + name + "' (" + std::to_string(body->size() / 1024) + " KB)");
        return destination;
    }
    if (!variant.useVoicesSubdir()) {
        std::optional<KokoroAneVoicePack> pack;
        std::size_t jsonBytes = 0;
        try {
            const std::string json = directFetch(remoteURL("voices/" + name + ".json"), name + " voice pack (json)",
                                                 cancel);
            jsonBytes = json.size();
            pack = KokoroAneVoicePack::loadFromJSON(json);
        } catch (const std::exception& e) {
            if (isCancellation(e)) throw;
        }
        if (pack && KokoroAneVoicePack::isUsableBinary(pack->binaryData())) {
            atomicWriteFile(destination, pack->binaryData());
            logger().info("Converted voice pack '" + name + "' from voices/" + name + ".json (" +
                          std::to_string(jsonBytes / 1024) + " KB \u2192 510 KB)");
            return destination;
        }
    }
    throw KokoroAneError::voiceNotFound(voice, variant, variant.knownVoices());
}

void ensureG2PAssets(const OptionalDirectory& directory, const ProgressHandler& progressHandler,
                     const CancellationToken& cancel) {
    const fs::path models = modelsDirectory(directory);
    bool all = true;
    for (const auto& name : ModelNames::G2P::requiredModels())
        all = all && present(models / Repo(Repo::kokoro).folderName() / name);
    if (all) return;
    logger().info("Downloading shared kokoro G2P assets from HuggingFace...");
    ModelHub::download(Repo::kokoro, models, std::string("g2p-only"), {}, DownloadConfig::defaultConfig(),
                       progressHandler, std::nullopt, cancel);
}

void ensureMultilingualG2PAssets(const OptionalDirectory& directory, const ProgressHandler& progressHandler,
                                 const CancellationToken& cancel) {
    const fs::path folder = kokoroFolder(directory);
    const NameSet names = ModelNames::MultilingualG2P::requiredModels();  // ascending already
    for (const auto& name : names) {
        bool complete = true;
        for (const char* inner :
             {"coremldata.bin", "model.mil", "metadata.json", "weights/weight.bin", "analytics/coremldata.bin"})
            complete = complete && present(folder / name / inner);
        if (complete) continue;
        logger().info("Downloading " + name + " from HuggingFace...");
        ModelHub::download(Repo::kokoro, name, folder, DownloadConfig::defaultConfig(), progressHandler, {},
                           std::nullopt, cancel);
    }
}

fs::path ensureLexiconCache(const std::string& fileName, const OptionalDirectory& directory,
                            const CancellationToken& cancel) {
    const fs::path folder = kokoroFolder(directory);
    fs::create_directories(folder);
    const fs::path destination = folder / fileName;
    if (present(destination)) return destination;
    assetFetch(fileName, fileName, destination,
               AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter()), cancel);
    return destination;
}

std::optional<fs::path> ensureEnglishLexicon(const OptionalDirectory& directory, bool british,
                                             const CancellationToken& cancel) {
    try {
        return ensureLexiconCache(british ? "gb_lexicon_cache.json" : "us_lexicon_cache.json", directory, cancel)
            .parent_path();
    } catch (const std::exception& e) {
        logger().warning("English lexicon cache unavailable (" + describe(e) +
                         ") \u2014 falling back to BART G2P only");
        return std::nullopt;
    }
}

fs::path ensureMandarinG2P(const fs::path& repoDirectory, const CancellationToken& cancel) {
    const fs::path folder = repoDirectory / std::string(KokoroAneConstants::g2pSubdir);
    fs::create_directories(folder);
    for (const std::string name : {"pinyin_phrases.bin", "pinyin_single.bin"}) {
        if (present(folder / name)) continue;
        logger().info("Downloading Mandarin G2P asset '" + name +
                      "' from PexlaInference/kokoro-82m-coreml/ANE-zh/assets/...");
        directFetchInto("ANE-zh/assets/" + name, folder / name, "Mandarin G2P asset " + name, cancel);
    }
    return folder;
}

std::optional<fs::path> ensureMandarinJiebaHmm(const fs::path& repoDirectory, const CancellationToken& cancel) {
    const fs::path folder = repoDirectory / std::string(KokoroAneConstants::g2pSubdir);
    try {
        fs::create_directories(folder);
    } catch (const std::exception& e) {
        logger().warning("Could not create jieba HMM cache dir: " + describe(e));
        return std::nullopt;
    }
    for (const std::string name : {"jieba_hmm_start.bin", "jieba_hmm_trans.bin", "jieba_hmm_emit.bin"}) {
        if (present(folder / name)) continue;
        logger().info("Downloading jieba HMM asset '" + name +
                      "' from PexlaInference/kokoro-82m-coreml/ANE-zh/assets/...");
        try {
            directFetchInto("ANE-zh/assets/" + name, folder / name, "jieba HMM asset " + name, cancel);
        } catch (const std::exception& e) {
            logger().warning("Jieba HMM asset '" + name + "' unavailable (" + describe(e) +
                             "); HMM segmentation disabled.");
            return std::nullopt;
        }
    }
    return folder;
}

std::optional<fs::path> ensureMandarinG2pw(const fs::path& repoDirectory, const CancellationToken& cancel) {
    const fs::path folder = repoDirectory / std::string(KokoroAneConstants::g2pwSubdir);
    try {
        fs::create_directories(folder);
    } catch (const std::exception& e) {
        logger().info("g2pW assets unavailable (could not create cache dir: " + describe(e) + ")");
        return std::nullopt;
    }
    for (const std::string name : {"vocab.txt", "POLYPHONIC_CHARS.txt"}) {
        if (present(folder / name)) continue;
        try {
            directFetchInto("ANE-zh/g2pw/" + name, folder / name, "Mandarin g2pW asset " + name, cancel);
        } catch (const std::exception& e) {
            logger().info("g2pW asset '" + name + "' unavailable (" + describe(e) +
                          ") \u2014 Mandarin G2P will run dict-only");
            return std::nullopt;
        }
    }
    const fs::path bundle = folder / std::string(KokoroAneConstants::g2pwModelBundle);
    if (present(bundle)) return folder;
    logger().info("g2pW CoreML bundle missing at " + bundle.string() + " \u2014 Mandarin G2P will run dict-only");
    return std::nullopt;
}

fs::path ensureJapaneseG2P(const fs::path& repoDirectory, const CancellationToken& cancel) {
    const fs::path folder = repoDirectory / std::string(KokoroAneConstants::g2pSubdir);
    fs::create_directories(folder);
    for (const auto nameView : KokoroAneConstants::japaneseG2PFiles) {
        const std::string name(nameView);
        const fs::path file = folder / name;
        if (present(file)) {
            try {
                JapaneseMecabDictionary::validateAsset(name, file);
                continue;
            } catch (const std::exception& e) {
                logger().warning("Cached Japanese G2P asset '" + name + "' rejected (" + describe(e) +
                                 "); re-downloading");
                std::error_code ec;
                fs::remove(file, ec);
            }
        }
        logger().info("Downloading Japanese G2P asset '" + name +
                      "' from PexlaInference/kokoro-82m-coreml/ANE-ja/assets/...");
        assetFetch("Japanese G2P asset " + name, "ANE-ja/assets/" + name, file,
                   AssetDownloader::TransferMode::file(AssetDownloader::defaultFileMover()), cancel);
    }
    return folder;
}

}  // namespace zov::speech::KokoroAneResourceDownloader
