#pragma once
// The local model cache: one folder per hub repository. Checks for missing and
// incomplete files, the revision marker, adoption of folders filled before
// markers existed, purges, and a per-folder lock so two processes never purge
// each other's files.
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/dispatch/cancellation.hpp"
#include "speech/runtime/hub_client.hpp"
#include "speech/runtime/model_catalogue.hpp"

namespace zov::speech {

namespace ModelCache {

namespace fs = std::filesystem;

inline const std::string revisionMarkerName = ".pexlaaudio-revision";

// Names from `models` with nothing under that name in the folder, sorted.
std::vector<std::string> missingModels(const fs::path& folder, const NameSet& models);
// Names whose file is missing or whose bundle is incomplete, sorted.
std::vector<std::string> incompleteFiles(const fs::path& folder, const NameSet& requiredFiles);
// Throws a PlatformError of the NSCocoaErrorDomain domain (4 missing, 259 not a directory or no
// coremldata.bin).
void validateCompiledModelLayout(const fs::path& bundle, const std::string& name);
// "<local path> (<local>/<remote> bytes)" for every listed file smaller on disk.
std::vector<std::string> undersizedFiles(const std::vector<RemoteFile>& remote, const fs::path& folder,
                                         const std::optional<std::string>& subPath);
void prepareForDownload(const fs::path& folder, const std::string& revision);

struct LegacyContents {
    std::set<std::string> bundles;  // relative paths; "" when the folder itself is a bundle
    std::set<std::string> files;
};
std::optional<LegacyContents> legacyCacheContents(const fs::path& folder, const std::string& revision);
void adoptLegacyCache(const fs::path& folder, const std::string& revision, const std::vector<RemoteFile>& files,
                      const std::optional<std::string>& subPath);

void purgeCorruptedFiles(const std::vector<std::string>& names, const fs::path& folder);
void purgeCorruptedCache(const fs::path& folder);
void createDirectoryRobustly(const fs::path& path);
bool isMissingFile(std::exception_ptr error);

// Lower-case hex SHA-256 of a file, read in 1 MiB pieces.
std::string fileSHA256Hex(const fs::path& path);

// The revision text a folder's marker holds (trimmed), nullopt when there is
// no readable marker, and "" for bytes that are not UTF-8 (never equal to a
// revision).
std::optional<std::string> readRevisionMarker(const fs::path& folder, bool* notUTF8 = nullptr);

}  // namespace ModelCache

// Whether the lock file `fd` holds is still the one named `path`. Lock files
// are removed by their last holder while it still holds them, so a lock taken
// on a file no longer at its path locks nothing: the caller opens it anew.
bool lockFileStillNamed(int fd, const std::filesystem::path& path);

// Holds the lock of one repository folder ("<folder>.lock" beside it) for its
// lifetime, so another process never purges or rewrites files this one is
// loading or fetching. Within the process it is shared: nested and concurrent
// holders here never wait for each other.
class RepositoryLock {
public:
    explicit RepositoryLock(const std::filesystem::path& folder, const CancellationToken& cancel = CancellationToken());
    ~RepositoryLock();
    RepositoryLock(const RepositoryLock&) = delete;
    RepositoryLock& operator=(const RepositoryLock&) = delete;

private:
    std::string key_;
};

}  // namespace zov::speech
