#include "speech/tts/kokoro/cache_migration.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/base/util.hpp"
#include "speech/runtime/model_cache.hpp"
#include "speech/runtime/model_catalogue.hpp"
#include "speech/runtime/model_hub.hpp"
#include "speech/tts/kokoro/shared/kokoro_types.hpp"

namespace zov::speech {

namespace fs = std::filesystem;

namespace {

bool somethingAt(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

fs::path backupOf(const fs::path& folder, const std::string& name) {
    return folder / (name + std::string(KokoroAneModelCompatibility::backupSuffix));
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

// An exclusive advisory lock on a file beside the repository folder, held
// while a repair runs, so two processes never repair one folder at once. The
// file goes again as the last holder lets go, failed repair or not.
class FolderLock {
public:
    explicit FolderLock(const fs::path& repoDirectory)
        : file_(repoDirectory.parent_path() / ("." + repoDirectory.filename().string() + ".repair-lock")) {
        std::error_code ec;
        fs::create_directories(repoDirectory.parent_path(), ec);
        while ((fd_ = ::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) >= 0) {
            int rc;
            while ((rc = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
            }
            if (rc != 0) return;  // no locking here: the repair goes on unlocked
            if (lockFileStillNamed(fd_, file_)) {
                locked_ = true;
                return;
            }
            ::close(fd_);
        }
    }
    ~FolderLock() {
        if (fd_ < 0) return;
        // Removed while still held, so a waiter never takes a file nobody
        // will remove.
        if (locked_) ::unlink(file_.c_str());
        ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    fs::path file_;
    int fd_ = -1;
    bool locked_ = false;
};

const std::set<std::string>& requiredNames() {
    static const std::set<std::string> names(ModelNames::KokoroAne::requiredCoreMLModels().begin(),
                                             ModelNames::KokoroAne::requiredCoreMLModels().end());
    return names;
}

}  // namespace

const std::string& KokoroAneModelCompatibility::flexibleShapeAttribute() {
    static const std::string marker = "[FlexibleShapeInformation =";
    return marker;
}

bool KokoroAneModelCompatibility::isMigrated(const fs::path& bundle) {
    try {
        return readFile(bundle / "model.mil").find(flexibleShapeAttribute()) != std::string::npos;
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<std::string> KokoroAneModelCompatibility::existingBundlesRequiringMigration(
    const fs::path& folder, const std::set<std::string>& modelNames) {
    std::vector<std::string> out;
    for (const auto& name : modelNames)
        if (somethingAt(folder / name) && !isMigrated(folder / name)) out.push_back(name);
    std::sort(out.begin(), out.end());
    return out;
}

KokoroAneModelCacheMigrationCoordinator::KokoroAneModelCacheMigrationCoordinator(Download download)
    : download_(std::move(download)) {}

KokoroAneModelCacheMigrationCoordinator& KokoroAneModelCacheMigrationCoordinator::shared() {
    static KokoroAneModelCacheMigrationCoordinator instance(
        [](const Repo& repo, const fs::path& models, const ProgressHandler& progress, const CancellationToken& cancel) {
            ModelHub::download(repo, models, std::nullopt, {}, DownloadConfig::defaultConfig(), progress, std::nullopt,
                               cancel);
        });
    return instance;
}

void KokoroAneModelCacheMigrationCoordinator::repairIfNeeded(const Repo& repo, const fs::path& modelsDirectory,
                                                             const fs::path& repoDirectory,
                                                             const ProgressHandler& progressHandler,
                                                             const CancellationToken& cancel) {
    std::lock_guard lock(mutex_);
    const FolderLock folderLock(repoDirectory);
    const auto& names = requiredNames();
    recoverInterruptedMigration(repoDirectory, names);
    const auto legacy = KokoroAneModelCompatibility::existingBundlesRequiringMigration(repoDirectory, names);
    if (legacy.empty()) return;
    logger_.warning("Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: " + joined(legacy));

    std::vector<std::string> moved;
    for (const auto& name : legacy) {
        try {
            fs::rename(repoDirectory / name, backupOf(repoDirectory, name));
        } catch (...) {
            rollback(moved, repoDirectory);
            throw;
        }
        moved.push_back(name);
    }
    try {
        download_(repo, modelsDirectory, progressHandler, cancel);
    } catch (...) {
        rollback(moved, repoDirectory);
        throw;
    }
    std::vector<std::string> failing;
    for (const auto& name : moved)
        if (!KokoroAneModelCompatibility::isMigrated(repoDirectory / name)) failing.push_back(name);
    if (!failing.empty()) {
        rollback(moved, repoDirectory);
        throw KokoroAneError::downloadFailed("Replacement bundles still lack FlexibleShapeInformation: " +
                                             joined(failing));
    }
    for (const auto& name : moved) {
        std::error_code ec;
        fs::remove_all(backupOf(repoDirectory, name), ec);
        if (ec)
            logger_.warning("Could not remove Kokoro ANE migration backup at " + backupOf(repoDirectory, name).string() +
                            ": " + ec.message());
    }
    logger_.info("Kokoro ANE flexible-shape cache migration completed");
}

void KokoroAneModelCacheMigrationCoordinator::recoverInterruptedMigration(const fs::path& folder,
                                                                          const std::set<std::string>& names) {
    for (const auto& name : names) {
        const fs::path backup = backupOf(folder, name);
        if (!somethingAt(backup)) continue;
        if (KokoroAneModelCompatibility::isMigrated(folder / name)) {
            std::error_code ec;
            fs::remove_all(backup, ec);
            if (ec)
                logger_.warning("Could not remove stale Kokoro ANE migration backup at " + backup.string() + ": " +
                                ec.message());
            continue;
        }
        if (somethingAt(folder / name)) fs::remove_all(folder / name);
        fs::rename(backup, folder / name);
        logger_.info("Recovered interrupted Kokoro ANE cache migration for " + name);
    }
}

void KokoroAneModelCacheMigrationCoordinator::rollback(const std::vector<std::string>& moved, const fs::path& folder) {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        const fs::path bundle = folder / *it, backup = backupOf(folder, *it);
        std::error_code ec;
        if (somethingAt(bundle)) {
            fs::remove_all(bundle, ec);
            if (ec) {
                logger_.error("Failed to roll back Kokoro ANE cache migration for " + *it + ": " + ec.message());
                continue;
            }
        }
        if (somethingAt(backup)) {
            fs::rename(backup, bundle, ec);
            if (ec) logger_.error("Failed to roll back Kokoro ANE cache migration for " + *it + ": " + ec.message());
        }
    }
}

}  // namespace zov::speech
