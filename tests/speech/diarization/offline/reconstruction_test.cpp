#include <gtest/gtest.h>

#include <cmath>

#include "platform/log/log.hpp"
#include "speech/diarization/offline/reconstruction.hpp"

namespace zov::speech {
namespace {

OfflineDiarizerConfig looseConfig() {
    auto c = OfflineDiarizerConfig::defaultConfig();
    c.embedding.minSegmentDurationSeconds = 0;
    c.postProcessing.minGapDurationSeconds = 0;
    return c;
}

// Windows of one frame each, all over global frame 0 (frame length 1 s).
SegmentationOutput stacked(const std::vector<std::vector<float>>& windowWeights) {
    SegmentationOutput s;
    s.numChunks = static_cast<std::int64_t>(windowWeights.size());
    s.numFrames = 1;
    s.numSpeakers = 3;
    s.frameDuration = 1.0;
    for (const auto& w : windowWeights) {
        s.speakerWeights.push_back({w});
        s.chunkOffsets.push_back(0);
    }
    return s;
}

std::vector<std::string> speakers(const std::vector<TimedSpeakerSegment>& segments) {
    std::vector<std::string> out;
    for (const auto& s : segments) out.push_back(s.speakerId);
    return out;
}

TEST(OfflineReconstruction, SpeakerCountRoundsTheMeanWeightSum) {
    OfflineReconstruction r{looseConfig()};
    const std::vector<std::vector<double>> centroids{{1, 0}, {0, 1}, {1, 1}};
    const std::vector<std::int64_t> map{0, 1, 2};
    struct Case {
        std::vector<std::vector<float>> windows;
        std::size_t speakers;
    };
    const Case cases[] = {
        {{{1, 0, 0}, {0, 0, 0}}, 0},                       // 0.5 rounds to 0
        {{{1, 0, 0}, {1, 1, 0}, {1, 0, 0}}, 1},            // 4/3
        {{{1, 0, 0}, {1, 1, 0}}, 2},                       // 1.5 rounds to even 2
        {{{1, 1, 0}, {1, 1, 1}}, 2},                       // 2.5 rounds to even 2
        {{{1, 1, 1}, {1, 1, 1}}, 3},
    };
    for (const auto& c : cases) {
        std::vector<std::vector<std::int64_t>> hard(c.windows.size(), map);
        auto segments = r.buildSegments(stacked(c.windows), hard, centroids);
        EXPECT_EQ(segments.size(), c.speakers) << c.windows.size();
    }
}

TEST(OfflineReconstruction, ClusterVotesTieBreaksAndEmbeddings) {
    OfflineReconstruction r{looseConfig()};
    const std::vector<std::vector<double>> centroids{{1, 0}, {0, 1}, {1, 1}};
    // Two local speakers of one window in cluster 1: one vote; the second slot
    // falls to the lowest cluster without votes.
    auto segments = r.buildSegments(stacked({{1, 1, 0}}), {{1, 1, -2}}, centroids);
    ASSERT_EQ(speakers(segments), (std::vector<std::string>{"S1", "S2"}));
    EXPECT_EQ(segments[1].embedding, (std::vector<float>{0, 1}));
    EXPECT_EQ(segments[1].qualityScore, 1.0f);
    EXPECT_EQ(segments[0].qualityScore, 0.0f);  // no votes behind the tie-break

    // Without centroids every speaking frame is S1 with an empty embedding.
    auto bare = r.buildSegments(stacked({{1, 0, 0}}), {}, {});
    ASSERT_EQ(speakers(bare), (std::vector<std::string>{"S1"}));
    EXPECT_TRUE(bare[0].embedding.empty());

    // Guards: no frames or no frame length.
    auto empty = stacked({{1, 0, 0}});
    empty.frameDuration = 0;
    EXPECT_TRUE(r.buildSegments(empty, {{0}}, centroids).empty());
}

TEST(OfflineReconstruction, FramesBecomeTimedSegmentsAndWindowsStartEveryStep) {
    OfflineReconstruction r{looseConfig()};
    SegmentationOutput s;
    s.numChunks = 1;
    s.numFrames = 40;
    s.numSpeakers = 3;
    s.frameDuration = 0.017;
    s.chunkOffsets = {0};
    s.speakerWeights.assign(1, std::vector<std::vector<float>>(40, {0, 0, 0}));
    for (int h = 10; h < 20; ++h) s.speakerWeights[0][h][2] = 1;
    auto segments = r.buildSegments(s, {{-2, -2, 0}}, {{1.0}});
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_FLOAT_EQ(segments[0].startTimeSeconds, 0.17f);
    EXPECT_FLOAT_EQ(segments[0].endTimeSeconds, 0.34f);

    // Windows without offsets start every step (here 1 s), not every window length (2 s).
    auto config = looseConfig();
    config.segmentation.windowDurationSeconds = 2;
    config.segmentation.stepRatio = 0.5;
    OfflineReconstruction stepped{config};
    SegmentationOutput w;
    w.numChunks = 2;
    w.numFrames = 4;
    w.numSpeakers = 3;
    w.frameDuration = 0.5;
    w.speakerWeights = {{}, std::vector<std::vector<float>>(4, {1, 0, 0})};
    auto placed = stepped.buildSegments(w, {{0, -2, -2}, {0, -2, -2}}, {{1.0}});
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_FLOAT_EQ(placed[0].startTimeSeconds, 1.0f);
    EXPECT_FLOAT_EQ(placed[0].endTimeSeconds, 3.0f);
}

TEST(OfflineReconstruction, MergeSanitizeAndExclusiveSegments) {
    auto seg = [](const char* id, float a, float b, float q) { return TimedSpeakerSegment(id, {}, a, b, q); };
    OfflineReconstruction r{looseConfig()};
    auto merged = r.mergeSegments({seg("S1", 2.3f, 4.0f, 0.5f), seg("S1", 1.0f, 2.0f, 1.0f)}, 0.5);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_FLOAT_EQ(merged[0].startTimeSeconds, 1.0f);
    EXPECT_FLOAT_EQ(merged[0].endTimeSeconds, 4.0f);
    EXPECT_NEAR(merged[0].qualityScore, (1.0 * 1.0 + 1.7 * 0.5) / 2.7, 1e-6);
    auto apart = r.mergeSegments({seg("S1", 1, 2, 1), seg("S2", 2.1f, 2.2f, 1), seg("S1", 2.3f, 4, 1)}, 0.5);
    EXPECT_EQ(speakers(apart), (std::vector<std::string>{"S1", "S2", "S1"}));

    auto config = looseConfig();
    config.postProcessing.exclusiveSegments = true;
    OfflineReconstruction exclusive{config};
    auto trimmed = exclusive.sanitize({seg("S2", 4, 8, 0.8f), seg("S1", 0, 5, 1)});
    ASSERT_EQ(trimmed.size(), 2u);
    EXPECT_EQ(trimmed[1].speakerId, "S2");
    EXPECT_FLOAT_EQ(trimmed[1].startTimeSeconds, 5.0f);
    EXPECT_FLOAT_EQ(trimmed[1].qualityScore, 0.8f * 3 / 4);

    // Ids sort as text; short segments go.
    config = looseConfig();
    config.segmentation.minDurationOn = 0.5;
    OfflineReconstruction strict{config};
    auto sorted = strict.sanitize({seg("S2", 1, 2, 1), seg("S10", 1, 2, 1), seg("S3", 0, 0.4f, 1)});
    EXPECT_EQ(speakers(sorted), (std::vector<std::string>{"S10", "S2"}));

    auto db = r.buildSpeakerDatabase({TimedSpeakerSegment("S1", {1, 2}, 0, 1, 1), TimedSpeakerSegment("S1", {3, 4}, 1, 2, 1),
                                      TimedSpeakerSegment("S2", {5, 5}, 0, 1, 1)});
    EXPECT_EQ(db.at("S1"), (std::vector<float>{2, 3}));
    EXPECT_EQ(db.at("S2"), (std::vector<float>{5, 5}));
}

TEST(ZeroVoteReembedder, RunsAndAssignments) {
    using ZeroVoteReembedder::detectRuns;
    const std::vector<double> none{0, 0.0, 0};
    auto runsOf = [&](std::int64_t frames, double minimum) {
        return detectRuns(std::vector<std::int64_t>(frames, 1), std::vector<std::vector<double>>(frames, none), 0.017,
                          minimum);
    };
    EXPECT_EQ(runsOf(30, 0.5).size(), 1u);
    EXPECT_TRUE(runsOf(29, 0.5).empty());
    auto mixed = detectRuns({1, 1, 2, 1, 1, 1}, {none, {0, 1, 0}, none, none, {}, none, none}, 1.0, 1.0);
    EXPECT_EQ(mixed, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 1}, {3, 6}}));
    EXPECT_TRUE(detectRuns({1}, {none}, 0, 0).empty());

    const std::vector<std::vector<double>> centroids{{1, 0}, {0, 1}};
    auto a = ZeroVoteReembedder::assignment({0.6, 0.8}, centroids);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->cluster, 1);
    EXPECT_NEAR(a->cosines[0], 0.6, 1e-12);
    EXPECT_EQ(ZeroVoteReembedder::assignment({1, 1}, centroids)->cluster, 0);
    EXPECT_FALSE(ZeroVoteReembedder::assignment({1, 1, 0}, centroids));
    EXPECT_FALSE(ZeroVoteReembedder::assignment({NAN, 1}, centroids));
    EXPECT_FALSE(ZeroVoteReembedder::assignment({1, 0}, {{0, 0}}));
    EXPECT_FALSE(ZeroVoteReembedder::assignment({}, centroids));
}

