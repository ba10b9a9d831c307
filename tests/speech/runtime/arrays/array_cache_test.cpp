#include "platform/base/util.hpp"
#include "speech/runtime/array_cache.hpp"
#include "speech/runtime/feature_providers.hpp"
#include "speech/runtime/model_configuration.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace zov::speech;
using zov::platform::coreml::MLComputeUnits;
using zov::platform::coreml::MLDictionaryFeatureProvider;

namespace {
const auto f32 = MLMultiArrayDataType::float32;
}

TEST(MLArrayCache, ReturnedArrayComesBackAsIs) {
    MLArrayCache cache;
    MLMultiArray a = cache.getArray({1, 4}, f32);
    EXPECT_EQ(static_cast<double>(a[3]), 0.0);
    EXPECT_EQ(a.strides(), (std::vector<std::int64_t>{16, 1}));
    a[3] = 7.0;
    cache.returnArray(a);
    MLMultiArray again = cache.getArray({1, 4}, f32);
    EXPECT_TRUE(again.isIdenticalTo(a));
    EXPECT_EQ(static_cast<double>(again[3]), 7.0);  // not cleared
    // Another type or shape is another key.
    cache.returnArray(again);
    EXPECT_FALSE(cache.getArray({1, 4}, MLMultiArrayDataType::float16).isIdenticalTo(a));
    EXPECT_FALSE(cache.getArray({4, 1}, f32).isIdenticalTo(a));
}

TEST(MLArrayCache, LastInFirstOut) {
    MLArrayCache cache;
    MLMultiArray a = cache.getArray({2}, f32), b = cache.getArray({2}, f32);
    cache.returnArray(a);
    cache.returnArray(b);
    EXPECT_TRUE(cache.getArray({2}, f32).isIdenticalTo(b));
    EXPECT_TRUE(cache.getArray({2}, f32).isIdenticalTo(a));
    EXPECT_EQ(cache.cachedCount({2}, f32), 0u);
}

TEST(MLArrayCache, BudgetIsSplitAcrossKeys) {
    MLArrayCache cache;
    for (std::int64_t k = 1; k <= 3; ++k) cache.returnArray(MLMultiArray({k}, f32));
    for (int i = 0; i < 30; ++i) cache.returnArray(MLMultiArray({4}, f32));
    EXPECT_EQ(cache.keyCount(), 4u);
    EXPECT_EQ(cache.cachedCount({4}, f32), 25u);  // the 26th and later are dropped

    MLArrayCache single;
    for (int i = 0; i < 120; ++i) single.returnArray(MLMultiArray({8}, f32));
    EXPECT_EQ(single.cachedCount({8}, f32), 100u);

    // Lists over a later, lower limit are kept, but take no more.
    single.returnArray(MLMultiArray({9}, f32));
    single.returnArray(MLMultiArray({8}, f32));
    EXPECT_EQ(single.cachedCount({8}, f32), 100u);
}

TEST(MLArrayCache, PrewarmAndClear) {
    struct Case {
        std::size_t entries, perEntry;
    };
    for (const auto& c : std::vector<Case>{{1, 5}, {20, 5}, {21, 4}, {30, 3}, {50, 2}, {100, 1}, {101, 0}}) {
        MLArrayCache cache;
        std::vector<std::pair<std::vector<std::int64_t>, MLMultiArrayDataType>> shapes;
        for (std::size_t i = 0; i < c.entries; ++i) shapes.push_back({{static_cast<std::int64_t>(i + 1)}, f32});
        cache.prewarm(shapes);
        EXPECT_EQ(cache.keyCount(), c.entries);
        EXPECT_EQ(cache.cachedCount({1}, f32), c.perEntry) << c.entries;
        EXPECT_EQ(cache.cachedCount({static_cast<std::int64_t>(c.entries)}, f32), c.perEntry) << c.entries;
    }
    MLArrayCache cache;
    for (int i = 0; i < 8; ++i) cache.returnArray(MLMultiArray({3}, f32));
    // A failing entry is skipped and leaves its key alone; the others go on.
    cache.prewarm({{{-1}, f32}, {{3}, f32}});
    EXPECT_EQ(cache.cachedCount({3}, f32), 5u);  // replaced, not appended
    EXPECT_EQ(cache.keyCount(), 1u);

    MLMultiArray held = cache.getArray({3}, f32);
    cache.clear();
    EXPECT_EQ(cache.keyCount(), 0u);
    held[0] = 1.0;  // handed-out arrays stay valid
    EXPECT_FALSE(cache.getArray({3}, f32).isIdenticalTo(held));
}

