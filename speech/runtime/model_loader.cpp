// Model loading with cache recovery, the load-failure diagnosis, cache
// clearing and the hub's single-file fetches.
#include <chrono>
#include <cstdio>

#include "platform/base/util.hpp"
#include "speech/runtime/download_file.hpp"
#include "speech/runtime/host_info.hpp"
#include "speech/runtime/model_cache.hpp"
#include "speech/runtime/model_hub.hpp"

namespace zov::speech::ModelHub {

namespace http = platform::http;
namespace coreml = platform::coreml;
namespace fs = std::filesystem;

namespace {

std::string listNotation(const std::vector<std::string>& names) {
    std::string out = "[";
    for (size_t i = 0; i < names.size(); ++i) out += (i ? ", \"" : "\"") + names[i] + "\"";
    return out + "]";
}

NameSet minus(const NameSet& a, const NameSet& b) {
    NameSet out;
    for (const auto& x : a)
        if (!b.count(x)) out.insert(x);
    return out;
}

// Checks the folder for the names and downloads what is missing (unless
// offline). True when a download ran.
bool presenceCheck(Repo repo, const fs::path& directory, const fs::path& folder, const std::string& revision,
                   const NameSet& names, const NameSet& extra, const std::optional<std::string>& variant,
                   const DownloadConfig& config, const ProgressHandler& progressHandler, const CancellationToken& cancel) {
    std::vector<std::string> missing;
    const std::vector<std::string> all(names.begin(), names.end());
    bool notUTF8 = false;
    const auto marker = ModelCache::readRevisionMarker(folder, &notUTF8);
    if (!marker) {
        missing = revision == "main" ? ModelCache::incompleteFiles(folder, names) : all;
    } else if (notUTF8 || *marker != revision) {
        missing = all;
    } else {
        missing = ModelCache::incompleteFiles(folder, names);
    }
    if (missing.empty()) {
        logger().info("Found " + repo.folderName() + " locally, no download needed");
        return false;
    }
    if (HFClient::offlineMode()) {
        logger().error("Offline mode: required models missing or incomplete at " + folder.string() + ": " +
                       listNotation(missing));
        throw DownloadError::modelMissing(repo.folderName(), missing);
    }
    logger().info("Models missing or incomplete in cache at " + folder.string() + ": " + listNotation(missing));
    download(repo, directory, variant, extra, config, progressHandler, std::nullopt, cancel);
    return true;
}

// A bundle nothing here can run, or whose description this layer cannot read.
bool isUnrunnableModel(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const coreml::MLNoExecutorError&) {
        return true;
    } catch (const coreml::MLModelDescriptionError&) {
        return true;
    } catch (...) {
        return false;
    }
}

enum class Verdict { keep, recover };

// The classification of a first load failure; logs its line.
Verdict classify(std::exception_ptr error, bool consultPreserving) {
    const std::string description = describeError(error);
    if (HFClient::offlineMode()) {
        logger().warning("Offline mode: load failed and re-download blocked. " + description);
        return Verdict::keep;
    }
    if (RetryPolicy::isCancellation(error)) {
        logger().info("Load cancelled; preserving model cache. " + description);
        return Verdict::keep;
    }
    if (RetryPolicy::isRetryable(error)) {
        logger().warning("Load failed with transient network error; preserving model cache for resume. " + description);
        return Verdict::keep;
    }
    if (consultPreserving ? preservesModelCache(error) : false) {
        logger().warning("Load failed for a reason outside the model cache; preserving it. " + description);
        return Verdict::keep;
    }
    // A model nothing here can run, or whose description this layer cannot
    // read, is never a cache fault, whichever loader.
    if (!consultPreserving && isUnrunnableModel(error)) {
        logger().warning("Load failed for a reason outside the model cache; preserving it. " + description);
        return Verdict::keep;
    }
    logger().warning("First load failed: " + description);
    return Verdict::recover;
}

std::map<std::string, coreml::MLModel> loadModelsOnce(Repo repo, const std::vector<std::string>& modelNames,
                                                      const fs::path& directory, coreml::MLComputeUnits computeUnits,
                                                      const std::optional<std::string>& variant,
                                                      const DownloadConfig& config,
                                                      const ProgressHandler& progressHandler,
                                                      const CancellationToken& cancel) {
    SystemInfo::logOnce(logger());
    fs::create_directories(directory);
    const fs::path folder = directory / repo.folderName();
    const std::string revision = ModelRegistry::mapRevision(repo.remotePath(), repo.revision());
    const NameSet catalogue = ModelNames::getRequiredModelNames(repo, variant);
    const NameSet names(modelNames.begin(), modelNames.end());
    const NameSet extra = minus(names, catalogue);
    NameSet checked = catalogue;
    checked.insert(names.begin(), names.end());
    const bool downloaded =
        presenceCheck(repo, directory, folder, revision, checked, extra, variant, config, progressHandler, cancel);
    if (!downloaded && progressHandler) progressHandler(DownloadProgress{0.5, DownloadPhase::downloading(0, 0)});

    coreml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    std::map<std::string, coreml::MLModel> models;
    const size_t n = modelNames.size();
    for (size_t i = 0; i < n; ++i) {
        const std::string& name = modelNames[i];
        const fs::path bundle = folder / name;
        ModelCache::validateCompiledModelLayout(bundle, name);
        if (progressHandler)
            progressHandler(DownloadProgress{0.5 + 0.5 * static_cast<double>(i) / static_cast<double>(n),
                                             DownloadPhase::compiling(name)});
        const auto start = std::chrono::steady_clock::now();
        auto model = coreml::MLModel::load(bundle, configuration);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        models[name] = model;
        char elapsed[64];
        std::snprintf(elapsed, sizeof elapsed, "%.2f", ms);
        logger().info("Compiled model " + name + " in " + elapsed + " ms :: " + SystemInfo::summary());
    }
    if (progressHandler) progressHandler(DownloadProgress{1.0, DownloadPhase::compiling("")});
    return models;
}

}  // namespace

