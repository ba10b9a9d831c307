// The sub-directory download: every file below one hub folder, several at once.
#include <set>

#include "platform/base/util.hpp"
#include "platform/dispatch/task_group.hpp"
#include "speech/runtime/download_internal.hpp"
#include "speech/runtime/model_cache.hpp"
#include "speech/runtime/model_hub.hpp"

namespace zov::speech::ModelHub {

namespace http = platform::http;
namespace fs = std::filesystem;

void download(Repo repo, const std::string& subdirectory, const fs::path& to, const DownloadConfig& config,
              const ProgressHandler& progressHandler, const std::function<bool(const std::string&)>& shouldSkip,
              const std::optional<SessionConfiguration>& configuration, const CancellationToken& cancel) {
    using namespace hubdetail;
    if (HFClient::offlineMode())
        throw DownloadError::networkDisabled("download(" + repo.folderName() + "/" + subdirectory + ")");
    std::optional<http::Session> own;
    if (configuration) own.emplace(*configuration);
    const http::Session& listingSession = own ? *own : HFClient::session();
    if (progressHandler) progressHandler(DownloadProgress{0, DownloadPhase::listing()});

    // A sub-directory path from the caller must stay inside `to`.
    if (!subdirectory.empty() && !HFTreeLister::isSafeRelativePath(subdirectory)) throw DownloadError::invalidResponse();
    const fs::path localFolder = subdirectory.empty() ? to : to / subdirectory;
    RepositoryLock lock(localFolder, cancel);
    const std::string revision = ModelRegistry::mapRevision(repo.remotePath(), repo.revision());
    const auto fetch = HFTreeLister::fetch(listingSession, cancel);
    const auto listing = HFTreeLister::listTree(
        repo.remotePath(), revision, subdirectory,
        [&](const std::string& path, bool) { return !(shouldSkip && shouldSkip(path)); }, fetch);

    std::set<std::string> wanted;
    for (const auto& e : listing) wanted.insert(e.path);
    const std::optional<std::string> subPath =
        subdirectory.empty() ? std::nullopt : std::optional<std::string>(subdirectory);
    const auto legacy = filesForLegacyAdoption(localFolder, repo, revision, subPath, false, fetch, listing);
    const auto adoption = legacy.empty() ? listing : mergeListings(listing, legacy);
    if (subdirectory.empty()) {
        // `to` is the caller's own folder here: never wipe it for a revision
        // change, only note the revision it now holds.
        fs::create_directories(to);
        if (revision != "main" && ModelCache::readRevisionMarker(to) != std::optional<std::string>(revision))
            atomicWriteFile(to / ModelCache::revisionMarkerName, revision + "\n");
    } else {
        ModelCache::adoptLegacyCache(localFolder, revision, adoption, subPath);
        ModelCache::prepareForDownload(localFolder, revision);
    }

    std::vector<RemoteFile> files;
    for (const auto& e : adoption)
        if (wanted.count(e.path)) files.push_back(e);
    const int n = static_cast<int>(files.size());
    logger().info("Found " + std::to_string(n) + " files in " + subdirectory);

    std::int64_t totalBytes = 0;
    for (const auto& e : files) totalBytes += std::max<std::int64_t>(e.size, 0);
    if (progressHandler)
        progressHandler(DownloadProgress{n == 0 ? 1.0 : 0.0, DownloadPhase::downloading(0, n)});
    ConcurrentProgress progress(ProgressReporter{progressHandler, 1.0}, totalBytes, n);

    const std::size_t window =
        static_cast<std::size_t>(std::max(1, std::min(config.maxConcurrentFiles < 1 ? 1 : config.maxConcurrentFiles,
                                                      std::max(n, 1))));
    {
        platform::dispatch::TaskGroup group(window, cancel);
        for (int i = 0; i < n; ++i) {
            group.spawn(platform::dispatch::TaskGroup::Task([&, i](const CancellationToken& token) {
                const RemoteFile& entry = files[static_cast<size_t>(i)];
                const fs::path destination = checkedDestination(to, entry.path);
                ByteProgress live = entry.size > 0 ? progress.liveBytesCallback(i) : ByteProgress();
                std::error_code ec;
                if (fs::exists(fs::symlink_status(destination, ec))) {
                    progress.fileCompleted(i, entry.size);
                    return;
                }
                fs::create_directories(destination.parent_path());
                if (entry.size == 0) createEmptyFile(destination);
                else placeFile(repo, entry, destination, revision, std::move(live), config, configuration, token);
                const int c = progress.fileCompleted(i, entry.size);
                if (c % 5 == 0 || c == n)
                    logger().info("Downloaded " + std::to_string(c) + "/" + std::to_string(n) + " " + subdirectory +
                                  " files");
            }));
        }
        group.wait();
    }
    logger().info("Downloaded " + subdirectory + " from " + repo.folderName());
}

}  // namespace zov::speech::ModelHub
