// The whole-repository download and the pieces the sub-directory download
// shares with it (legacy adoption listing, file placement).
#include <fstream>
#include <set>

#include "platform/base/util.hpp"
#include "speech/runtime/download_file.hpp"
#include "speech/runtime/download_internal.hpp"
#include "speech/runtime/model_cache.hpp"
#include "speech/runtime/model_hub.hpp"

namespace zov::speech {

namespace http = platform::http;
namespace fs = std::filesystem;

namespace {

bool beginsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }
bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string lastComponent(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool existsNoFollow(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

namespace ModelHub {

const AppLogger& logger() {
    static const AppLogger l("DownloadUtils");
    return l;
}

bool offlineMode() { return HFClient::offlineMode(); }
void setOfflineMode(bool on) { HFClient::setOfflineMode(on); }
const http::Session& session() { return HFClient::session(); }

HFTreeLister::Include repoIncludeRule(const std::optional<std::string>& subPath, const std::vector<std::string>& patterns,
                                      bool sweepsRootMetadata) {
    return [subPath, patterns, sweepsRootMetadata](const std::string& p, bool isDirectory) {
        const bool bundlePath = endsWith(p, ".mlmodelc") || endsWith(p, ".mlpackage") ||
                                p.find(".mlmodelc/") != std::string::npos || p.find(".mlpackage/") != std::string::npos;
        auto anyPattern = [&](auto pred) {
            for (const auto& pattern : patterns)
                if (pred(pattern)) return true;
            return false;
        };
        if (isDirectory) {
            if (!subPath) {
                return patterns.empty() ||
                       anyPattern([&](const std::string& q) { return beginsWith(p, q) || beginsWith(q, p + "/"); });
            }
            if (bundlePath && !patterns.empty())
                return anyPattern([&](const std::string& q) { return beginsWith(p + "/", q) || beginsWith(q, p + "/"); });
            return p == *subPath || beginsWith(p, *subPath + "/") ||
                   anyPattern([&](const std::string& q) { return beginsWith(p, q) || beginsWith(q, p + "/"); });
        }
        if (!subPath) {
            if (patterns.empty() || anyPattern([&](const std::string& q) { return beginsWith(p, q) || p + "/" == q; }))
                return true;
            return sweepsRootMetadata && (endsWith(p, ".json") || endsWith(p, ".txt"));
        }
        if (!beginsWith(p, *subPath + "/")) return false;
        if (bundlePath)
            return patterns.empty() || anyPattern([&](const std::string& q) { return beginsWith(p, q); });
        return patterns.empty() || anyPattern([&](const std::string& q) { return beginsWith(p, q); }) ||
               endsWith(p, ".json") || endsWith(p, ".model") || endsWith(p, ".bin");
    };
}

}  // namespace ModelHub

namespace hubdetail {

std::string localPathFor(const std::string& listedPath, const std::optional<std::string>& subPath) {
    if (subPath && beginsWith(listedPath, *subPath + "/")) return listedPath.substr(subPath->size() + 1);
    return listedPath;
}

fs::path checkedDestination(const fs::path& root, const std::string& relative) {
    auto joined = safeJoin(root, relative);
    if (!joined || !HFTreeLister::isSafeRelativePath(relative)) throw DownloadError::invalidResponse();
    return *joined;
}

std::vector<RemoteFile> filesForLegacyAdoption(const fs::path& folder, Repo repo, const std::string& revision,
                                               const std::optional<std::string>& subPath, bool includeRepoRootFiles,
                                               const HFTreeLister::Fetch& fetch,
                                               const std::vector<RemoteFile>& wantedListing) {
    auto legacy = ModelCache::legacyCacheContents(folder, revision);
    if (!legacy) return {};
    const auto& B = legacy->bundles;
    const auto& F = legacy->files;
    auto strip = [&](const std::string& p) { return localPathFor(p, subPath); };
    HFTreeLister::Include predicate = [&](const std::string& path, bool isDirectory) {
        const std::string r = strip(path);
        for (const auto& b : B)
            if (b.empty() || b == r || beginsWith(r, b + "/")) return true;
        if (isDirectory)
            for (const auto& b : B)
                if (beginsWith(b, r + "/")) return true;
        if (F.count(r)) return true;
        if (isDirectory)
            for (const auto& f : F)
                if (beginsWith(f, r + "/")) return true;
        return false;
    };
    std::vector<RemoteFile> out =
        HFTreeLister::listTree(repo.remotePath(), revision, subPath.value_or(""), predicate, fetch);
    if (includeRepoRootFiles && subPath) {
        std::set<std::string> covered;
        for (const auto& e : wantedListing) covered.insert(strip(e.path));
        for (const auto& e : out) covered.insert(strip(e.path));
        std::set<std::string> missingRoot;
        for (const auto& f : F)
            if (f.find('/') == std::string::npos && !covered.count(f)) missingRoot.insert(f);
        if (!missingRoot.empty()) {
            auto rootFiles = HFTreeLister::listTree(
                repo.remotePath(), revision, "",
                [&](const std::string& path, bool isDirectory) { return !isDirectory && missingRoot.count(path) > 0; },
                fetch);
            out.insert(out.end(), rootFiles.begin(), rootFiles.end());
        }
    }
    return out;
}

std::vector<RemoteFile> mergeListings(const std::vector<RemoteFile>& listing, const std::vector<RemoteFile>& extra) {
    std::vector<RemoteFile> merged;
    std::set<std::string> seen;
    for (const auto& e : listing)
        if (seen.insert(e.path).second) merged.push_back(e);
    for (const auto& e : extra)
        if (seen.insert(e.path).second) merged.push_back(e);
    return merged;
}

void placeFile(Repo repo, const RemoteFile& entry, const fs::path& destination, const std::string& revision,
               ByteProgress liveCallback, const DownloadConfig& config,
               const std::optional<http::SessionConfiguration>& configuration, const CancellationToken& cancel) {
    const std::string url = ModelRegistry::resolveModel(repo.remotePath(), http::percentEncodePath(entry.path), revision);
    const http::Request request = HFClient::authorizedRequest(url, config.timeout);
    std::optional<std::string> sha256;
    if (entry.contentID && entry.contentID->kind == RemoteFile::ContentID::Kind::lfsSHA256) {
        const std::string& id = entry.contentID->value;
        // Only a well-formed digest can be checked.
        if (id.size() == 64 && std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isxdigit(c); }))
            sha256 = id;
    }
    const auto settings = hubRetrySettings();
    const fs::path finished =
        FileDownloader::download(request, entry.path, entry.size, fs::path(destination.string() + ".partial"),
                                 std::move(liveCallback), settings.maxAttempts, settings.minBackoff, config,
                                 configuration, cancel, sha256);
    std::error_code ec;
    if (existsNoFollow(destination)) fs::remove_all(destination, ec);
    fs::rename(finished, destination);
}

void createEmptyFile(const fs::path& destination) {
    std::ofstream out(destination, std::ios::binary | std::ios::trunc);
}

}  // namespace hubdetail

namespace ModelHub {

void download(Repo repo, const fs::path& to, const std::optional<std::string>& variant,
              const NameSet& additionalModelNames, const DownloadConfig& config, const ProgressHandler& progressHandler,
              const std::optional<SessionConfiguration>& configuration, const CancellationToken& cancel) {
    using namespace hubdetail;
    if (HFClient::offlineMode()) throw DownloadError::networkDisabled("download(" + repo.folderName() + ")");
    logger().info("Downloading " + repo.folderName() + " from HuggingFace...");

    std::optional<http::Session> own;
    if (configuration) own.emplace(*configuration);
    const http::Session& listingSession = own ? *own : HFClient::session();
    const fs::path folder = to / repo.folderName();
    RepositoryLock lock(folder, cancel);
    const std::string revision = ModelRegistry::mapRevision(repo.remotePath(), repo.revision());
    NameSet required = ModelNames::getRequiredModelNames(repo, variant);
    required.insert(additionalModelNames.begin(), additionalModelNames.end());
    const std::optional<std::string> subPath = repo.subPath();
    std::vector<std::string> patterns;
    for (const auto& name : required) patterns.push_back(subPath ? *subPath + "/" + name + "/" : name + "/");
    const bool sweeps = repo != Repo::kokoro;

    if (progressHandler) progressHandler(DownloadProgress{0, DownloadPhase::listing()});
    const auto fetch = HFTreeLister::fetch(listingSession, cancel);
    std::vector<RemoteFile> listing = HFTreeLister::listTree(repo.remotePath(), revision, subPath.value_or(""),
                                                             repoIncludeRule(subPath, patterns, sweeps), fetch);

    if (subPath) {
        std::set<std::string> names;
        for (const auto& e : listing) names.insert(lastComponent(e.path));
        std::set<std::string> missing;
        for (const auto& name : required) {
            if (endsWith(name, ".mlmodelc") || endsWith(name, ".mlpackage")) continue;
            if (!names.count(lastComponent(name))) missing.insert(lastComponent(name));
        }
        if (!missing.empty()) {
            auto found = HFTreeLister::listTree(
                repo.remotePath(), revision, "",
                [&](const std::string& path, bool isDirectory) {
                    return !isDirectory && missing.count(lastComponent(path)) > 0;
                },
                fetch);
            listing.insert(listing.end(), found.begin(), found.end());
        }
    }

    std::set<std::string> wanted;
    for (const auto& e : listing) wanted.insert(e.path);
    const auto legacy = filesForLegacyAdoption(folder, repo, revision, subPath, true, fetch, listing);
    const std::vector<RemoteFile> adoption = legacy.empty() ? listing : mergeListings(listing, legacy);
    ModelCache::adoptLegacyCache(folder, revision, adoption, subPath);
    ModelCache::prepareForDownload(folder, revision);

    std::vector<RemoteFile> downloads;
    for (const auto& e : adoption)
        if (wanted.count(e.path)) downloads.push_back(e);
    logger().info("Found " + std::to_string(downloads.size()) + " files to download");

    std::int64_t totalBytes = 0;
    for (const auto& e : downloads) totalBytes += std::max<std::int64_t>(e.size, 0);
    std::int64_t baseBytes = 0;
    const int n = static_cast<int>(downloads.size());
    const ProgressReporter reporter{progressHandler, 0.5};
    for (int i = 0; i < n; ++i) {
        const RemoteFile& entry = downloads[static_cast<size_t>(i)];
        const fs::path destination = checkedDestination(folder, localPathFor(entry.path, subPath));
        ByteProgress live = reporter.liveBytesCallback(baseBytes, totalBytes, i, n);
        const std::int64_t size = std::max<std::int64_t>(entry.size, 0);
        if (existsNoFollow(destination)) {
            baseBytes += size;
            continue;
        }
        ModelCache::createDirectoryRobustly(destination.parent_path());
        if (entry.size == 0) {
            createEmptyFile(destination);
            continue;
        }
        placeFile(repo, entry, destination, revision, std::move(live), config, configuration, cancel);
        baseBytes += size;
        if ((i + 1) % 10 == 0 || i == n - 1)
            logger().info("Downloaded " + std::to_string(i + 1) + "/" + std::to_string(n) + " files");
        if (progressHandler) {
            double fraction = totalBytes >= 1 ? static_cast<double>(baseBytes) / static_cast<double>(totalBytes)
                                              : static_cast<double>(i + 1) / n;
            fraction = std::min(1.0, fraction);
            progressHandler(DownloadProgress{0.5 * fraction, DownloadPhase::downloading(i + 1, n)});
        }
    }

    const auto missing = ModelCache::missingModels(folder, required);
    if (!missing.empty()) throw DownloadError::modelNotFound(missing.front());
    logger().info("Downloaded all required models for " + repo.folderName());
}

}  // namespace ModelHub

}  // namespace zov::speech
