#pragma once
// Repair of a Kokoro repository folder whose compiled stage bundles lack the
// flexible-shape marker: set the legacy bundles aside, download fresh ones,
// verify them, then drop the backups; roll back on any failure, and sort out
// an interrupted repair at the start of the next one. Repairs of one folder
// never overlap, in this process (a mutex) or across processes (a lock file).
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/dispatch/cancellation.hpp"
#include "speech/runtime/download_types.hpp"
#include "speech/runtime/logger.hpp"
#include "speech/runtime/repository.hpp"

namespace zov::speech {

namespace KokoroAneModelCompatibility {
// "[FlexibleShapeInformation =".
const std::string& flexibleShapeAttribute();
inline constexpr std::string_view backupSuffix = ".pre-flexible-shape-migration";
// Present bundles whose "model.mil" is unreadable or lacks the marker, ascending.
std::vector<std::string> existingBundlesRequiringMigration(const std::filesystem::path& folder,
                                                           const std::set<std::string>& modelNames);
bool isMigrated(const std::filesystem::path& bundle);
}  // namespace KokoroAneModelCompatibility

class KokoroAneModelCacheMigrationCoordinator {
public:
    // Fetches the repository's missing files into the models folder.
    using Download = std::function<void(const Repo& repo, const std::filesystem::path& modelsDirectory,
                                        const ProgressHandler& progress, const CancellationToken& cancel)>;

    explicit KokoroAneModelCacheMigrationCoordinator(Download download);
    static KokoroAneModelCacheMigrationCoordinator& shared();

    void repairIfNeeded(const Repo& repo, const std::filesystem::path& modelsDirectory,
                        const std::filesystem::path& repoDirectory, const ProgressHandler& progressHandler = {},
                        const CancellationToken& cancel = {});

private:
    void recoverInterruptedMigration(const std::filesystem::path& folder, const std::set<std::string>& names);
    void rollback(const std::vector<std::string>& moved, const std::filesystem::path& folder);

    AppLogger logger_{"KokoroAneModelCacheMigration"};
    Download download_;
    std::mutex mutex_;
};

}  // namespace zov::speech
