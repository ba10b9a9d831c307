// The cache-recovering loaders against a loopback hub and an in-process executor.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "platform/coreml/executor.hpp"
#include "platform/coreml/model.hpp"
#include "speech/runtime/model_cache.hpp"
#include "speech/runtime/model_hub.hpp"
#include "tests/speech/runtime/hub/test_hub.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;
namespace coreml = platform::coreml;

const std::string kRepo = "PexlaInference/silero-vad-coreml";
const std::string kBundle = "silero-vad-unified-256ms-v6.2.1.mlmodelc";
const std::string kMeta = R"({"executor": "hub-test-model", "inputs": [], "outputs": []})";

class FamilyError : public zov::Error, public ModelCachePreservingError {
public:
    explicit FamilyError(bool preserve) : zov::Error("family failure"), preserve_(preserve) {}
    bool preservesModelCache() const override { return preserve_; }

private:
    bool preserve_;
};

class LoaderTest : public ::testing::Test {
protected:
    test::TestHub hub;
    test::HubEnvironment env{hub};
    DownloadConfig config{5, 0, 0, 2};

    void SetUp() override {
        coreml::registerExecutor("hub-test-model", "*", coreml::makeFunctionExecutor([](const auto&, const auto*) {
                                     return std::map<std::string, coreml::MLFeatureValue>{};
                                 }));
        hub.addBundle(kRepo, kBundle, kMeta);
    }
    void TearDown() override { coreml::unregisterExecutor("hub-test-model", "*"); }

    fs::path folder() const { return env.root() / "silero-vad"; }
    fs::path bundle() const { return folder() / kBundle; }

    template <class F>
    auto load(F&& step) {
        return ModelHub::loadWithRecovery(Repo::vad, env.root(), {kBundle}, std::nullopt, config, {}, step);
    }
    coreml::MLModel loadBundle() { return coreml::MLModel::load(bundle()); }
};

TEST_F(LoaderTest, CorruptBundleIsPurgedAndDownloadedOnce) {
    load([&] { return 0; });
    EXPECT_EQ(hub.resolveRequests().size(), 3u);
    atomicWriteFile(bundle() / "metadata.json", "{ truncated");
    hub.clearRequests();
    int calls = 0;
    auto model = load([&] {
        ++calls;
        return loadBundle();
    });
    EXPECT_TRUE(model);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(hub.resolveRequests().size(), 3u);
    EXPECT_EQ(test::readAll(bundle() / "metadata.json"), kMeta);
    EXPECT_TRUE(env.logged("First load failed: "));
    EXPECT_TRUE(env.logged("Deleting cache and re-downloading\u2026"));
    EXPECT_TRUE(env.logged("Successfully deleted corrupted cache at "));
}

TEST_F(LoaderTest, FailuresOutsideTheCacheNeverPurge) {
    load([] { return 0; });
    const auto before = test::treeOf(folder());
    hub.clearRequests();
    struct Case {
        std::function<void()> step;
        std::string line;
    } cases[] = {
        {[&] { atomicWriteFile(bundle() / "metadata.json", R"({"executor": "no-such-model", "inputs": [], "outputs": []})");
               try { loadBundle(); } catch (...) { atomicWriteFile(bundle() / "metadata.json", kMeta); throw; } },
         "Load failed for a reason outside the model cache; preserving it. no executor for no-such-model"},
        {[] { throw FamilyError(true); }, "Load failed for a reason outside the model cache; preserving it."},
        {[] { throw zov::Cancelled(); }, "Load cancelled; preserving model cache."},
        {[] { throw platform::http::URLError(platform::http::timedOut); },
         "Load failed with transient network error; preserving model cache for resume."},
    };
    for (auto& c : cases) {
        EXPECT_ANY_THROW(load(c.step));
        EXPECT_TRUE(env.logged(c.line)) << c.line;
        EXPECT_EQ(test::treeOf(folder()), before);
    }
    EXPECT_TRUE(hub.resolveRequests().empty());
    EXPECT_FALSE(env.logged("First load failed"));
}

