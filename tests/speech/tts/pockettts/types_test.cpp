#include "speech/tts/pockettts/types.hpp"

#include <gtest/gtest.h>

namespace zov::speech {
namespace {

TEST(PocketTtsLanguageTest, RawValuesFoldersAndLayers) {
    struct Row {
        std::string raw;
        PocketTtsLanguage language;
        std::string folder;
        int layers;
        bool english;
        float temperature;
    };
    const Row rows[] = {
        {"english", PocketTtsLanguage::english, "v2.1/english_2026-10", 6, true, 0.3f},
        {"english_2026-04", PocketTtsLanguage::english2026Apr, "v2.1/english", 6, true, 0.7f},
        {"french_24l", PocketTtsLanguage::french24L, "v2.1/french_24l", 24, false, 0.7f},
        {"german", PocketTtsLanguage::german, "v2.1/german", 6, false, 0.7f},
        {"spanish_24l", PocketTtsLanguage::spanish24L, "v2.1/spanish_24l", 24, false, 0.7f},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.raw);
        ASSERT_EQ(fromRawValue<PocketTtsLanguage>(r.raw), r.language);
        EXPECT_EQ(rawValue(r.language), r.raw);
        EXPECT_EQ(repoSubdirectory(r.language), r.folder);
        EXPECT_EQ(transformerLayers(r.language), r.layers);
        EXPECT_EQ(isEnglish(r.language), r.english);
        EXPECT_EQ(defaultTemperature(r.language), r.temperature);
    }
    EXPECT_EQ(allCases<PocketTtsLanguage>().size(), 11u);
    EXPECT_EQ(allCases<PocketTtsLanguage>().front(), PocketTtsLanguage::english);
    for (const char* bad : {"English", " english", "english_24l", "french", ""})
        EXPECT_FALSE(fromRawValue<PocketTtsLanguage>(bad)) << bad;
    EXPECT_EQ(fromRawValue<PocketTtsModelPlacement>("ane-state"), PocketTtsModelPlacement::aneState);
    EXPECT_FALSE(fromRawValue<PocketTtsModelPlacement>("aneState"));
}

TEST(PocketTtsComputeUnitsTest, ResolvesDefaultsPerPlacement) {
    using U = MLComputeUnits;
    using R = PocketTtsComputeUnits::Resolved;
    const auto d = PocketTtsComputeUnits::defaultUnits();
    EXPECT_EQ(d.resolved(PocketTtsModelPlacement::ane), (R{U::all, U::cpuAndNeuralEngine, U::all, U::cpuOnly}));
    EXPECT_EQ(d.resolved(PocketTtsModelPlacement::gpu), (R{U::all, U::all, U::all, U::cpuOnly}));
    EXPECT_EQ(d.resolvedMimiEncoder(), U::cpuAndGPU);
    EXPECT_EQ(PocketTtsComputeUnits::avoidNeuralEngine().resolved(PocketTtsModelPlacement::ane),
              (R{U::cpuAndGPU, U::cpuAndGPU, U::cpuAndGPU, U::cpuOnly}));
    EXPECT_EQ(PocketTtsComputeUnits::uniform(U::cpuOnly).resolved(PocketTtsModelPlacement::ane),
              (R{U::cpuOnly, U::cpuOnly, U::cpuOnly, U::cpuOnly}));
    EXPECT_NE(d, PocketTtsComputeUnits::uniform(U::all));
    EXPECT_EQ(std::hash<PocketTtsComputeUnits>{}(d), std::hash<PocketTtsComputeUnits>{}(PocketTtsComputeUnits{}));
}

TEST(PocketTtsComputeUnitsTest, LabelsIncludingUnknownRawValues) {
    EXPECT_EQ(pocketTtsLabel(MLComputeUnits::cpuAndNeuralEngine), "cpuAndNeuralEngine");
    EXPECT_EQ(pocketTtsLabel(MLComputeUnits::cpuAndGPU), "cpuAndGPU");
    EXPECT_EQ(pocketTtsLabel(static_cast<MLComputeUnits>(7)), "unknown(7)");
    EXPECT_EQ(pocketTtsLabel(static_cast<MLComputeUnits>(-1)), "unknown(-1)");
}

TEST(PocketTTSErrorTest, DescriptionsWrapTheText) {
    EXPECT_STREQ(PocketTTSError::downloadFailed("x").what(), "Download failed: x");
    EXPECT_STREQ(PocketTTSError::corruptedModel("m").what(), "Model m is corrupted");
    EXPECT_STREQ(PocketTTSError::modelNotFound("PocketTTS model not initialized").what(),
                 "Model PocketTTS model not initialized not found");
    const auto e = PocketTTSError::processingFailed("");
    EXPECT_STREQ(e.what(), "Processing failed: ");
    EXPECT_EQ(e.kind(), PocketTTSError::Case::processingFailed);
}

}  // namespace
}  // namespace zov::speech
