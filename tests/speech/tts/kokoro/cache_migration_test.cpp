// The flexible-shape repair of a repository folder with a scripted download:
// nothing to do, a full replacement, rollbacks after a failed or bad download,
// and recovery from a process that died part-way.
#include "speech/tts/kokoro/cache_migration.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "platform/log/log.hpp"
#include "speech/tts/kokoro/shared/kokoro_types.hpp"
#include "tests/speech/tts/kokoro/fixtures.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;
namespace kt = zov::test::kokoro;
namespace ks = zov::testing::kokoro;

const std::string kAlbert = "KokoroAlbert.mlmodelc", kVocoder = "KokoroVocoder.mlmodelc";

// True when the kernel lists someone blocked on an exclusive lock of this file.
bool someoneWaitsOnLockFile(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return false;
    const std::string inode = ":" + std::to_string(st.st_ino) + " ";
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);)
        if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) return true;
    return false;
}

class KokoroMigrationTest : public ::testing::Test {
protected:
    fs::path repo() const { return dir_ / "kokoro-82m-coreml/ANE"; }
    // Writes `names` into the folder as the next download, migrated or not.
    using Plan = std::function<void(const fs::path& repo)>;
    void repair(Plan download) {
        downloads_ = 0;
        KokoroAneModelCacheMigrationCoordinator coordinator(
            [&](const Repo&, const fs::path&, const ProgressHandler&, const CancellationToken&) {
                ++downloads_;
                download(repo());
            });
        coordinator.repairIfNeeded(Repo::kokoroAne, dir_.path(), repo());
    }
    static void bundle(const fs::path& repo, const std::string& name, bool migrated) {
        ks::writeBundle(repo / name, ks::describe(name, {}, {}), migrated);
    }
    static std::string program(const fs::path& repo, const std::string& name) {
        return readFile(repo / name / "model.mil");
    }
    std::set<std::string> entries() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(repo())) out.insert(e.path().filename().string());
        return out;
    }

    test::TempDir dir_;
    int downloads_ = 0;
    std::shared_ptr<platform::log::RecordingSink> sink_ = std::make_shared<platform::log::RecordingSink>();
    platform::log::ScopedSink scoped_{sink_};
};

TEST_F(KokoroMigrationTest, ReplacesLegacyBundlesOnlyWhenNeeded) {
    kt::writeRepository(repo());
    fs::remove_all(repo() / "KokoroTail_v2.mlmodelc");  // absent is not legacy
    repair([](const fs::path&) {});
    EXPECT_EQ(downloads_, 0);
    EXPECT_TRUE(sink_->entries().empty());

    bundle(repo(), kVocoder, false);
    fs::remove(repo() / kAlbert / "model.mil");  // unreadable program counts as legacy
    repair([](const fs::path& r) {
        bundle(r, kAlbert, true);
        bundle(r, kVocoder, true);
    });
    EXPECT_EQ(downloads_, 1);
    EXPECT_EQ(sink_->matching("Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: "
                              "KokoroAlbert.mlmodelc, KokoroVocoder.mlmodelc")
                  .size(),
              1u);
    EXPECT_EQ(sink_->matching("Kokoro ANE flexible-shape cache migration completed").size(), 1u);
    EXPECT_EQ(program(repo(), kVocoder), ks::migrationMarker());
    EXPECT_FALSE(fs::exists(repo() / (kVocoder + ".pre-flexible-shape-migration")));
}

TEST_F(KokoroMigrationTest, FailedOrBadDownloadsPutTheOldBundlesBack) {
    kt::writeRepository(repo());
    bundle(repo(), kAlbert, false);
    bundle(repo(), kVocoder, false);
    const auto before = entries();

    EXPECT_THROW(repair([](const fs::path& r) {
                     bundle(r, kAlbert, true);  // partly written, then the transfer fails
                     throw std::runtime_error("network down");
                 }),
                 std::runtime_error);
    EXPECT_EQ(entries(), before);
    EXPECT_EQ(program(repo(), kAlbert), "program stand-in\n");
    EXPECT_FALSE(fs::exists(repo().parent_path() / ".ANE.repair-lock"));  // nobody holds it any more

    try {
        repair([](const fs::path& r) {
            bundle(r, kAlbert, true);
            bundle(r, kVocoder, false);
        });
        FAIL() << "no error";
    } catch (const KokoroAneError& e) {
        EXPECT_STREQ(e.what(),
                     "KokoroAne download failed: Replacement bundles still lack FlexibleShapeInformation: "
                     "KokoroVocoder.mlmodelc");
    }
    EXPECT_EQ(entries(), before);
    EXPECT_EQ(program(repo(), kAlbert), "program stand-in\n");
}

TEST_F(KokoroMigrationTest, ANextRepairSortsOutAnInterruptedOne) {
    kt::writeRepository(repo());
    // Killed after setting the Albert bundle aside (old one in the backup, nothing in place).
    bundle(repo(), kAlbert, false);
    fs::rename(repo() / kAlbert, repo() / (kAlbert + ".pre-flexible-shape-migration"));
    // Killed after a good download of the Vocoder but before its backup went.
    bundle(repo(), kVocoder + ".pre-flexible-shape-migration", false);

    repair([](const fs::path& r) { bundle(r, kAlbert, true); });
    EXPECT_EQ(sink_->matching("Recovered interrupted Kokoro ANE cache migration for KokoroAlbert.mlmodelc").size(), 1u);
    EXPECT_TRUE(sink_->matching("Recovered interrupted Kokoro ANE cache migration for KokoroVocoder").empty());
    EXPECT_EQ(downloads_, 1);  // the restored legacy Albert bundle is replaced again
    EXPECT_EQ(program(repo(), kAlbert), ks::migrationMarker());
    for (const auto& e : entries()) EXPECT_EQ(e.find(".pre-flexible-shape-migration"), std::string::npos) << e;
}

TEST_F(KokoroMigrationTest, ARepairWaitsWhileAnotherProcessRepairsTheFolder) {
    kt::writeRepository(repo(), {}, false);
    // The other process: a lock of its own on the folder's repair-lock file.
    const fs::path lockFile = repo().parent_path() / ".ANE.repair-lock";
    const int other = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    std::atomic<bool> returned{false};
    std::thread ours([&] {
        try {
            repair([](const fs::path&) {});
        } catch (const std::exception&) {
        }
        returned = true;
    });
    while (!returned && !someoneWaitsOnLockFile(lockFile)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(returned) << "the repair did not wait for the other process";
    // The other process finishes its repair, then lets go.
    kt::writeRepository(repo());
    ::flock(other, LOCK_UN);
    ::close(other);
    ours.join();
    EXPECT_EQ(downloads_, 0);  // nothing left to repair once it got the lock
    EXPECT_FALSE(fs::exists(lockFile));  // the last holder took it away
    EXPECT_TRUE(sink_->matching("Replacing legacy Kokoro ANE bundles").empty());
}

}  // namespace
}  // namespace zov::speech
