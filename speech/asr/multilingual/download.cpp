// Fetching one multilingual variant folder (a language group and a chunk
// size) from the hub, the repair of a cached tokenizer with a second
// "<blank>", and the fetch-then-preload call.
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/base/util.hpp"
#include "speech/asr/multilingual/streaming_manager.hpp"
#include "speech/runtime/model_cache.hpp"
#include "speech/runtime/model_configuration.hpp"
#include "speech/runtime/model_hub.hpp"

namespace zov::speech {

namespace fs = std::filesystem;
using Manager = StreamingNemotronMultilingualAsrManager;

namespace {

bool downloadPresent(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// Calls for one variant folder in this process wait for each other (the
// repository lock orders processes but lets holders of one process share).
std::mutex& variantMutex(const fs::path& folder) {
    static std::mutex tableMutex;
    static std::map<std::string, std::unique_ptr<std::mutex>> table;
    std::lock_guard lock(tableMutex);
    auto& m = table[fs::absolute(folder).lexically_normal().string()];
    if (!m) m = std::make_unique<std::mutex>();
    return *m;
}

void fetch(const std::string& subPath, const fs::path& repositoryFolder, const ProgressHandler& progressHandler) {
    ModelHub::download(Repo::nemotronMultilingual, subPath, repositoryFolder, DownloadConfig::defaultConfig(),
                       progressHandler,
                       [](const std::string& path) { return path.find(".mlpackage") != std::string::npos; });
}

}  // namespace

std::string Manager::languageDirectory(const std::string& languageCode) {
    std::string code = languageCode;
    for (auto& c : code)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const char* latin : {"en", "es", "fr", "it", "pt", "de"})
        if (code == latin) return "latin";
    return "multilingual";
}

bool Manager::tokenizerHasCorruptBlankEntry(const fs::path& tokenizerPath, const fs::path& metadataPath) {
    try {
        const auto config = NemotronMultilingualStreamingConfig::fromFile(metadataPath);
        const auto json = nlohmann::json::parse(zov::readFile(tokenizerPath));
        if (!json.is_object()) return false;
        for (const auto& [key, value] : json.items())
            if (!value.is_string()) return false;
        for (const auto& [key, value] : json.items()) {
            if (value.get<std::string>() != "<blank>") continue;
            const auto id = Tokenizer::parseId(key);
            if (id && *id != config.blankIdx) return true;
        }
    } catch (const std::exception&) {
        return false;
    }
    return false;
}

fs::path Manager::downloadVariant(const std::string& languageCode, std::int64_t chunkMs,
                                  const std::optional<fs::path>& to, const ProgressHandler& progressHandler) {
    const AppLogger logger("NemotronMultilingualStreaming");
    const std::string subPath = languageDirectory(languageCode) + "/" + std::to_string(chunkMs) + "ms";
    const fs::path base = to.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const fs::path repositoryFolder = base / Repo(Repo::nemotronMultilingual).folderName();
    const fs::path variant = repositoryFolder / subPath;

    std::lock_guard serial(variantMutex(variant));
    RepositoryLock lock(variant);
    const fs::path tokenizer = variant / "tokenizer.json";
    const fs::path backup = variant / "tokenizer.json.corrupt";
    if (!downloadPresent(variant / "metadata.json")) {
        logger.info("Downloading multilingual variant " + subPath + " (.mlmodelc only)...");
        fetch(subPath, repositoryFolder, progressHandler);
        return variant;
    }
    std::error_code ec;
    // An interrupted repair left the defective file aside and none in place: repair again.
    const bool interrupted = downloadPresent(backup) && !downloadPresent(tokenizer);
    if (!interrupted && !tokenizerHasCorruptBlankEntry(tokenizer, variant / "metadata.json")) {
        logger.info("Using cached multilingual variant at " + variant.string());
        return variant;
    }
    if (!interrupted) {
        logger.warning("Cached tokenizer.json at " + tokenizer.string() +
                       " has a corrupt duplicate '<blank>' entry \xE2\x80\x94 re-downloading the fixed file");
        fs::remove(backup, ec);
        fs::rename(tokenizer, backup);  // a failure ends the call
    }
    try {
        fetch(subPath, repositoryFolder, progressHandler);
    } catch (const std::exception& e) {
        // Put the old file back, unless the fetch left a new one.
        if (!downloadPresent(tokenizer)) fs::rename(backup, tokenizer, ec);
        logger.warning(std::string("Could not re-download tokenizer.json (") + e.what() + "); keeping the cached copy");
        return variant;
    }
    fs::remove(backup, ec);
    logger.info("Repaired tokenizer.json for " + subPath);
    return variant;
}

SharedNemotronMultilingualModels Manager::downloadAndPreloadShared(
    const std::string& languageCode, std::int64_t chunkMs, const std::optional<fs::path>& to,
    const std::optional<platform::coreml::MLModelConfiguration>& configuration, const ProgressHandler& progressHandler) {
    return preloadShared(downloadVariant(languageCode, chunkMs, to, progressHandler), configuration);
}

}  // namespace zov::speech