bool preservesModelCache(std::exception_ptr error) {
    if (!error) return false;
    if (isUnrunnableModel(error)) return true;
    try {
        std::rethrow_exception(error);
    } catch (const ModelCachePreservingError& e) {
        return e.preservesModelCache();
    } catch (...) {
        return false;
    }
}

namespace detail {

void loadWithRecoveryImpl(Repo repo, const fs::path& directory, const NameSet& requiredFiles,
                          const std::optional<std::string>& variant, const DownloadConfig& config,
                          const ProgressHandler& progressHandler, const std::function<void()>& load,
                          const CancellationToken& cancel) {
    SystemInfo::logOnce(logger());
    const fs::path folder = directory / repo.folderName();
    // Held across load, purge and download: another process loading the same
    // folder waits instead of having its files deleted underneath it.
    RepositoryLock lock(folder, cancel);
    const std::string revision = ModelRegistry::mapRevision(repo.remotePath(), repo.revision());
    const NameSet extra = minus(requiredFiles, ModelNames::getRequiredModelNames(repo, variant));
    presenceCheck(repo, directory, folder, revision, requiredFiles, extra, variant, config, progressHandler, cancel);
    try {
        load();
        return;
    } catch (...) {
        if (classify(std::current_exception(), true) == Verdict::keep) throw;
    }
    logger().info("Deleting cache and re-downloading\u2026");
    ModelCache::purgeCorruptedCache(folder);
    presenceCheck(repo, directory, folder, revision, requiredFiles, extra, variant, config, progressHandler, cancel);
    try {
        load();
    } catch (...) {
        auto error = std::current_exception();
        if (!RetryPolicy::isCancellation(error)) logLoadFailureSizeDiagnosis(repo, directory, requiredFiles, cancel);
        throw;
    }
}

}  // namespace detail

