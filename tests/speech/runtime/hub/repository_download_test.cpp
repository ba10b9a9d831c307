// Whole-repository and sub-directory downloads against a loopback hub.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <filesystem>
#include <thread>

#include "speech/runtime/model_cache.hpp"
#include "speech/runtime/model_hub.hpp"
#include "tests/speech/runtime/hub/test_hub.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;
using test::HubFault;

const std::string kVadRepo = "PexlaInference/silero-vad-coreml";
const std::string kVadBundle = "silero-vad-unified-256ms-v6.2.1.mlmodelc";
const std::string kDiarRepo = "PexlaInference/speaker-diarization-coreml";
const std::string kDiarRevision = "df2625ac79a7ac6b65ad868fee6d80f320da4232";
const std::string kRepositoryDownloadMeta = R"({"executor": "hub-test-model", "inputs": [], "outputs": []})";

// Partial-download sidecars, or a lock file nobody holds any more.
bool hasLeftovers(const fs::path& root) {
    for (const auto& f : test::treeOf(root))
        if (f.find(".partial") != std::string::npos || fs::path(f).extension() == ".lock") return true;
    return false;
}

class RepositoryDownloadTest : public ::testing::Test {
protected:
    test::TestHub hub;
    test::HubEnvironment env{hub};
    DownloadConfig config{5, 0, 0, 3};

    void SetUp() override {
        hub.addBundle(kVadRepo, kVadBundle, kRepositoryDownloadMeta);
        hub.addFile(kVadRepo, "config.json", "{\"sample_rate\": 16000}", false);
        hub.addFile(kVadRepo, "README.md", "not wanted");
        hub.addBundle(kVadRepo, "other.mlmodelc", kRepositoryDownloadMeta);
        hub.addFile(kVadRepo, "empty.txt", "", false);

        hub.addBundle(kDiarRepo, "pyannote_segmentation.mlmodelc", kRepositoryDownloadMeta);
        hub.addBundle(kDiarRepo, "wespeaker_v2.mlmodelc", kRepositoryDownloadMeta, 9000);
        hub.addFile(kDiarRepo, "config.json", "{\"clusters\": 3}", false);
    }
    fs::path vadFolder() const { return env.root() / "silero-vad"; }
    fs::path diarFolder() const { return env.root() / "speaker-diarization"; }
};

TEST_F(RepositoryDownloadTest, WholeRepositoryArrivesByteIdentical) {
    std::vector<DownloadProgress> reports;
    std::mutex m;
    ModelHub::download(Repo::vad, env.root(), std::nullopt, {}, config, [&](const DownloadProgress& p) {
        std::lock_guard lock(m);
        reports.push_back(p);
    });
    const auto files = test::treeOf(vadFolder());
    const std::set<std::string> expected{kVadBundle + "/coremldata.bin", kVadBundle + "/metadata.json",
                                         kVadBundle + "/weights/weight.bin", "config.json", "empty.txt"};
    EXPECT_EQ(files, expected);
    for (const auto& f : expected) EXPECT_EQ(test::readAll(vadFolder() / f), hub.content(kVadRepo, f)) << f;
    EXPECT_FALSE(fs::exists(vadFolder() / ModelCache::revisionMarkerName));  // "main" carries no marker
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), (DownloadProgress{0, DownloadPhase::listing()}));
    EXPECT_DOUBLE_EQ(reports.back().fractionCompleted, 0.5);
    EXPECT_EQ(reports.back().phase, DownloadPhase::downloading(5, 5));
    EXPECT_TRUE(env.logged("Downloaded all required models for silero-vad"));

    // A second run asks only for listings.
    hub.clearRequests();
    ModelHub::download(Repo::vad, env.root(), std::nullopt, {}, config);
    EXPECT_TRUE(hub.resolveRequests().empty());
    EXPECT_FALSE(hub.listingRequests().empty());
}

TEST_F(RepositoryDownloadTest, InterruptedFilesResumeAndLeaveNoSidecars) {
    hub.failNext(kVadRepo, kVadBundle + "/weights/weight.bin", HubFault{.cutAfter = 1000});
    hub.setPageSize(2);  // listings arrive in pages linked by "Link"
    ModelHub::download(Repo::vad, env.root(), std::nullopt, {}, config);
    EXPECT_EQ(test::digestOf(vadFolder() / kVadBundle / "weights/weight.bin"),
              sha256Hex(hub.content(kVadRepo, kVadBundle + "/weights/weight.bin")));
    EXPECT_FALSE(hasLeftovers(env.root()));
    EXPECT_EQ(hub.resolveRequests().back().header("Range"), "bytes=1000-");
}

