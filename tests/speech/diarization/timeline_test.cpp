#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "speech/diarization/timeline.hpp"

namespace zov::speech {
namespace {

struct Seg {
    std::int64_t start, end;
    float activity;
};

DiarizerTimelineConfig oneSlot(std::int64_t onsetPad = 0, std::int64_t offsetPad = 0, std::int64_t minOn = 0,
                               std::int64_t minOff = 0, std::optional<std::int64_t> maxStored = std::nullopt) {
    return DiarizerTimelineConfig(1, 0.08f, 0.5f, 0.5f, onsetPad, offsetPad, minOn, minOff,
                                  DiarizerActivityType::sigmoids, maxStored, true);
}

void expectSegments(const std::vector<DiarizerSegment>& got, const std::vector<Seg>& want, bool finalized) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].startFrame, want[i].start) << i;
        EXPECT_EQ(got[i].endFrame, want[i].end) << i;
        EXPECT_NEAR(got[i].activity, want[i].activity, 1e-5) << i;
        EXPECT_EQ(got[i].isFinalized, finalized) << i;
    }
}

const std::vector<float> kValues = {0.2f, 0.7f, 0.8f, 0.3f, 0.9f, 0.1f};

TEST(DiarizerTimeline, HysteresisCases) {
    struct Case {
        const char* name;
        DiarizerTimelineConfig config;
        std::vector<float> finalized, tentative;
        std::vector<Seg> wantFinalized, wantTentative;
    };
    const std::vector<Case> cases = {
        {"plain", oneSlot(), kValues, {}, {{1, 3, 0.75f}, {4, 5, 0.9f}}, {}},
        {"bridged gap stays open", oneSlot(0, 0, 0, 1), kValues, {}, {}, {{1, 5, 0.8f}}},
        {"pads join runs", oneSlot(1, 1), kValues, {}, {}, {{0, 6, 0.8f}}},
        {"short run dropped", oneSlot(0, 0, 2), kValues, {}, {{1, 3, 0.75f}}, {}},
        {"all tentative", oneSlot(), {}, kValues, {}, {{1, 3, 0.75f}, {4, 5, 0.9f}}},
        {"open run carried into the tentative part", oneSlot(), {0.2f, 0.7f, 0.8f}, {0.9f, 0.3f, 0.1f}, {},
         {{1, 4, 0.8f}}},
        {"equal to the onset does not start, equal to the offset goes on", oneSlot(), {0.5f, 0.6f, 0.5f, 0.4f}, {},
         {{1, 3, 0.55f}}, {}},
        {"pads reach before frame 0", oneSlot(2), {0.9f, 0.1f}, {}, {}, {{-2, 1, 0.9f}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DiarizerTimeline timeline(c.config);
        auto update = timeline.addPredictions(c.finalized, c.tentative);
        expectSegments(update.finalizedSegments, c.wantFinalized, true);
        expectSegments(update.tentativeSegments, c.wantTentative, false);
        // Tentative passes never change the slot state: the same input again gives the same.
        if (c.finalized.empty()) {
            auto again = timeline.addPredictions({}, c.tentative);
            expectSegments(again.tentativeSegments, c.wantTentative, false);
            if (!again.tentativeSegments.empty()) {
                EXPECT_NE(again.tentativeSegments[0].id(), update.tentativeSegments[0].id());
            }
        }
    }
}

TEST(DiarizerTimeline, StoredFramesLookupsAndMisalignedInput) {
    auto config = DiarizerTimelineConfig::defaultConfig(4, 0.08f);
    config.maxStoredFrames = 10;
    DiarizerTimeline timeline(config);
    std::vector<float> values(25 * 4);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) / 100.0f;
    timeline.addPredictions(values, {0.5f, 0.5f, 0.5f, 0.5f});
    EXPECT_EQ(timeline.finalizedPredictions().size(), 40u);
    EXPECT_EQ(timeline.numFinalizedFrames(), 25);
    EXPECT_EQ(timeline.numFrames(), 26);
    EXPECT_TRUE(std::isnan(timeline.probability(0, 14)));
    EXPECT_FLOAT_EQ(timeline.probability(0, 15), 0.60f);
    EXPECT_FLOAT_EQ(timeline.probability(3, 24), 0.99f);
    EXPECT_TRUE(std::isnan(timeline.probability(4, 24)));
    EXPECT_FLOAT_EQ(timeline.tentativeProbability(1, 25), 0.5f);
    EXPECT_TRUE(std::isnan(timeline.tentativeProbability(1, 26)));

    config.maxStoredFrames = 0;
    DiarizerTimeline none(config);
    none.addPredictions(values, {});
    EXPECT_EQ(none.numFinalizedFrames(), 25);
    EXPECT_TRUE(std::isnan(none.probability(0, 24)));

    DiarizerTimeline two(DiarizerTimelineConfig::defaultConfig(2, 0.08f));
    try {
        two.addPredictions({1, 2, 3, 4, 5}, {});
        FAIL();
    } catch (const DiarizerTimelineError& e) {
        EXPECT_EQ(e.kind(), DiarizerTimelineError::Case::misalignedFinalizedPredictions);
        EXPECT_STREQ(e.what(), "The number of finalized predictions (5) isn't a multiple of the speaker count (2).");
    }
    EXPECT_THROW(two.addPredictions({}, {1}), DiarizerTimelineError);
    EXPECT_EQ(two.numFrames(), 0);
    EXPECT_THROW(DiarizerTimelineConfig::defaultConfig(0, 0.08f), zov::Error);
    EXPECT_THROW(DiarizerTimelineConfig::defaultConfig(2, 0.0f), zov::Error);
}

TEST(DiarizerTimeline, FinalizeAndRebuild) {
    DiarizerTimeline timeline(oneSlot());
    timeline.addPredictions({}, kValues);
    timeline.finalize();
    auto speaker = timeline.speakers().at(0);
    EXPECT_EQ(speaker->tentativeSegmentCount(), 0);
    auto finalized = speaker->finalizedSegments();
    ASSERT_EQ(finalized.size(), 2u);
    EXPECT_FALSE(finalized[1].isFinalized);
    EXPECT_EQ(timeline.numFinalizedFrames(), 6);

    auto update = timeline.rebuild({0.9f, 0.9f, 0.1f, 0.1f}, {0.9f, 0.9f}, true, true);
    EXPECT_EQ(update.finalizedSegments.size(), 1u);
    EXPECT_EQ(update.tentativeSegments.size(), 1u);
    EXPECT_EQ(timeline.speakers().at(0)->finalizedSegmentCount(), 2);
    EXPECT_EQ(timeline.speakers().at(0).get(), speaker.get());
    EXPECT_EQ(timeline.numFinalizedFrames(), 6);
    EXPECT_TRUE(timeline.tentativePredictions().empty());

    DiarizerTimeline built(std::vector<float>{0.1f, 0.9f, 0.9f}, oneSlot(), false);
    EXPECT_EQ(built.speakers().at(0)->tentativeSegmentCount(), 1);
}

TEST(DiarizerTimeline, SpeakersSnapshotsAndRollback) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::defaultConfig(4, 0.08f));
    ASSERT_TRUE(timeline.upsertSpeaker(std::string("Ann"), 0));
    ASSERT_TRUE(timeline.upsertSpeaker(std::string("Bo"), 2));
    auto third = timeline.upsertSpeaker(std::string("Cy"));
    ASSERT_TRUE(third);
    EXPECT_EQ(third->index(), 1);
    EXPECT_FALSE(timeline.upsertSpeaker(std::string("x"), 4));
    EXPECT_TRUE(timeline.upsertSpeaker(std::nullopt));  // slot 3
    EXPECT_FALSE(timeline.upsertSpeaker(std::string("none free")));
    EXPECT_EQ(timeline.upsertSpeaker(std::string("Ann 2"), 0)->name(), "Ann 2");

    timeline.removeSpeaker(3, true);
    const auto snapshot = timeline.takeSnapshot();
    timeline.addPredictions({0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}, {});
    timeline.upsertSpeaker(std::string("Late"), 3);
    timeline.upsertSpeaker(std::string("Renamed"), 1);
    timeline.rollback(snapshot, false);
    auto speakers = timeline.speakers();
    EXPECT_EQ(speakers.size(), 3u);
    EXPECT_FALSE(speakers.count(3));
    EXPECT_EQ(speakers.at(1)->name(), "Cy");
    EXPECT_EQ(speakers.at(0)->segmentCount(), 0);
    EXPECT_EQ(timeline.numFinalizedFrames(), 0);

    DiarizerTimeline restored(snapshot, timeline.config());
    EXPECT_EQ(restored.speakers().size(), 3u);
    EXPECT_NE(restored.speakers().at(0)->id(), speakers.at(0)->id());

    // A new object for a slot that is speaking takes the open segment along.
    DiarizerTimeline live(oneSlot());
    live.addPredictions({0.9f, 0.9f}, {0.9f});
    auto before = live.speakers().at(0);
    auto replacement = std::make_shared<DiarizerSpeaker>("id-2", 5);
    live.upsertSpeaker(replacement, 0, true);
    EXPECT_EQ(replacement->index(), 0);
    EXPECT_EQ(replacement->tentativeSegmentCount(), 1);
    EXPECT_EQ(before->segmentCount(), 0);

    timeline.resetKeepingSpeakersWhere([](const DiarizerSpeaker& s) { return s.name() == std::optional<std::string>("Bo"); });
    EXPECT_EQ(timeline.speakers().size(), 1u);
}