std::map<std::string, coreml::MLModel> loadModels(Repo repo, const std::vector<std::string>& modelNames,
                                                  const fs::path& directory, coreml::MLComputeUnits computeUnits,
                                                  const std::optional<std::string>& variant,
                                                  const DownloadConfig& config, const ProgressHandler& progressHandler,
                                                  const CancellationToken& cancel) {
    SystemInfo::logOnce(logger());
    const fs::path folder = directory / repo.folderName();
    RepositoryLock lock(folder, cancel);
    try {
        return loadModelsOnce(repo, modelNames, directory, computeUnits, variant, config, progressHandler, cancel);
    } catch (...) {
        if (classify(std::current_exception(), false) == Verdict::keep) throw;
    }
    std::string joined;
    for (size_t i = 0; i < modelNames.size(); ++i) joined += (i ? ", " : "") + modelNames[i];
    logger().info("Deleting " + joined + " and re-downloading\u2026");
    ModelCache::purgeCorruptedFiles(modelNames, folder);
    try {
        return loadModelsOnce(repo, modelNames, directory, computeUnits, variant, config, progressHandler, cancel);
    } catch (...) {
        auto error = std::current_exception();
        if (!RetryPolicy::isCancellation(error)) {
            NameSet required = ModelNames::getRequiredModelNames(repo, variant);
            required.insert(modelNames.begin(), modelNames.end());
            logLoadFailureSizeDiagnosis(repo, directory, required, cancel);
        }
        throw;
    }
}

void logLoadFailureSizeDiagnosis(Repo repo, const fs::path& directory, const NameSet& requiredFiles,
                                 const CancellationToken& cancel) {
    if (HFClient::offlineMode()) return;
    try {
        const fs::path folder = directory / repo.folderName();
        const std::string revision = ModelRegistry::mapRevision(repo.remotePath(), repo.revision());
        const auto subPath = repo.subPath();
        std::vector<std::string> wanted;
        for (const auto& name : requiredFiles) wanted.push_back(subPath ? *subPath + "/" + name : name);
        std::vector<RemoteFile> listed;
        try {
            listed = HFTreeLister::listTree(
                repo.remotePath(), revision, subPath.value_or(""),
                [&](const std::string& path, bool isDirectory) {
                    for (const auto& w : wanted) {
                        if (w == path || path.rfind(w + "/", 0) == 0) return true;
                        if (isDirectory && w.rfind(path + "/", 0) == 0) return true;
                    }
                    return false;
                },
                HFTreeLister::fetch(HFClient::session(), cancel));
        } catch (...) {
            logger().warning("Load-failure size diagnosis unavailable: " + describeError(std::current_exception()));
            return;
        }
        const auto lines = ModelCache::undersizedFiles(listed, folder, subPath);
        if (!lines.empty()) {
            std::string joined;
            for (size_t i = 0; i < lines.size(); ++i) joined += (i ? ", " : "") + lines[i];
            logger().error("Load still failing and " + std::to_string(lines.size()) + " " + repo.folderName() +
                           " file(s) are smaller than their published HuggingFace size \u2014 the cache is truncated; "
                           "clear it (ModelHub.clearCache) and re-download: " +
                           joined);
        } else {
            logger().error("Load still failing but all " + std::to_string(listed.size()) + " required " +
                           repo.folderName() +
                           " files match their published HuggingFace sizes \u2014 the download is intact and "
                           "re-downloading cannot fix this. The model likely cannot run on this hardware/OS (see "
                           "issue #828); try a different precision or variant.");
        }
    } catch (...) {
        // The diagnosis never fails its caller.
    }
}

void clearCache(Repo repo, const fs::path& directory) {
    std::error_code ec;
    fs::remove_all(directory / repo.folderName(), ec);
}

void clearAllCaches() {
    std::error_code ec;
    const fs::path home = homeDirectory();
    fs::remove_all(home / "Library/Application Support" / "PexlaAudio/Models", ec);
    fs::remove_all(home / ".cache/pexlaaudio", ec);
    logger().info("All model caches cleared");
}

std::string fetchFile(const std::string& url, const std::string& description, int maxAttempts, double minBackoff,
                      const CancellationToken& cancel) {
    if (HFClient::offlineMode()) throw DownloadError::networkDisabled("fetchFile(" + description + ")");
    return FileDownloader::fetchData(url, description, maxAttempts, minBackoff, std::nullopt, cancel);
}

std::pair<std::string, http::Response> fetchWithAuth(const std::string& url, const CancellationToken& cancel) {
    if (HFClient::offlineMode()) throw DownloadError::networkDisabled("fetchWithAuth(" + url + ")");
    return HFClient::session().data(HFClient::authorizedRequest(url, 1800), cancel);
}

}  // namespace zov::speech::ModelHub
