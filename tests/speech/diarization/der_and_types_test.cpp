#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "platform/base/error.hpp"
#include "speech/diarization/der.hpp"
#include "speech/diarization/types.hpp"
#include "speech/diarization/hungarian.hpp"

namespace zov::speech {
namespace {

TEST(HungarianAssignment, SolveAndMaxScore) {
    EXPECT_TRUE(HungarianAssignment::solve({}, 0).empty());
    EXPECT_EQ(HungarianAssignment::solve({7}, 1), (std::vector<std::int64_t>{0}));
    EXPECT_EQ(HungarianAssignment::solve({4, 1, 3, 2, 0, 5, 3, 2, 2}, 3), (std::vector<std::int64_t>{1, 0, 2}));
    EXPECT_EQ(HungarianAssignment::solve({0, 0, 0, 0}, 2), (std::vector<std::int64_t>{0, 1}));
    EXPECT_THROW(HungarianAssignment::solve({1, 2}, 2), zov::Error);

    auto three = HungarianAssignment::maxScoreAssignment({{0.9, 0.1}, {0.2, 0.8}, {0.5, 0.5}});
    EXPECT_EQ(three, (std::vector<std::int64_t>{0, 1, -1}));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The non-finite cell is the worst choice, taken only when nothing else is left.
    EXPECT_EQ(HungarianAssignment::maxScoreAssignment({{nan, 0.1}, {0.2, 0.3}}), (std::vector<std::int64_t>{1, 0}));
    EXPECT_EQ(HungarianAssignment::maxScoreAssignment({{}, {}}), (std::vector<std::int64_t>{-1, -1}));
}

using Segs = std::vector<DERSpeakerSegment>;

TEST(DiarizationDER, HandComputedCases) {
    struct Case {
        const char* name;
        Segs ref, hyp;
        double step, collar;
        double der, confusion, falseAlarm, miss, total;
    };
    const std::vector<Case> cases = {
        {"both empty", {}, {}, 0.01, 0, 0, 0, 0, 0, 0},
        {"only silence markers", {{"a", 2, 2}}, {{"x", 3, 1}}, 0.01, 0, 0, 0, 0, 0, 0},
        {"relabelled copy", {{"a", 0, 5}, {"b", 5, 9}}, {{"1", 0, 5}, {"2", 5, 9}}, 1, 0, 0, 0, 0, 0, 9},
        {"empty reference", {}, {{"x", 1, 4}}, 1, 0, 0, 0, 3, 0, 0},
        {"boundary late by two", {{"A", 0, 10}, {"B", 10, 20}}, {{"x", 0, 12}, {"y", 12, 20}}, 1, 0, 0.1, 2, 0, 0, 20},
        {"collar forgives the edges", {{"A", 0, 10}, {"B", 10, 20}}, {{"x", 0, 12}, {"y", 12, 20}}, 1, 2, 1.0 / 16, 1,
         0, 0, 16},
        {"overlap against one speaker", {{"A", 0, 4}, {"B", 0, 4}}, {{"x", 0, 4}}, 1, 0, 0.5, 0, 0, 4, 8},
        {"unmatched extra speaker", {{"A", 0, 4}}, {{"x", 0, 4}, {"y", 4, 6}}, 1, 0, 0.5, 0, 2, 0, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = DiarizationDER::compute(c.ref, c.hyp, c.step, c.collar);
        EXPECT_NEAR(r.der, c.der, 1e-12);
        EXPECT_NEAR(r.confusion, c.confusion, 1e-12);
        EXPECT_NEAR(r.falseAlarm, c.falseAlarm, 1e-12);
        EXPECT_NEAR(r.miss, c.miss, 1e-12);
        EXPECT_NEAR(r.totalRefSpeech, c.total, 1e-12);
    }
    auto relabelled = DiarizationDER::compute({{"a", 0, 5}, {"b", 5, 9}}, {{"1", 0, 5}, {"2", 5, 9}}, 1, 0);
    EXPECT_EQ(relabelled.mapping, (std::map<std::string, std::string>{{"1", "a"}, {"2", "b"}}));
    auto extra = DiarizationDER::compute({{"A", 0, 4}}, {{"x", 0, 4}, {"y", 4, 6}}, 1, 0);
    EXPECT_EQ(extra.mapping, (std::map<std::string, std::string>{{"x", "A"}}));
    // Halfway between frames rounds down: a segment from 0.5 starts at frame 0.
    auto half = DiarizationDER::compute({{"A", 0.5, 2}}, {{"x", 0, 2}}, 1, 0);
    EXPECT_EQ(half.der, 0.0);
    EXPECT_EQ(DiarizationDER::collarMask({{"A", 2, 4}}, 6, 1, 1), (std::vector<bool>{1, 0, 0, 0, 0, 1}));
    EXPECT_THROW(DiarizationDER::compute({}, {}, 0, 0), zov::Error);
    EXPECT_THROW(DiarizationDER::compute({}, {}, 0.01, -1), zov::Error);
}

TEST(DiarizationTypes, TimingsConfigAndSegments) {
    PipelineTimings t(1, 2, 3, 4, 5, 6);
    EXPECT_EQ(t.totalInferenceSeconds, 12);
    EXPECT_EQ(t.totalProcessingSeconds, 21);
    EXPECT_NEAR(t.stagePercentages().at("Post Processing"), 28.571, 1e-3);
    EXPECT_EQ(t.stagePercentages().size(), 6u);
    EXPECT_EQ(t.bottleneckStage(), "Post Processing");
    PipelineTimings zero(0, 0, 0, 0, 0, 0);
    EXPECT_TRUE(zero.stagePercentages().empty());
    EXPECT_EQ(zero.bottleneckStage(), "Model Compilation");

    auto json = t.toJSON();
    EXPECT_EQ(json.begin().key(), "modelCompilationSeconds");
    json["totalProcessingSeconds"] = 99;
    json["extra"] = "ignored";
    EXPECT_EQ(PipelineTimings::fromJSON(json).totalProcessingSeconds, 99);
    json.erase("audioLoadingSeconds");
    EXPECT_THROW(PipelineTimings::fromJSON(json), nlohmann::json::exception);

    ChunkEmbedding e{"S1", 2, 1, 0.5, 1.5, {0.25f}, {1.0}};
    EXPECT_EQ(ChunkEmbedding::fromJSON(e.toJSON()), e);
    auto wrong = e.toJSON();
    wrong["chunkIndex"] = "two";
    EXPECT_THROW(ChunkEmbedding::fromJSON(wrong), nlohmann::json::exception);

    EXPECT_EQ(DiarizerConfig::defaultConfig(), DiarizerConfig{});
    EXPECT_EQ(DiarizerConfig{}.numClusters, -1);
    TimedSpeakerSegment a("s", {}, 2, 1, 0), b("s", {}, 2, 1, 0);
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.durationSeconds(), -1.0f);
}

}  // namespace
}  // namespace zov::speech