TEST(DiarizerSpeaker, ListsAndSnapshots) {
    DiarizerSpeaker speaker("id", 3);
    EXPECT_EQ(speaker.description(), "Speaker 3");
    speaker.appendFinalized(DiarizerSegment(3, 0, 5, true, 0.08f));
    EXPECT_EQ(speaker.popLast()->endFrame, 5);
    speaker.appendFinalized(DiarizerSegment(3, 0, 5, true, 0.08f));
    speaker.append(DiarizerSegment(3, 6, 8, false, 0.08f));
    EXPECT_FALSE(speaker.popLastIf([](const DiarizerSegment&) { return false; }));
    EXPECT_EQ(speaker.segmentCount(), 2);
    EXPECT_EQ(speaker.numSpeechFrames(), 7);
    EXPECT_FLOAT_EQ(speaker.speechDuration(), 0.08f * 5 + 0.08f * 2);
    EXPECT_EQ(speaker.popLast()->startFrame, 6);
    EXPECT_EQ(speaker.finalizedSegmentCount(), 1);
    EXPECT_THROW(speaker.popLastIf([](const DiarizerSegment&) -> bool { throw zov::Error("no"); }), zov::Error);

    speaker.rename(std::string("Dee"));
    const auto snap = speaker.takeSnapshot();
    DiarizerSpeaker copy(snap);
    EXPECT_NE(copy.id(), speaker.id());
    EXPECT_EQ(copy.name(), "Dee");
    EXPECT_EQ(copy.index(), 3);
    speaker.rename(std::string("Eve"));
    speaker.reassign(1);
    speaker.reset();
    speaker.rollback(snap, true);
    EXPECT_EQ(speaker.name(), "Eve");
    EXPECT_EQ(speaker.index(), 3);
    EXPECT_EQ(speaker.segmentCount(), 1);

    speaker.appendTentative(DiarizerSegment(3, 9, 10, false, 0.08f));
    speaker.finalize();
    EXPECT_EQ(speaker.tentativeSegmentCount(), 0);
    EXPECT_FALSE(speaker.finalizedSegments().back().isFinalized);
}

