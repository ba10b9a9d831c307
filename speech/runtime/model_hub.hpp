#pragma once
// The model hub's entry points: whole-repository and sub-directory downloads,
// the cache-recovering loaders, and single-file fetches.
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/coreml/model.hpp"
#include "platform/dispatch/cancellation.hpp"
#include "platform/http/http.hpp"
#include "speech/runtime/download_types.hpp"
#include "speech/runtime/hub_client.hpp"
#include "speech/runtime/model_catalogue.hpp"
#include "speech/runtime/repository.hpp"

namespace zov::speech {

// A model family's error declares through this that a load failure lies
// outside the model cache (for example a model this machine cannot run), so
// the loader must not delete and download again.
class ModelCachePreservingError {
public:
    virtual ~ModelCachePreservingError() = default;
    virtual bool preservesModelCache() const = 0;
};

namespace ModelHub {

namespace fs = std::filesystem;
using SessionConfiguration = platform::http::SessionConfiguration;

// The process-wide switch that forbids every network access of the package.
bool offlineMode();
void setOfflineMode(bool on);
const platform::http::Session& session();

// Whole-repository form: fetches what the catalogue requires (plus the
// additional names) into `to`/folderName, one file at a time; progress 0 to 0.5.
void download(Repo repo, const fs::path& to, const std::optional<std::string>& variant = std::nullopt,
              const NameSet& additionalModelNames = {}, const DownloadConfig& config = DownloadConfig::defaultConfig(),
              const ProgressHandler& progressHandler = {},
              const std::optional<SessionConfiguration>& configuration = std::nullopt,
              const CancellationToken& cancel = CancellationToken());

// Sub-directory form: every file below `subdirectory` of the hub repository
// (minus what `shouldSkip` rejects) into `to` + its repository path, up to
// maxConcurrentFiles at once; progress 0 to 1.
void download(Repo repo, const std::string& subdirectory, const fs::path& to, const DownloadConfig& config,
              const ProgressHandler& progressHandler = {},
              const std::function<bool(const std::string&)>& shouldSkip = {},
              const std::optional<SessionConfiguration>& configuration = std::nullopt,
              const CancellationToken& cancel = CancellationToken());

// The listing predicate of the whole-repository download.
HFTreeLister::Include repoIncludeRule(const std::optional<std::string>& subPath, const std::vector<std::string>& patterns,
                                      bool sweepsRootMetadata);

// ---- Loading with cache recovery ----

namespace detail {
void loadWithRecoveryImpl(Repo repo, const fs::path& directory, const NameSet& requiredFiles,
                          const std::optional<std::string>& variant, const DownloadConfig& config,
                          const ProgressHandler& progressHandler, const std::function<void()>& load,
                          const CancellationToken& cancel);
}

// Makes sure the required files are present (downloading unless offline), runs
// `load`, and after a failure that lies in the cache deletes the repository
// folder, downloads it again and runs `load` once more.
template <class F>
auto loadWithRecovery(Repo repo, const fs::path& directory, const NameSet& requiredFiles,
                      const std::optional<std::string>& variant, const DownloadConfig& config,
                      const ProgressHandler& progressHandler, F&& load,
                      const CancellationToken& cancel = CancellationToken()) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
        detail::loadWithRecoveryImpl(repo, directory, requiredFiles, variant, config, progressHandler,
                                     [&] { load(); }, cancel);
    } else {
        std::optional<R> result;
        detail::loadWithRecoveryImpl(repo, directory, requiredFiles, variant, config, progressHandler,
                                     [&] { result.emplace(load()); }, cancel);
        return std::move(*result);
    }
}

// Loads compiled bundles by name, with one purge of the named bundles and a
// second attempt after a failure; progress 0.5 to 1 for loading.
std::map<std::string, platform::coreml::MLModel> loadModels(
    Repo repo, const std::vector<std::string>& modelNames, const fs::path& directory,
    platform::coreml::MLComputeUnits computeUnits, const std::optional<std::string>& variant = std::nullopt,
    const DownloadConfig& config = DownloadConfig::defaultConfig(), const ProgressHandler& progressHandler = {},
    const CancellationToken& cancel = CancellationToken());

// After a second load failure: tells a truncated cache from an intact one in
// one error line. Never fails.
void logLoadFailureSizeDiagnosis(Repo repo, const fs::path& directory, const NameSet& requiredFiles,
                                 const CancellationToken& cancel = CancellationToken());

void clearCache(Repo repo, const fs::path& directory);
void clearAllCaches();

// Whether a load failure lies outside the cache: a ModelCachePreservingError
// that says so, a model no executor here can run, or a description (valid
// JSON) this platform cannot read.
bool preservesModelCache(std::exception_ptr error);

// ---- Single files ----

std::string fetchFile(const std::string& url, const std::string& description, int maxAttempts, double minBackoff,
                      const CancellationToken& cancel = CancellationToken());
std::pair<std::string, platform::http::Response> fetchWithAuth(const std::string& url,
                                                               const CancellationToken& cancel = CancellationToken());

const AppLogger& logger();

}  // namespace ModelHub

}  // namespace zov::speech
