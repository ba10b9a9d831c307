#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "speech/diarization/offline/offline_config.hpp"
#include "speech/diarization/offline/offline_records.hpp"

#include <nlohmann/json.hpp>

namespace zov::speech {
namespace {

using Kind = OfflineDiarizationError::Kind;

TEST(OfflineDiarizerConfig, DefaultsAndDerivedSampleCounts) {
    auto c = OfflineDiarizerConfig::defaultConfig();
    EXPECT_NO_THROW(c.validate());
    EXPECT_EQ(c.samplesPerWindow(), 160000);
    EXPECT_EQ(c.samplesPerStep(), 32000);
    c.segmentation.stepRatio = 1e-9;
    EXPECT_EQ(c.samplesPerStep(), 1);
    EXPECT_NO_THROW(c.validate());

    // Products that do not fit: no undefined arithmetic, and validate refuses them.
    c = OfflineDiarizerConfig::defaultConfig();
    c.segmentation.windowDurationSeconds = 1e300;
    EXPECT_EQ(c.samplesPerWindow(), 0);
    EXPECT_EQ(c.samplesPerStep(), 1);
    try {
        c.validate();
        ADD_FAILURE() << "validate accepted an unbounded window";
    } catch (const OfflineDiarizationError& e) {
        EXPECT_EQ(e.kind(), Kind::invalidConfiguration);
    }
}

TEST(OfflineDiarizerConfig, ValidateReportsTheFirstFailedCheck) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::function<void(OfflineDiarizerConfig&)> change;
        Kind kind;
        const char* description;  // empty: passes
    };
    const Case cases[] = {
        {[](auto& c) { c.clustering.threshold = 2; }, Kind::invalidConfiguration, ""},
        {[](auto& c) { c.clustering.threshold = 0; }, Kind::invalidConfiguration,
         "Invalid configuration: clustering.threshold must be within (0, 2], got 0.0"},
        {[&](auto& c) { c.clustering.threshold = nan; }, Kind::invalidConfiguration,
         "Invalid configuration: clustering.threshold must be within (0, 2], got nan"},
        {[](auto& c) {
             c.clustering.threshold = 3;
             c.clustering.warmStartFa = 0;
         },
         Kind::invalidConfiguration, "Invalid configuration: clustering.threshold must be within (0, 2], got 3.0"},
        {[](auto& c) { c.clustering.warmStartFb = -1; }, Kind::invalidConfiguration,
         "Invalid configuration: clustering warm-start Fa/Fb must be positive (Fa=0.07, Fb=-1.0)"},
        {[](auto& c) { c.segmentation.windowDurationSeconds = 0; }, Kind::invalidConfiguration,
         "Invalid configuration: segmentation.windowDurationSeconds must be positive, got 0.0"},
        {[](auto& c) { c.segmentation.sampleRate = 0; }, Kind::invalidConfiguration,
         "Invalid configuration: sampleRate must be positive"},
        {[](auto& c) { c.segmentation.stepRatio = 1.0; }, Kind::invalidConfiguration, ""},
        {[](auto& c) { c.segmentation.stepRatio = 0; }, Kind::invalidConfiguration,
         "Invalid configuration: segmentation.stepRatio must be within (0, 1], got 0.0"},
        {[](auto& c) { c.segmentation.batchSize = 33; }, Kind::invalidBatchSize,
         "Invalid batch size: segmentation.batchSize must be within 1...32 (the segmentation model's batch range), "
         "got 33"},
        {[](auto& c) { c.segmentation.batchSize = 0; }, Kind::invalidBatchSize,
         "Invalid batch size: segmentation.batchSize must be within 1...32 (the segmentation model's batch range), "
         "got 0"},
        {[](auto& c) { c.embedding.batchSize = 0; }, Kind::invalidBatchSize,
         "Invalid batch size: embeddingBatchSize must be > 0"},
        {[](auto& c) { c.embedding.batchSize = 33; }, Kind::invalidBatchSize,
         "Invalid batch size: embeddingBatchSize must be <= 32 to fit PLDA batch limits"},
        {[](auto& c) { c.vbx.maxIterations = 0; }, Kind::invalidConfiguration,
         "Invalid configuration: maxVBxIterations must be > 0, got 0"},
        {[&](auto& c) { c.vbx.convergenceTolerance = nan; }, Kind::invalidConfiguration,
         "Invalid configuration: convergenceTolerance must be positive"},
        {[](auto& c) { c.embedding.minSegmentDurationSeconds = -1; }, Kind::invalidConfiguration,
         "Invalid configuration: embedding.minSegmentDuration must be >= 0"},
        {[](auto& c) { c.postProcessing.minGapDurationSeconds = -0.1; }, Kind::invalidConfiguration,
         "Invalid configuration: minGapDuration must be >= 0"},
        {[](auto& c) { c.zeroVoteReembed.minDurationSeconds = -0.5; }, Kind::invalidConfiguration,
         "Invalid configuration: zeroVoteReembed.minDurationSeconds must be >= 0, got -0.5"},
        {[](auto& c) { c.segmentation.minDurationOn = -1; }, Kind::invalidConfiguration,
         "Invalid configuration: segmentation.minDurationOn must be >= 0"},
        {[](auto& c) { c.segmentation.minDurationOff = -1; }, Kind::invalidConfiguration,
         "Invalid configuration: segmentation.minDurationOff must be >= 0"},
        {[](auto& c) { c.segmentation.speechOnsetThreshold = 1.5f; }, Kind::invalidConfiguration,
         "Invalid configuration: speechOnsetThreshold must be within [0, 1], got 1.5"},
        {[](auto& c) { c.segmentation.speechOffsetThreshold = 0.5f; }, Kind::invalidConfiguration, ""},
        {[](auto& c) { c.segmentation.speechOffsetThreshold = 0.6f; }, Kind::invalidConfiguration,
         "Invalid configuration: speechOffsetThreshold must be within [0, speechOnsetThreshold], got 0.6"},
    };
    for (const auto& tc : cases) {
        auto c = OfflineDiarizerConfig::defaultConfig();
        tc.change(c);
        if (std::string(tc.description).empty()) {
            EXPECT_NO_THROW(c.validate());
            continue;
        }
        try {
            c.validate();
            ADD_FAILURE() << "accepted: " << tc.description;
        } catch (const OfflineDiarizationError& e) {
            EXPECT_EQ(e.kind(), tc.kind) << tc.description;
            EXPECT_STREQ(e.what(), tc.description);
        }
    }
}