TEST(DiarizerTimelineRecords, ConfigSegmentsAndChunks) {
    EXPECT_EQ(DiarizerTimelineConfig::defaultConfig(4, 0.08f), DiarizerTimelineConfig::sortformerDefault());
    DiarizerTimelineConfig bare(std::nullopt, std::nullopt, 0.5f, 0.5f, 0, 0, 0, 0, DiarizerActivityType::sigmoids,
                                std::nullopt, true);
    EXPECT_EQ(bare.numSpeakers, 1);
    EXPECT_EQ(bare.frameDurationSeconds, 0.08f);
    auto half = DiarizerTimelineConfig::defaultConfig(1, 0.5f);
    for (auto [seconds, frames] : {std::pair{0.75f, 2}, {0.25f, 1}, {-0.75f, -2}}) {
        half.setOnsetPadSeconds(seconds);
        EXPECT_EQ(half.onsetPadFrames, frames) << seconds;
    }
    EXPECT_NEAR(evaluationFunction(DiarizerActivityType::logits, 1.0f), 13.80, 0.01);
    EXPECT_NEAR(evaluationFunction(DiarizerActivityType::logits, 0.0f), -13.82, 0.01);
    EXPECT_TRUE(std::isnan(evaluationFunction(DiarizerActivityType::logits, NAN)));

    DiarizerSegment a(0, 0, 5, true, 0.08f, 0.3f), b(0, 0, 5, false, 0.08f, 0.9f), c(1, 5, 8, true, 0.08f);
    EXPECT_EQ(a, b);
    EXPECT_NE(a.id(), b.id());
    EXPECT_TRUE(a.overlaps(c));
    DiarizerSegment s1(1, 2, 4, true, 0.08f), s2(0, 2, 6, true, 0.08f), s3(0, 3, 4, true, 0.08f);
    EXPECT_TRUE(s1 < s2 && s2 < s3);
    DiarizerSegment z1(0, 3, 3, true, 0.08f, 0.5f), z2(0, 4, 4, true, 0.08f, 0.7f);
    z1.absorb(z2);
    EXPECT_EQ(z1.activity, 0.0f);
    EXPECT_EQ(z1.endFrame, 4);
    EXPECT_EQ(a.speakerLabel(), "Speaker 0");

    DiarizerChunkResult chunk(10, {0.1f, 0.2f}, 1, {0.3f, 0.4f}, 1);
    EXPECT_EQ(chunk.tentativeStartFrame(), 11);
    EXPECT_FLOAT_EQ(chunk.probability(1, 0, 2), 0.2f);
    EXPECT_EQ(chunk.probability(0, 1, 2), 0.0f);
    EXPECT_FLOAT_EQ(chunk.tentativeProbability(1, 0, 2), 0.4f);
}

TEST(DiarizerTimeline, ReadersOnOtherThreadsWhileUpdating) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::defaultConfig(2, 0.08f));
    auto speaker = timeline.upsertSpeaker(std::string("A"), 0);
    std::thread reader([&] {
        for (int i = 0; i < 2000; ++i) {
            (void)speaker->segmentCount();
            (void)speaker->description();
            (void)timeline.hasSegments();
        }
    });
    for (int i = 0; i < 500; ++i) timeline.addPredictions({0.9f, 0.1f, 0.1f, 0.1f}, {0.9f, 0.9f});
    reader.join();
    EXPECT_GT(speaker->segmentCount(), 0);
}

}  // namespace
}  // namespace zov::speech