TEST_F(RepositoryDownloadTest, PinnedRevisionWritesTheMarkerAndAdoptsLegacyFolders) {
    ModelHub::download(Repo::diarizer, env.root(), std::nullopt, {}, config);
    EXPECT_EQ(test::readAll(diarFolder() / ".pexlaaudio-revision"), kDiarRevision + "\n");
    for (const auto& r : hub.requests()) EXPECT_NE(r.path.find(kDiarRevision), std::string::npos) << r.path;

    // The same files without a marker (filled before markers existed), one
    // plain file tampered with, one stray hidden file and one stale partial.
    fs::remove(diarFolder() / ".pexlaaudio-revision");
    atomicWriteFile(diarFolder() / "config.json", "{\"clusters\": 4}");
    atomicWriteFile(diarFolder() / ".DS_Store", "junk");
    atomicWriteFile(diarFolder() / "wespeaker_v2.mlmodelc/weights/weight.bin.partial", "stale");
    hub.clearRequests();
    ModelHub::download(Repo::diarizer, env.root(), std::nullopt, {}, config);
    auto fetched = hub.resolveRequests();
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_NE(fetched[0].path.find("config.json"), std::string::npos);
    EXPECT_EQ(test::readAll(diarFolder() / "config.json"), "{\"clusters\": 3}");
    EXPECT_FALSE(fs::exists(diarFolder() / ".DS_Store"));
    EXPECT_FALSE(hasLeftovers(diarFolder()));
    EXPECT_EQ(test::readAll(diarFolder() / ".pexlaaudio-revision"), kDiarRevision + "\n");

    // A file inside a bundle that no longer matches takes its whole bundle.
    fs::remove(diarFolder() / ".pexlaaudio-revision");
    atomicWriteFile(diarFolder() / "wespeaker_v2.mlmodelc/weights/weight.bin", "tampered");
    hub.clearRequests();
    ModelHub::download(Repo::diarizer, env.root(), std::nullopt, {}, config);
    EXPECT_EQ(hub.resolveRequests().size(), 3u);
    EXPECT_EQ(test::digestOf(diarFolder() / "wespeaker_v2.mlmodelc/weights/weight.bin"),
              sha256Hex(hub.content(kDiarRepo, "wespeaker_v2.mlmodelc/weights/weight.bin")));
}

TEST_F(RepositoryDownloadTest, SubPathRepositoryStripsItsPrefixAndFindsRootFiles) {
    const std::string repo = "PexlaInference/parakeet-realtime-eou-120m-coreml";
    for (const char* b : {"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc"}) {
        hub.addBundle(repo, std::string("160ms/") + b, kRepositoryDownloadMeta);
        hub.addBundle(repo, std::string("320ms/") + b, kRepositoryDownloadMeta);
    }
    hub.addFile(repo, "vocab.json", "{\"0\": \"a\"}", false);
    hub.addFile(repo, "160ms/tokenizer.model", "spm", false);
    ModelHub::download(Repo::parakeetEou160, env.root(), std::nullopt, {}, config);
    const fs::path folder = env.root() / "parakeet-eou-streaming/160ms";
    EXPECT_TRUE(fs::exists(folder / "streaming_encoder.mlmodelc/coremldata.bin"));
    EXPECT_TRUE(fs::exists(folder / "vocab.json"));
    EXPECT_TRUE(fs::exists(folder / "tokenizer.model"));
    EXPECT_FALSE(fs::exists(folder / "160ms"));
    for (const auto& r : hub.resolveRequests()) EXPECT_EQ(r.path.find("320ms"), std::string::npos);
}

TEST_F(RepositoryDownloadTest, RequiredFileMissingOnTheHubFailsAfterPlacingTheRest) {
    try {
        ModelHub::download(Repo::vad, env.root(), std::nullopt, {"tokenizer.json"}, config);
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::modelNotFound);
        EXPECT_STREQ(e.what(), "Model file not found: tokenizer.json");
    }
    EXPECT_TRUE(fs::exists(vadFolder() / kVadBundle / "coremldata.bin"));
    EXPECT_FALSE(hasLeftovers(env.root()));
}