TEST(ZeroVoteReembedder, ReconstructionReassignsLongZeroVoteRuns) {
    auto sink = std::make_shared<platform::log::RecordingSink>();
    platform::log::ScopedSink scoped(sink);
    auto config = looseConfig();
    config.zeroVoteReembed.enabled = true;
    config.zeroVoteReembed.minDurationSeconds = 0.5;
    OfflineReconstruction r{config};
    SegmentationOutput s;
    s.numChunks = 1;
    s.numFrames = 10;
    s.numSpeakers = 3;
    s.frameDuration = 0.1;
    s.chunkOffsets = {0};
    s.speakerWeights.assign(1, std::vector<std::vector<float>>(10, {1, 0, 0}));
    const std::vector<std::vector<double>> centroids{{1, 0}, {0, 1}};
    // Local speaker 0 belongs to no cluster: every frame speaks without a vote.
    const std::vector<std::vector<std::int64_t>> hard{{-2, -2, -2}};
    std::vector<std::pair<double, double>> asked;
    auto segments = r.buildSegments(s, hard, centroids, [&](double a, double b) -> std::optional<std::vector<float>> {
        asked.emplace_back(a, b);
        return std::vector<float>{0.6f, 0.8f};
    });
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_DOUBLE_EQ(asked[0].second, 1.0);
    EXPECT_EQ(speakers(segments), (std::vector<std::string>{"S2"}));
    EXPECT_EQ(sink->matching("Zero-vote re-embed [0.00s\u20131.00s]: assigned S2 (cosines [0.600, 0.800])").size(), 1u);

    auto kept = r.buildSegments(s, hard, centroids, [](double, double) { return std::nullopt; });
    EXPECT_EQ(speakers(kept), (std::vector<std::string>{"S1"}));
    EXPECT_EQ(sink->matching("embedding failed; keeping tie-break assignment").size(), 1u);
}

}  // namespace
}  // namespace zov::speech