TEST(OfflineDiarizerConfig, SpeakerShortcutsAndFlatForm) {
    auto bounded = OfflineDiarizerConfig::defaultConfig().withSpeakers(2, 5);
    auto exact = bounded.withSpeakers(3);
    EXPECT_EQ(bounded.clustering.minSpeakers, 2);  // receiver unchanged
    EXPECT_FALSE(exact.clustering.minSpeakers);
    EXPECT_FALSE(exact.clustering.maxSpeakers);
    EXPECT_EQ(exact.clustering.numSpeakers, 3);
    auto again = exact.withSpeakers(2, std::nullopt);
    EXPECT_FALSE(again.clustering.numSpeakers);
    EXPECT_EQ(again.clustering.minSpeakers, 2);

    auto flat = OfflineDiarizerConfig::flat(0.5, 0.1, 0.9, 8.0, 8000, 0.5, 16, false,
                                            OfflineDiarizerConfig::MaskSimilarity{0.9f}, 0.5, 0.2, true, 0.6f, 0.4f,
                                            0.1, 0.2, 10, 0.01, std::string("/tmp/x.json"));
    EXPECT_EQ(flat.segmentation.batchSize, 32);
    EXPECT_TRUE(flat.clustering.constrainedAssignment);
    EXPECT_FALSE(flat.zeroVoteReembed.enabled);
    EXPECT_EQ(flat.samplesPerWindow(), 64000);
    EXPECT_EQ(flat.Fb(), 0.9);
    EXPECT_EQ(flat.speechOffsetThreshold(), 0.4f);
    EXPECT_EQ(std::get<OfflineDiarizerConfig::MaskSimilarity>(flat.embeddingSkipStrategy()).threshold, 0.9f);
    EXPECT_EQ(*flat.embeddingExportPath(), "/tmp/x.json");
    EXPECT_NO_THROW(flat.validate());
}

TEST(OfflineRecords, ClusterCountsAndExportRecords) {
    VBxOutput out;
    out.pi = {0.5, 1e-8, 0.3, std::nan("")};
    EXPECT_EQ(out.activeClusterCount(), 2);
    out.pi.clear();
    out.numClusters = 4;
    EXPECT_EQ(out.activeClusterCount(), 4);
    out.gamma = {{0.2, 0.8}, {0.9, 0.1}, {0.4, 0.6}};
    EXPECT_EQ(out.assignedClusterCount(), 2);
    out.gamma = {{0.5, 0.5}, {0.5, 0.5}};
    EXPECT_EQ(out.assignedClusterCount(), 1);
    out.gamma = {{}};
    EXPECT_EQ(out.assignedClusterCount(), 4);

    TimedEmbedding e{3, 1, 5, 5, {0, 1}, 20.5, 20.6, {0.25f, -1.5f}, {0.125, 2.0}};
    auto json = ExportPayload::from(e, 2).toJSON();
    ASSERT_EQ(json.size(), 9u);
    json["extra"] = true;
    auto back = ExportPayload::fromJSON(nlohmann::json::parse(json.dump()));
    EXPECT_EQ(back.chunkIndex, 3);
    EXPECT_EQ(back.endTime, 20.6);
    EXPECT_EQ(back.embedding256, e.embedding256);
    EXPECT_EQ(back.rho128, e.rho128);
    EXPECT_EQ(back.cluster, 2);
    json.erase("cluster");
    EXPECT_THROW(ExportPayload::fromJSON(nlohmann::json::parse(json.dump())), OfflineDiarizationError);
}

}  // namespace
}  // namespace zov::speech