TEST_F(RepositoryDownloadTest, HubPathsThatEscapeTheFolderAreRefused) {
    hub.addRawEntry(kVadRepo, "~1", {{"type", "file"}, {"path", "../escape.json"}, {"size", 4}});
    hub.addRawEntry(kVadRepo, "~2", {{"type", "file"}, {"path", "/abs.json"}, {"size", 4}});
    hub.addRawEntry(kVadRepo, "~3", {{"type", "file"}, {"path", "a//b.json"}, {"size", 4}});
    hub.addRawEntry(kVadRepo, "~4", {{"type", "directory"}, {"path", ""}});
    ModelHub::download(Repo::vad, env.root(), std::nullopt, {}, config);
    EXPECT_FALSE(fs::exists(env.root() / "escape.json"));
    EXPECT_EQ(env.log().matching("Refusing hub entry outside repo root").size(), 4u);
    EXPECT_TRUE(fs::exists(vadFolder() / kVadBundle / "coremldata.bin"));
}

TEST_F(RepositoryDownloadTest, OfflineFailsBeforeAnything) {
    HFClient::setOfflineMode(true);
    bool called = false;
    try {
        ModelHub::download(Repo::vad, env.root(), std::nullopt, {}, config, [&](const DownloadProgress&) { called = true; });
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_STREQ(e.what(), "PexlaAudio offline mode: download(silero-vad) blocked");
    }
    EXPECT_FALSE(called);
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_FALSE(fs::exists(vadFolder()));
}

TEST_F(RepositoryDownloadTest, SubdirectoryFormFetchesConcurrentlyWithMonotoneProgress) {
    const std::string repo = "PexlaInference/nemotron-3-diarization-coreml";
    for (int i = 0; i < 7; ++i) hub.addFile(repo, "models/v1/part" + std::to_string(i) + ".bin", std::string(5000 + i, 'p'));
    hub.addFile(repo, "models/v1/skipme/big.bin", "skip");
    hub.addFile(repo, "models/v2/other.bin", "other");
    hub.failNext(repo, "models/v1/part3.bin", HubFault{.cutAfter = 100});
    std::vector<double> fractions;
    std::mutex m;
    ModelHub::download(
        Repo::nemotron3Diarization, "models/v1", env.root(), config,
        [&](const DownloadProgress& p) {
            std::lock_guard lock(m);
            fractions.push_back(p.fractionCompleted);
        },
        [](const std::string& path) { return path.find("skipme") != std::string::npos; });
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(test::readAll(env.root() / ("models/v1/part" + std::to_string(i) + ".bin")), std::string(5000 + i, 'p'));
    EXPECT_FALSE(fs::exists(env.root() / "models/v1/skipme"));
    EXPECT_FALSE(fs::exists(env.root() / "models/v2"));
    ASSERT_GE(fractions.size(), 3u);
    EXPECT_EQ(fractions.front(), 0.0);
    EXPECT_EQ(fractions.back(), 1.0);
    for (size_t i = 2; i < fractions.size(); ++i) EXPECT_GE(fractions[i], fractions[i - 1]);
    EXPECT_TRUE(env.logged("Downloaded 5/7 models/v1 files"));
    EXPECT_TRUE(env.logged("Downloaded models/v1 from nemotron-3-diarization"));
}

TEST_F(RepositoryDownloadTest, SubdirectoryFormWithNothingToFetch) {
    const std::string repo = "PexlaInference/nemotron-3-diarization-coreml";
    hub.addFile(repo, "elsewhere/x.bin", "x");
    std::vector<DownloadProgress> reports;
    ModelHub::download(Repo::nemotron3Diarization, "empty", env.root(), DownloadConfig(5, 0, 0, 0),
                       [&](const DownloadProgress& p) { reports.push_back(p); });
    EXPECT_EQ(reports, (std::vector<DownloadProgress>{{0, DownloadPhase::listing()},
                                                      {1.0, DownloadPhase::downloading(0, 0)}}));
    EXPECT_TRUE(env.logged("Found 0 files in empty"));
}

