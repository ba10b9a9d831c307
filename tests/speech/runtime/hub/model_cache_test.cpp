// The on-disk model cache: checks, revision markers, adoption and purges.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/base/util.hpp"
#include "platform/http/platform_error.hpp"
#include "platform/log/log.hpp"
#include "speech/runtime/model_cache.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;

class ModelCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("zov-cache-" + uuidString());
        folder = root / "repo";
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(root); }
    void write(const std::string& rel, const std::string& content) { atomicWriteFile(folder / rel, content); }
    bool has(const std::string& rel) const { return fs::exists(fs::symlink_status(folder / rel)); }

    fs::path root, folder;
    std::shared_ptr<platform::log::RecordingSink> sink = std::make_shared<platform::log::RecordingSink>();
    platform::log::ScopedSink scoped{sink};
};

TEST_F(ModelCacheTest, IncompleteFilesAndBundleChecks) {
    write("Good.mlmodelc/coremldata.bin", "x");
    write("Partial.mlmodelc/coremldata.bin", "x");
    write("Partial.mlmodelc/weights/w.bin.partial", "x");
    write("Empty.mlmodelc/metadata.json", "{}");
    write("Flat.mlmodelc", "a file where a bundle belongs");
    fs::create_directories(folder / "vocab.json");  // a folder counts as present for a plain name
    const NameSet required{"Good.mlmodelc", "Partial.mlmodelc", "Empty.mlmodelc", "Flat.mlmodelc", "Missing.mlmodelc",
                           "vocab.json", "other.json"};
    EXPECT_EQ(ModelCache::incompleteFiles(folder, required),
              (std::vector<std::string>{"Empty.mlmodelc", "Flat.mlmodelc", "Missing.mlmodelc", "Partial.mlmodelc",
                                        "other.json"}));
    EXPECT_FALSE(sink->matching("Missing coremldata.bin in Empty.mlmodelc").empty());
    EXPECT_EQ(ModelCache::missingModels(folder, required),
              (std::vector<std::string>{"Missing.mlmodelc", "other.json"}));
    try {
        ModelCache::validateCompiledModelLayout(folder / "Flat.mlmodelc", "Flat.mlmodelc");
        FAIL();
    } catch (const platform::http::PlatformError& e) {
        EXPECT_EQ(e.code(), 259);
        EXPECT_STREQ(e.what(), "Model path is not a directory: Flat.mlmodelc");
    }
    try {
        ModelCache::validateCompiledModelLayout(folder / "Missing.mlmodelc", "Missing.mlmodelc");
        FAIL();
    } catch (...) {
        EXPECT_TRUE(ModelCache::isMissingFile(std::current_exception()));
    }
}

TEST_F(ModelCacheTest, PrepareForDownloadFollowsTheRevisionMarker) {
    const std::string commit = "a042ef89966d289df295709b58ffdabb50bd2510";
    write("old.bin", "x");
    ModelCache::prepareForDownload(folder, commit);  // pinned, no marker: wiped
    EXPECT_FALSE(has("old.bin"));
    EXPECT_EQ(readFile(folder / ".pexlaaudio-revision"), commit + "\n");

    write("kept.bin", "x");
    write(".pexlaaudio-revision", commit + "\n\n  ");
    ModelCache::prepareForDownload(folder, commit);  // same commit: untouched
    EXPECT_TRUE(has("kept.bin"));

    ModelCache::prepareForDownload(folder, "main");  // marker for a commit while on main: wiped, no marker
    EXPECT_FALSE(has("kept.bin"));
    EXPECT_FALSE(has(".pexlaaudio-revision"));
    write("kept.bin", "x");
    ModelCache::prepareForDownload(folder, "main");
    EXPECT_TRUE(has("kept.bin"));
}

