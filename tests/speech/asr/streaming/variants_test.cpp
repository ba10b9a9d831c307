// The variant table and its factory.
#include <gtest/gtest.h>

#include "speech/asr/streaming/eou_asr_manager.hpp"
#include "speech/asr/streaming/nemotron/streaming_manager.hpp"
#include "speech/asr/streaming/streaming_model_variant.hpp"
#include "speech/asr/streaming/unified/offline_manager.hpp"
#include "speech/asr/streaming/unified/streaming_manager.hpp"

namespace zov::speech {
namespace {

using V = StreamingModelVariant;

TEST(StreamingModelVariant, RawValuesInTableOrderAndExactMatchOnly) {
    std::vector<std::string> raw;
    for (auto v : V::allCases()) raw.push_back(v.rawValue());
    EXPECT_EQ(raw, (std::vector<std::string>{"parakeet-eou-160ms", "parakeet-eou-320ms", "parakeet-eou-1280ms",
                                             "nemotron-2240ms", "nemotron-1120ms", "nemotron-560ms",
                                             "parakeet-unified-2080ms", "parakeet-unified-1120ms",
                                             "parakeet-unified-320ms", "parakeet-unified-640ms",
                                             "parakeet-unified-offline-15s"}));
    EXPECT_EQ(V::fromRawValue("parakeet-eou-320ms"), V(V::parakeetEou320ms));
    for (const char* bad : {"Parakeet-EOU-320ms", "eou-320ms", "parakeet-eou-320", ""}) EXPECT_FALSE(V::fromRawValue(bad));
}

TEST(StreamingModelVariant, PropertiesAndTheFactory) {
    struct Case {
        V variant;
        std::string family;
        std::string managerName;  // displayName of the created recogniser
    };
    for (const auto& c : std::vector<Case>{
             {V::parakeetEou160ms, "parakeet-eou", "Parakeet EOU 120M (160ms)"},
             {V::parakeetEou320ms, "parakeet-eou", "Parakeet EOU 120M (630ms)"},
             {V::nemotron560ms, "nemotron", "Nemotron 0.6B (2240ms)"},
             {V::parakeetUnified640ms, "parakeet-unified", "Parakeet Unified 0.6B (640ms)"},
             {V::parakeetUnifiedOffline15s, "parakeet-unified", "Parakeet Unified 0.6B (offline 15s batch)"}}) {
        SCOPED_TRACE(c.variant.rawValue());
        EXPECT_EQ(rawValue(c.variant.engineFamily()), c.family);
        auto manager = c.variant.createManager();
        ASSERT_TRUE(manager);
        EXPECT_EQ(manager->displayName(), c.managerName);
        EXPECT_EQ(manager->getPartialTranscript(), "");
    }
    EXPECT_EQ(V(V::parakeetEou320ms).displayName(), "Parakeet EOU 120M (320ms)");
    EXPECT_FALSE(V(V::nemotron560ms).eouChunkSize());
    EXPECT_FALSE(V(V::parakeetEou160ms).nemotronChunkSize());
    EXPECT_FALSE(V(V::parakeetUnifiedOffline15s).unifiedConfig());
    EXPECT_EQ(V(V::nemotron1120ms).nemotronChunkSize()->rawValue(), 1120);
    for (auto v : {V::parakeetUnified2080ms, V::parakeetUnified1120ms, V::parakeetUnified320ms, V::parakeetUnified640ms,
                   V::parakeetUnifiedOffline15s})
        EXPECT_EQ(V(v).repo(), Repo(Repo::parakeetUnified));
    // The latency in a Unified variant's name is (chunk + right) x 80 ms.
    for (auto v : {V::parakeetUnified2080ms, V::parakeetUnified1120ms, V::parakeetUnified320ms, V::parakeetUnified640ms})
        EXPECT_NE(V(v).displayName().find("(" + std::to_string(V(v).unifiedConfig()->latencyMs()) + "ms)"),
                  std::string::npos);

    auto eou = V(V::parakeetEou1280ms).createManager();
    auto* e = dynamic_cast<StreamingEouAsrManager*>(eou.get());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->eouDebounceMs(), 1280);
    EXPECT_FALSE(e->debugFeatures());
    EXPECT_EQ(e->configuration().computeUnits, platform::coreml::MLComputeUnits::all);
    auto unified = V(V::parakeetUnified1120ms).createManager();
    auto* u = dynamic_cast<StreamingUnifiedAsrManager*>(unified.get());
    ASSERT_TRUE(u);
    EXPECT_EQ(u->config().contextSuffix(), "70_7_7");
    EXPECT_EQ(u->encoderPrecision(), UnifiedEncoderPrecision::int8);
    auto offline = V(V::parakeetUnifiedOffline15s).createManager();
    ASSERT_TRUE(dynamic_cast<UnifiedAsrManager*>(offline.get()));
    EXPECT_EQ(dynamic_cast<UnifiedAsrManager*>(offline.get())->config().contextSuffix(), "70_13_13");
}

}  // namespace
}  // namespace zov::speech
