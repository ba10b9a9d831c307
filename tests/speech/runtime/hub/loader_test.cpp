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

// A bundle as a hub publishes it: the compiled description, no executor key.
TEST_F(LoaderTest, CompiledFormBundleIsNeverPurgedForAMissingExecutor) {
    const std::string meta = R"J([{"specificationVersion": 9, "modelType": {"name": "MLModelType_mlProgram"},
      "computePrecision": "Mixed (Float16, Float32, Int32)", "availability": {"macOS": "15.0"},
      "userDefinedMetadata": {"com.example.version": "8.0"},
      "inputSchema": [
        {"hasShapeFlexibility": "0", "isOptional": "0", "dataType": "Float16", "shape": "[1, 10]", "name": "x", "type": "MultiArray"},
        {"hasShapeFlexibility": "0", "isOptional": "0", "dataType": "Float16", "shape": "[1, 10]", "name": "y", "type": "MultiArray"}],
      "outputSchema": [
        {"hasShapeFlexibility": "0", "isOptional": "0", "dataType": "Float16", "shape": "[1, 10]", "name": "sum", "type": "MultiArray"}],
      "stateSchema": []}])J";
    hub.addBundle(kRepo, kBundle, meta);
    const std::string stem = fs::path(kBundle).stem().string();
    const fs::path bundlePath = bundle();
    auto loadAdder = [&] { return load([&] { return loadBundle(); }); };
    try {
        loadAdder();
        FAIL() << "loaded without an executor";
    } catch (const coreml::MLNoExecutorError& e) {
        EXPECT_EQ(std::string(e.what()), "no executor for " + stem + " on this platform");
    }
    EXPECT_EQ(hub.resolveRequests().size(), 3u);  // the first download only
    EXPECT_FALSE(env.logged("Deleting "));
    EXPECT_EQ(test::readAll(bundlePath / "metadata.json"), meta);

    const auto description = coreml::MLModelAsset::fromURL(bundlePath).bundleDescription();
    ASSERT_EQ(description.functions.size(), 1u);
    const auto& fn = description.functions[0];
    ASSERT_EQ(fn.inputs.size(), 2u);
    for (const auto& [feature, expected] : {std::pair{fn.inputs[0], "x"}, {fn.inputs[1], "y"}, {fn.outputs.at(0), "sum"}}) {
        EXPECT_EQ(feature.name, expected);
        EXPECT_EQ(feature.multiArrayConstraint->dataType, coreml::MLMultiArrayDataType::float16);
        EXPECT_EQ(feature.multiArrayConstraint->shape, (coreml::Shape{1, 10}));
    }
    EXPECT_EQ(description.metadata.creatorDefined.at("com.example.version"), "8.0");

    coreml::registerExecutor(stem, "main", coreml::makeFunctionExecutor([](const auto& in, const auto*) {
                                 coreml::MLMultiArray x = *in.at("x").multiArrayValue();
                                 coreml::MLMultiArray y = *in.at("y").multiArrayValue();
                                 coreml::MLMultiArray sum(x.shape(), coreml::MLMultiArrayDataType::float16);
                                 for (std::int64_t i = 0; i < x.count(); ++i)
                                     sum[i] = static_cast<double>(x[i]) + static_cast<double>(y[i]);
                                 return std::map<std::string, coreml::MLFeatureValue>{{"sum", coreml::MLFeatureValue(sum)}};
                             }));
    hub.clearRequests();
    auto model = loadAdder();
    coreml::MLMultiArray x({1, 10}, coreml::MLMultiArrayDataType::float16);
    coreml::MLMultiArray y({1, 10}, coreml::MLMultiArrayDataType::float16);
    x[3] = 1.5;
    y[3] = 2.0;
    auto out = model.prediction(coreml::MLDictionaryFeatureProvider(std::map<std::string, coreml::MLMultiArray>{{"x", x}, {"y", y}}));
    EXPECT_EQ(static_cast<double>((*out.multiArray("sum"))[3]), 3.5);
    EXPECT_TRUE(hub.requests().empty());
    coreml::unregisterExecutor(stem, "main");
}

TEST_F(LoaderTest, ClearCacheForgetsTheRepository) {
    ModelHub::clearCache(Repo::vad, env.root());  // never downloaded: nothing happens
    load([] { return 0; });
    ModelHub::clearCache(Repo::vad, env.root());
    EXPECT_FALSE(fs::exists(folder()));
}

}  // namespace
}  // namespace zov::speech