TEST_F(LoaderTest, OfflineNeverDeletesOrDownloads) {
    HFClient::setOfflineMode(true);
    try {
        load([] { return 0; });
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::modelMissing);
        EXPECT_EQ(e.missing(), std::vector<std::string>{kBundle});
    }
    HFClient::setOfflineMode(false);
    load([] { return 0; });
    HFClient::setOfflineMode(true);
    hub.clearRequests();
    const auto before = test::treeOf(folder());
    EXPECT_THROW(load([]() -> int { throw FamilyError(false); }), FamilyError);
    EXPECT_TRUE(env.logged("Offline mode: load failed and re-download blocked. family failure"));
    EXPECT_EQ(test::treeOf(folder()), before);
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(LoaderTest, SecondFailureLogsTheSizeDiagnosis) {
    int calls = 0;
    EXPECT_THROW(load([&]() -> int {
                     ++calls;
                     throw FamilyError(false);
                 }),
                 FamilyError);
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(env.logged("Load still failing but all 3 required silero-vad files match their published HuggingFace "
                           "sizes \u2014 the download is intact"));
}

TEST_F(LoaderTest, LoadModelsReportsLoadingProgressAndPurgesOnlyNamedBundles) {
    std::vector<DownloadProgress> reports;
    auto models = ModelHub::loadModels(Repo::vad, {kBundle}, env.root(), coreml::MLComputeUnits::cpuOnly,
                                       std::nullopt, config, [&](const DownloadProgress& p) { reports.push_back(p); });
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models.at(kBundle).configuration().computeUnits, coreml::MLComputeUnits::cpuOnly);
    EXPECT_TRUE(models.at(kBundle).configuration().allowLowPrecisionAccumulationOnGPU);
    EXPECT_EQ(reports.back(), (DownloadProgress{1.0, DownloadPhase::compiling("")}));
    EXPECT_TRUE(env.logged("Compiled model " + kBundle + " in "));

    reports.clear();
    atomicWriteFile(folder() / "keep.bin", "other file");
    atomicWriteFile(bundle() / "metadata.json", "not json");
    hub.clearRequests();
    models = ModelHub::loadModels(Repo::vad, {kBundle}, env.root(), coreml::MLComputeUnits::all, std::nullopt, config,
                                  [&](const DownloadProgress& p) { reports.push_back(p); });
    EXPECT_EQ(models.size(), 1u);
    EXPECT_TRUE(fs::exists(folder() / "keep.bin"));
    EXPECT_EQ(hub.resolveRequests().size(), 3u);
    EXPECT_TRUE(env.logged("Deleting " + kBundle + " and re-downloading\u2026"));

    // All present: 0.5 (nothing to download), then one step per model, then 1.
    reports.clear();
    ModelHub::loadModels(Repo::vad, {kBundle}, env.root(), coreml::MLComputeUnits::all, std::nullopt, config,
                         [&](const DownloadProgress& p) { reports.push_back(p); });
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0], (DownloadProgress{0.5, DownloadPhase::downloading(0, 0)}));
    EXPECT_EQ(reports[1], (DownloadProgress{0.5, DownloadPhase::compiling(kBundle)}));
}

TEST_F(LoaderTest, LoadModelsNeverPurgesForAMissingExecutor) {
    coreml::unregisterExecutor("hub-test-model", "*");
    EXPECT_THROW(ModelHub::loadModels(Repo::vad, {kBundle}, env.root(), coreml::MLComputeUnits::all, std::nullopt,
                                      config),
                 coreml::MLNoExecutorError);
    EXPECT_EQ(hub.resolveRequests().size(), 3u);  // the first download only
    EXPECT_TRUE(fs::exists(bundle() / "weights/weight.bin"));
    EXPECT_FALSE(env.logged("Deleting "));
}

TEST_F(LoaderTest, ClearCacheForgetsTheRepository) {
    ModelHub::clearCache(Repo::vad, env.root());  // never downloaded: nothing happens
    load([] { return 0; });
    ModelHub::clearCache(Repo::vad, env.root());
    EXPECT_FALSE(fs::exists(folder()));
}

}  // namespace
}  // namespace zov::speech
