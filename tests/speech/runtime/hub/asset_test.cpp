// Single-file fetches of the hub and the asset downloader.
#include <gtest/gtest.h>

#include <filesystem>

#include "speech/runtime/asset_downloader.hpp"
#include "speech/runtime/model_hub.hpp"
#include "tests/speech/runtime/hub/test_hub.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;
using test::HubFault;

class AssetTest : public ::testing::Test {
protected:
    test::TestHub hub;
    test::HubEnvironment env{hub};
    const std::string repo = "PexlaInference/kokoro-82m-coreml";
    AppLogger logger{"KokoroAneResourceDownloader"};
    void SetUp() override { hub.addFile(repo, "voices/af_heart.bin", "voice pack", true); }
    std::string url(const std::string& path) { return ModelRegistry::resolveModel(repo, path, "main"); }
};

TEST_F(AssetTest, EnsureFetchesOnceAndReplacesWhenAsked) {
    const fs::path dest = env.root() / "new/dir/af_heart.bin";
    AssetDownloader::Descriptor data("af_heart voice", url("voices/af_heart.bin"), dest, true,
                                     AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter()));
    EXPECT_EQ(AssetDownloader::ensure(data, ModelHub::session(), logger), dest);
    EXPECT_EQ(test::readAll(dest), "voice pack");
    EXPECT_TRUE(env.logged("Downloading af_heart voice\u2026"));
    EXPECT_TRUE(env.logged("Cached af_heart voice at " + dest.string()));
    AssetDownloader::ensure(data, ModelHub::session(), logger);
    EXPECT_EQ(hub.resolveRequests().size(), 1u);  // present: nothing sent

    atomicWriteFile(dest, "old");
    AssetDownloader::Descriptor file("af_heart voice", url("voices/af_heart.bin"), dest, false,
                                     AssetDownloader::TransferMode::file(AssetDownloader::defaultFileMover()));
    AssetDownloader::ensure(file, ModelHub::session(), logger);
    EXPECT_EQ(test::readAll(dest), "voice pack");
}

TEST_F(AssetTest, NonSuccessAnswersLeaveTheDestinationAlone) {
    const fs::path dest = env.root() / "missing.bin";
    atomicWriteFile(dest, "previous");
    AssetDownloader::Descriptor d("missing asset", url("nope.bin"), dest, false,
                                  AssetDownloader::TransferMode::file(AssetDownloader::defaultFileMover()));
    try {
        AssetDownloader::ensure(d, ModelHub::session(), logger);
        FAIL();
    } catch (const AssetDownloader::Error& e) {
        EXPECT_EQ(e.statusCode(), 404);
        EXPECT_STREQ(e.what(), "Unexpected response (status 404) while downloading missing asset");
    }
    EXPECT_EQ(test::readAll(dest), "previous");
    EXPECT_THROW(AssetDownloader::fetchData(url("nope.bin"), "x", ModelHub::session(), logger), AssetDownloader::Error);
    EXPECT_EQ(AssetDownloader::fetchData(url("voices/af_heart.bin"), "x", ModelHub::session(), logger), "voice pack");
}

TEST_F(AssetTest, HubFetchesCarryTheTokenAndRespectOfflineMode) {
    ::setenv("HF_TOKEN", "secret", 1);
    hub.failNext(repo, "voices/af_heart.bin", HubFault{.status = 503, .retryAfter = "2"});
    EXPECT_EQ(ModelHub::fetchFile(url("voices/af_heart.bin"), "voice", 4, 1.0), "voice pack");
    EXPECT_EQ(env.waits(), std::vector<double>{2.0});
    EXPECT_EQ(hub.resolveRequests().back().header("Authorization"), "Bearer secret");
    auto [body, response] = ModelHub::fetchWithAuth(url("absent.bin"));
    EXPECT_EQ(response.statusCode, 404);
    ::unsetenv("HF_TOKEN");

    HFClient::setOfflineMode(true);
    hub.clearRequests();
    try {
        ModelHub::fetchWithAuth(url("x"));
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.operation(), "fetchWithAuth(" + url("x") + ")");
    }
    EXPECT_THROW(ModelHub::fetchFile(url("x"), "voice", 4, 1.0), DownloadError);
    const fs::path dest = env.root() / "offline.bin";
    AssetDownloader::Descriptor d("voice", url("voices/af_heart.bin"), dest, true,
                                  AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter()));
    AssetDownloader::ensure(d, ModelHub::session(), logger);  // the asset downloader ignores the switch
    EXPECT_EQ(hub.requests().size(), 1u);
}

}  // namespace
}  // namespace zov::speech