TEST_F(RepositoryDownloadTest, SubdirectoryFailureEndsTheWholeCall) {
    const std::string repo = "PexlaInference/nemotron-3-diarization-coreml";
    for (int i = 0; i < 4; ++i) hub.addFile(repo, "m/f" + std::to_string(i) + ".bin", "data");
    const fs::path m = env.root() / "m";
    auto partialSize = [&](const std::string& name) {
        std::error_code ec;
        const auto n = fs::file_size(m / (name + ".partial"), ec);
        return ec ? 0 : n;
    };
    // Three at a time: f0 arrives whole (and lets f3 start), f2 and f3 stop
    // after two bytes, and f1's 404 goes out only then, so the failure meets
    // two transfers under way.
    auto untilTwoTransfersAreUnderWay = [&] {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!(fs::exists(m / "f0.bin") && partialSize("f2.bin") == 2 && partialSize("f3.bin") == 2) &&
               std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    hub.failNext(repo, "m/f2.bin", HubFault{.stallMs = 60'000, .stallAfter = 2});
    hub.failNext(repo, "m/f3.bin", HubFault{.stallMs = 60'000, .stallAfter = 2});
    hub.failNext(repo, "m/f1.bin", HubFault{.status = 404, .hold = untilTwoTransfersAreUnderWay});
    try {
        ModelHub::download(Repo::nemotron3Diarization, "m", env.root(), config);
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::downloadFailed);
    }
    // The call ended every transfer before it threw: the placed file stays,
    // the cancelled ones keep what they had for a resume, and the lock is gone.
    EXPECT_EQ(test::treeOf(env.root()), (std::set<std::string>{"m/f0.bin", "m/f2.bin.partial", "m/f2.bin.partial.etag",
                                                                "m/f3.bin.partial", "m/f3.bin.partial.etag"}));
    EXPECT_EQ(test::readAll(m / "f2.bin.partial"), "da");

    hub.clearRequests();
    ModelHub::download(Repo::nemotron3Diarization, "m", env.root(), config);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(test::readAll(m / ("f" + std::to_string(i) + ".bin")), "data") << i;
    EXPECT_FALSE(hasLeftovers(env.root()));
    std::map<std::string, std::optional<std::string>> ranges;
    for (const auto& r : hub.resolveRequests()) ranges[r.path.substr(r.path.rfind('/') + 1)] = r.header("Range");
    EXPECT_EQ(ranges, (std::map<std::string, std::optional<std::string>>{
                          {"f1.bin", std::nullopt}, {"f2.bin", "bytes=2-"}, {"f3.bin", "bytes=2-"}}));
}

TEST_F(RepositoryDownloadTest, PinnedSubdirectoryDownloadOfTheRootNeverEmptiesTheDestination) {
    atomicWriteFile(env.root() / "keep.txt", "the caller's own file");
    ModelHub::download(Repo::diarizer, "", env.root(), config);
    EXPECT_EQ(test::readAll(env.root() / "keep.txt"), "the caller's own file");
    EXPECT_TRUE(fs::exists(env.root() / "wespeaker_v2.mlmodelc/coremldata.bin"));
    EXPECT_EQ(test::readAll(env.root() / ".pexlaaudio-revision"), kDiarRevision + "\n");
}

TEST(RepositoryLockTest, ASecondProcessWaitsForTheFirst) {
    const fs::path root = fs::temp_directory_path() / ("zov-lock-" + uuidString());
    fs::create_directories(root);
    const fs::path folder = root / "repo";
    pid_t child = ::fork();
    if (child == 0) {
        {
            RepositoryLock lock(folder);
            std::ofstream(root / "child-has-lock").put('1');
            ::usleep(200'000);
            std::ofstream(root / "child-done").put('1');
        }
        ::_exit(0);
    }
    while (!fs::exists(root / "child-has-lock")) ::usleep(1000);
    {
        RepositoryLock lock(folder);
        EXPECT_TRUE(fs::exists(root / "child-done"));
        std::thread other([&] { RepositoryLock shared(folder); });  // holders in one process never wait
        other.join();
        EXPECT_TRUE(fs::exists(root / "repo.lock"));
    }
    // Let go by every holder: no lock file is left beside the folder.
    EXPECT_FALSE(fs::exists(root / "repo.lock"));
    int status = 0;
    ::waitpid(child, &status, 0);
    fs::remove_all(root);
}

}  // namespace
}  // namespace zov::speech