TEST(MLArrayCache, SharedCacheIsOneObject) {
    EXPECT_EQ(&sharedMLArrayCache(), &sharedMLArrayCache());
    EXPECT_EQ(sharedMLArrayCache().maxCacheSize(), 100);
}

TEST(ZeroCopyFeatureProviders, ChainSharesTheArray) {
    MLMultiArray out({1, 8}, f32);
    MLDictionaryFeatureProvider source(std::map<std::string, MLMultiArray>{{"encoder_output", out}});

    EXPECT_FALSE(ZeroCopyFeatureProvider::chain(source, "missing", "x"));
    auto chained = ZeroCopyFeatureProvider::chain(source, "encoder_output", "encoder");
    ASSERT_TRUE(chained);
    EXPECT_EQ(chained->featureNames(), (std::set<std::string>{"encoder"}));
    EXPECT_TRUE(chained->featureValue("encoder")->multiArrayValue()->isIdenticalTo(out));

    MLMultiArray other({1}, f32), mask({1}, f32);
    auto diar = ZeroCopyDiarizerFeatureProvider::chain(
        source, "encoder_output", "encoder", {{"mask", MLFeatureValue(mask)}, {"encoder", MLFeatureValue(other)}});
    ASSERT_TRUE(diar);
    EXPECT_EQ(diar->featureNames(), (std::set<std::string>{"encoder", "mask"}));
    EXPECT_TRUE(diar->featureValue("encoder")->multiArrayValue()->isIdenticalTo(out));
    EXPECT_FALSE(ZeroCopyDiarizerFeatureProvider::chain(source, "missing", "x", {}));
}

TEST(ZeroCopyFeatureProviders, BatchPairsUpToTheShorterList) {
    std::vector<MLMultiArray> waves, masks;
    for (int i = 0; i < 3; ++i) waves.emplace_back(std::vector<std::int64_t>{1, 16}, f32);
    for (int i = 0; i < 2; ++i) masks.emplace_back(std::vector<std::int64_t>{1, 4}, f32);
    auto batch = ZeroCopyDiarizerFeatureProvider::batchProvider(waves, masks);
    ASSERT_EQ(batch.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(batch[i].featureNames(), (std::set<std::string>{"mask", "waveform"}));
        EXPECT_TRUE(batch[i].featureValue("waveform")->multiArrayValue()->isIdenticalTo(waves[i]));
        EXPECT_TRUE(batch[i].featureValue("mask")->multiArrayValue()->isIdenticalTo(masks[i]));
    }
}

TEST(MLModelConfigurationUtils, DefaultsAndModelsDirectory) {
    auto config = MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuOnly);
    EXPECT_TRUE(config.allowLowPrecisionAccumulationOnGPU);
    EXPECT_EQ(config.computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_FALSE(config.functionName);

    auto base = MLModelConfigurationUtils::defaultModelsDirectory();
    EXPECT_EQ(base, zov::homeDirectory() / "Library" / "Application Support" / "PexlaAudio" / "Models");
    for (const Repo& repo : Repo::allCases()) {
        auto dir = MLModelConfigurationUtils::defaultModelsDirectory(repo);
        EXPECT_EQ(dir, base / repo.folderName());
        // A "/" in the folder name nests one level deeper.
        const auto slashes = std::count(repo.folderName().begin(), repo.folderName().end(), '/');
        EXPECT_EQ(std::distance(dir.begin(), dir.end()), std::distance(base.begin(), base.end()) + 1 + slashes);
    }
}