TEST_F(ModelCacheTest, AdoptionKeepsOnlyMatchingContent) {
    const std::string commit = "df2625ac79a7ac6b65ad868fee6d80f320da4232";
    write("good.bin", "good bytes");
    write("good.bin.partial", "stale");
    write("B.mlmodelc/coremldata.bin", "x");
    write("B.mlmodelc/w.bin", "tampered");
    write("C.mlmodelc/coremldata.bin", "c");
    write("stray.txt", "not listed");
    write(".DS_Store", "hidden");
    write("lonely.bin.partial", "only a partial");
    write("blob.txt", "");
    write("caps.bin", "caps");
    write("short.bin", "short id");
    const std::vector<RemoteFile> listing{
        {"sub/good.bin", 10, RemoteFile::ContentID::lfsSHA256(sha256Hex("good bytes"))},
        {"sub/B.mlmodelc/coremldata.bin", 1, RemoteFile::ContentID::lfsSHA256(sha256Hex("x"))},
        {"sub/B.mlmodelc/w.bin", 8, RemoteFile::ContentID::lfsSHA256(sha256Hex("original"))},
        {"sub/C.mlmodelc/coremldata.bin", 1, RemoteFile::ContentID::gitBlobSHA1(sha1Hex("blob 1" + std::string(1, '\0') + "c"))},
        {"sub/blob.txt", 0, RemoteFile::ContentID::gitBlobSHA1("e69de29bb2d1d6434b8b29ae775ad8c2e48c5391")},
        {"sub/caps.bin", 4, RemoteFile::ContentID::lfsSHA256([] {
             std::string s = sha256Hex("caps");
             for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return s;
         }())},
        {"sub/short.bin", 8, RemoteFile::ContentID::lfsSHA256(sha256Hex("short id").substr(1))},
    };
    ASSERT_TRUE(ModelCache::legacyCacheContents(folder, commit));
    ModelCache::adoptLegacyCache(folder, commit, listing, "sub");
    EXPECT_TRUE(has("good.bin"));
    EXPECT_FALSE(has("good.bin.partial"));
    EXPECT_FALSE(has("B.mlmodelc"));  // one bad file takes its bundle
    EXPECT_TRUE(has("C.mlmodelc/coremldata.bin"));
    EXPECT_FALSE(has("stray.txt"));
    EXPECT_FALSE(has(".DS_Store"));
    EXPECT_TRUE(has("blob.txt"));  // the empty blob id
    EXPECT_TRUE(has("caps.bin"));
    EXPECT_FALSE(has("short.bin"));
    EXPECT_TRUE(has("lonely.bin.partial"));  // a partial alone is neither adopted nor removed
    EXPECT_EQ(readFile(folder / ".pexlaaudio-revision"), commit + "\n");
    EXPECT_FALSE(ModelCache::legacyCacheContents(folder, commit));  // marked now
    EXPECT_FALSE(ModelCache::legacyCacheContents(folder, "main"));
}

TEST_F(ModelCacheTest, UndersizedFilesAndPurges) {
    write("a.bin", std::string(1024, 'a'));
    const std::vector<RemoteFile> remote{{"sub/a.bin", 5242880, std::nullopt},
                                         {"sub/missing.bin", 10, std::nullopt},
                                         {"sub/zero.bin", 0, std::nullopt}};
    EXPECT_EQ(ModelCache::undersizedFiles(remote, folder, "sub"),
              (std::vector<std::string>{"a.bin (1024/5242880 bytes)", "missing.bin (0/10 bytes)"}));

    write("M.mlmodelc/coremldata.bin", "x");
    write("M.mlmodelc.partial", "x");
    ModelCache::purgeCorruptedFiles({"M.mlmodelc", "nothing-here"}, folder);
    EXPECT_FALSE(has("M.mlmodelc"));
    EXPECT_FALSE(has("M.mlmodelc.partial"));
    EXPECT_EQ(sink->matching("Deleted corrupted cache entry at ").size(), 2u);
    ModelCache::purgeCorruptedCache(folder);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(sink->matching("Successfully deleted corrupted cache at ").empty());
    sink->clear();
    ModelCache::purgeCorruptedCache(folder);  // already gone: silent
    EXPECT_TRUE(sink->entries().empty());
}

TEST_F(ModelCacheTest, CreateDirectoryRobustlyReplacesABlockingFile) {
    write("blocker", "a file where a folder belongs");
    ModelCache::createDirectoryRobustly(folder / "blocker/inner/leaf");
    EXPECT_TRUE(fs::is_directory(folder / "blocker/inner/leaf"));
    EXPECT_FALSE(sink->matching("Removing file blocking directory creation: " + (folder / "blocker").string()).empty());
}

}  // namespace
}  // namespace zov::speech
