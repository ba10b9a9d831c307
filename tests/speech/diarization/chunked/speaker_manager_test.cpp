// The speaker database: assignment thresholds, loading modes, permanence,
// merging, removal, upserts, segment moves and statistics.
#include <gtest/gtest.h>

#include <limits>

#include "platform/base/util.hpp"
#include "speech/diarization/chunked/speaker_manager.hpp"
#include "speech/diarization/chunked/speaker_utilities.hpp"
#include "tests/speech/diarization/chunked/chunked_fixtures.hpp"

namespace zov::speech {
namespace {

using test::axis;
using Mode = SpeakerInitializationMode;

SpeakerManager database() { return SpeakerManager(0.84f, 0.56f, 1.0f, 2.0f); }

Speaker known(const std::string& id, std::size_t direction, bool permanent = false, int raws = 1) {
    Speaker s(id, "Name " + id, axis(direction), 3.0f, Date{10}, Date{20}, permanent);
    for (int i = 0; i < raws; ++i) s.rawEmbeddings.emplace_back(uuidString(), axis(direction), Date{15.0 + i});
    return s;
}

TEST(SpeakerManager, FirstAssignmentFoundsSpeakerOne) {
    test::LogCapture log;
    auto db = database();
    const auto s = db.assignSpeaker(axis(0, 4), 1.0f);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->id, "1");
    EXPECT_EQ(s->name, "Speaker 1");
    EXPECT_EQ(s->rawEmbeddings.size(), 1u);
    EXPECT_EQ(s->currentEmbedding, axis(0));
    EXPECT_EQ(db.nextSpeakerId(), 2);
    EXPECT_TRUE(log.has("Created new speaker 1 (distance to closest: inf)"));

    EXPECT_FALSE(db.assignSpeaker(axis(1), 0.5f)) << "too short for a new speaker";
    EXPECT_TRUE(log.has("Audio segment too short (0.5s) to create new speaker"));
    EXPECT_FALSE(db.assignSpeaker(axis(1, 1, 255), 5.0f));
    EXPECT_TRUE(log.has("Invalid embedding size: 255"));
    EXPECT_EQ(db.speakerCount(), 1);
    EXPECT_EQ(db.nextSpeakerId(), 2);
}

TEST(SpeakerManager, ThresholdsAreStrictForAssignmentAndInclusiveForSearch) {
    auto db = database();
    db.assignSpeaker(axis(0), 1.0f);
    const auto probe = test::atSimilarity(0.3f);
    db.speakerThreshold = SpeakerUtilities::cosineDistance(probe, axis(0));
    EXPECT_EQ(db.findSpeaker(probe).id, "1");
    EXPECT_EQ(db.findMatchingSpeakers(probe).size(), 1u);
    const auto assigned = db.assignSpeaker(probe, 1.0f);
    EXPECT_EQ(assigned->id, "2") << "distance equal to the threshold founds a new speaker";
    EXPECT_FALSE(db.findSpeaker(axis(5)).id);
    EXPECT_EQ(db.findSpeaker(axis(5)).distance, std::numeric_limits<float>::infinity());
}

TEST(SpeakerManager, CloseMatchesUpdateAndLooserOnesOnlyAddTime) {
    auto db = database();  // assign below 0.84, update below 0.56
    db.assignSpeaker(axis(0), 1.0f);
    const auto loose = db.assignSpeaker(test::atSimilarity(0.3f), 2.0f);  // distance 0.7
    ASSERT_TRUE(loose);
    EXPECT_EQ(loose->id, "1");
    EXPECT_FLOAT_EQ(loose->duration, 3.0f);
    EXPECT_EQ(loose->updateCount, 1);
    EXPECT_EQ(loose->currentEmbedding, axis(0));
    EXPECT_EQ(loose->rawEmbeddings.size(), 1u);

    const auto close = db.assignSpeaker(test::atSimilarity(0.9f), 0.5f);  // distance 0.1
    EXPECT_EQ(close->updateCount, 2);
    EXPECT_EQ(close->rawEmbeddings.size(), 2u);
    EXPECT_FLOAT_EQ(close->duration, 3.5f);
    EXPECT_GT(close->currentEmbedding[1], 0.0f);
}

TEST(SpeakerManager, SilentSpeakerKeepsAZeroEmbedding) {
    auto db = database();
    const auto s = db.assignSpeaker(std::vector<float>(256, 0.0f), 2.0f);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->currentEmbedding, std::vector<float>(256, 0.0f));
    EXPECT_TRUE(s->rawEmbeddings.empty());
    EXPECT_EQ(db.assignSpeaker(axis(0), 2.0f)->id, "2");
}

TEST(SpeakerManager, NewNumbersSkipIdsAlreadyStored) {
    auto db = database();
    db.upsertSpeaker(known("9", 0));
    db.initializeKnownSpeakers({known("2", 1)}, Mode::skip, true);  // counter now follows 2
    EXPECT_EQ(db.nextSpeakerId(), 3);
    db.upsertSpeaker(known("3", 2));
    EXPECT_EQ(db.nextSpeakerId(), 4);
    db.initializeKnownSpeakers({known("2", 1)}, Mode::overwrite, false);
    EXPECT_EQ(db.nextSpeakerId(), 3);
    const auto fresh = db.assignSpeaker(axis(7), 2.0f);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->id, "4") << "3 is taken";
    EXPECT_EQ(db.getSpeaker("3")->currentEmbedding, axis(2)) << "the stored 3 stays";
    EXPECT_EQ(db.nextSpeakerId(), 5);
}

TEST(SpeakerManager, LoadingModes) {
    test::LogCapture log;
    auto db = database();
    db.initializeKnownSpeakers({known("3", 0), known("7", 1), known("x", 2)}, Mode::skip, true);
    EXPECT_EQ(db.speakerCount(), 3);
    EXPECT_EQ(db.nextSpeakerId(), 8);
    EXPECT_TRUE(log.has("Initialized with 3 known speakers, next ID will be: 8"));

    auto shortOne = known("4", 0);
    shortOne.currentEmbedding.resize(100);
    db.initializeKnownSpeakers({shortOne}, Mode::merge, true);
    EXPECT_TRUE(log.has("Skipping speaker 4 - invalid embedding size: 100"));

    struct Case {
        Mode mode;
        bool permanent;
        const char* line;
        const char* name;
        std::size_t raws;
        float duration;
    };
    for (const Case& c : {
             Case{Mode::skip, false, "Speaker 3 is already initialized. Skipping new speaker.", "Name 3", 1, 3},
             Case{Mode::merge, false, "Speaker 3 is already initialized. Merging with old speaker.", "New", 3, 5},
             Case{Mode::overwrite, false, "Speaker 3 is already initialized. Overwriting old speaker.", "New", 2, 2},
             Case{Mode::merge, true,
                  "Failed to merge Speaker 3 into Speaker 3 because the existing speaker is permanent. Skipping",
                  "Name 3", 1, 3},
             Case{Mode::overwrite, true, "Failed to overwrite Speaker 3 because it is permanent. Skipping", "Name 3",
                  1, 3},
         }) {
        auto copy = db;
        if (c.permanent) copy.makeSpeakerPermanent("3");
        log.clear();
        Speaker incoming = known("3", 5, false, 2);
        incoming.name = "New";
        incoming.duration = 2;
        copy.initializeKnownSpeakers({incoming}, c.mode, true);
        EXPECT_TRUE(log.has(c.line)) << c.line;
        const auto s = copy.getSpeaker("3");
        EXPECT_EQ(s->name, c.name) << c.line;
        EXPECT_EQ(s->rawEmbeddings.size(), c.raws) << c.line;
        EXPECT_FLOAT_EQ(s->duration, c.duration) << c.line;
        EXPECT_EQ(copy.speakerCount(), 3) << c.line;
        EXPECT_EQ(db.getSpeaker("3")->name, "Name 3") << "copies are independent";
    }

    // Reset mode keeps permanent speakers only; the counter follows what is loaded.
    db.makeSpeakerPermanent("x");
    db.initializeKnownSpeakers({known("5", 4)}, Mode::reset, true);
    EXPECT_EQ(db.speakerIds(), (std::vector<std::string>{"5", "x"}));
    EXPECT_EQ(db.nextSpeakerId(), 6);
}

TEST(SpeakerManager, ResetAndPermanence) {
    test::LogCapture log;
    auto db = database();
    db.initializeKnownSpeakers({known("4", 0, true), known("x", 1, true), known("9", 2)}, Mode::skip, true);
    db.reset(true);
    EXPECT_EQ(db.permanentSpeakerIds(), (std::vector<std::string>{"4", "x"}));
    EXPECT_EQ(db.nextSpeakerId(), 5);
    EXPECT_TRUE(log.has("Speaker database reset"));

    db.revokePermanence("4");
    EXPECT_EQ(db.permanentSpeakerIds(), (std::vector<std::string>{"x"}));
    EXPECT_TRUE(log.has("Revoking permanence from speaker 4."));
    db.makeSpeakerPermanent("nobody");
    EXPECT_TRUE(log.has("Failed to mark speaker nobody as permanent (speaker not found)."));
    db.revokePermanence("nobody");
    EXPECT_TRUE(log.has("Failed to revoke permanence from speaker nobody (speaker not found)."));
    db.resetPermanentFlags();
    EXPECT_TRUE(db.permanentSpeakerIds().empty());
    db.reset(false);
    EXPECT_EQ(db.speakerCount(), 0);
    EXPECT_EQ(db.nextSpeakerId(), 1);
}

TEST(SpeakerManager, MergingPairsAndSources) {
    test::LogCapture log;
    auto db = database();
    db.initializeKnownSpeakers({known("a", 0, true), known("b", 0), known("c", 9)}, Mode::skip, true);
    const auto pairs = db.findMergeablePairs();
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0], (SpeakerManager::MergePair{"b", "a"})) << "the non-permanent one merges";

    db.makeSpeakerPermanent("b");
    EXPECT_TRUE(db.findMergeablePairs().empty());
    EXPECT_TRUE(log.has("findMergeablePairs: Skipping "));
    EXPECT_EQ(db.findMergeablePairs(std::nullopt, false).size(), 1u);
    EXPECT_EQ(db.findMergeablePairs(1.5f, true).size(), 2u);

    log.clear();
    db.mergeSpeaker("a", "a");
    db.mergeSpeaker("c", "missing");
    db.mergeSpeaker("b", "c");  // permanent source stays
    EXPECT_TRUE(log.entries().empty());
    EXPECT_EQ(db.speakerCount(), 3);
    db.mergeSpeaker("c", "b", std::string("Both"));
    EXPECT_FALSE(db.hasSpeaker("c"));
    EXPECT_EQ(db.getSpeaker("b")->name, "Both");
    EXPECT_EQ(db.getSpeaker("b")->rawEmbeddings.size(), 2u);
    db.mergeSpeaker("b", "a", std::nullopt, false);
    EXPECT_EQ(db.speakerIds(), (std::vector<std::string>{"a"}));
}

TEST(SpeakerManager, Removal) {
    test::LogCapture log;
    auto db = database();
    db.initializeKnownSpeakers({known("1", 0, true), known("2", 1), known("3", 2)}, Mode::skip, true);
    db.removeSpeaker("1");
    EXPECT_TRUE(log.has("Failed to remove speaker: 1 (Speaker is permanent)"));
    db.removeSpeaker("8");
    EXPECT_TRUE(log.has("Failed to remove speaker: 8 (Speaker not found)"));
    db.removeSpeaker("3");
    EXPECT_TRUE(log.has("Removing speaker: 3"));

    auto all = db;
    int asked = 0;
    all.removeSpeakers([&](const Speaker&) { return ++asked > 0; });
    EXPECT_EQ(asked, 2) << "asked for the permanent one too";
    EXPECT_EQ(all.speakerIds(), (std::vector<std::string>{"1"}));
    all.removeSpeakers([](const Speaker&) { return true; }, false);
    EXPECT_EQ(all.speakerCount(), 0);

    db.assignSpeaker(axis(9), 2.0f);  // updated now
    db.removeSpeakersInactive(Date{20.5});
    EXPECT_EQ(db.speakerIds(), (std::vector<std::string>{"1", "4"}));
    db.removeSpeakersInactive(0.0, false);
    EXPECT_EQ(db.speakerCount(), 0) << "everyone was updated before the call";
    EXPECT_TRUE(log.has("Removing speaker 2 due to inactivity"));
    EXPECT_EQ(db.nextSpeakerId(), 5) << "removal leaves the counter";
}

TEST(SpeakerManager, UpsertAndSegmentMoves) {
    test::LogCapture log;
    auto db = database();
    db.assignSpeaker(axis(0), 2.0f);
    db.assignSpeaker(axis(1), 2.0f);
    db.assignSpeaker(axis(2), 2.0f);
    db.assignSpeaker(axis(3), 2.0f);
    db.upsertSpeaker("42", std::nullopt, axis(4, 2), 1, {}, 3, std::nullopt, Date{5}, true);
    EXPECT_EQ(db.nextSpeakerId(), 43);
    EXPECT_EQ(db.getSpeaker("42")->name, "42");
    EXPECT_EQ(db.getSpeaker("42")->currentEmbedding, axis(4));
    EXPECT_TRUE(log.has("Inserted new speaker: 42"));

    db.upsertSpeaker("42", std::nullopt, axis(5, 2), 9, {}, 7, std::nullopt, std::nullopt, false);
    const auto s = *db.getSpeaker("42");
    EXPECT_TRUE(s.isPermanent);
    EXPECT_EQ(s.currentEmbedding, axis(5, 2)) << "an update stores the embedding as given";
    EXPECT_EQ(s.updateCount, 7);
    EXPECT_EQ(s.name, "42");
    EXPECT_GT(s.updatedAt, Date{5});
    EXPECT_TRUE(log.has("Updated existing speaker: 42"));

    const auto segment = db.getSpeaker("1")->rawEmbeddings[0].segmentId;
    EXPECT_TRUE(db.reassignSegment(segment, "1", "2"));
    EXPECT_TRUE(db.getSpeaker("1")->rawEmbeddings.empty());
    EXPECT_EQ(db.getSpeaker("2")->rawEmbeddings.size(), 2u);
    EXPECT_EQ(db.getSpeaker("2")->rawEmbeddings.back().segmentId, segment);
    EXPECT_EQ(db.getSpeaker("1")->currentEmbedding, axis(0));
    EXPECT_EQ(db.getSpeaker("2")->currentEmbedding, axis(1));
    EXPECT_FALSE(db.reassignSegment(segment, "1", "2"));
    EXPECT_TRUE(log.has("Segment " + segment + " not found in speaker 1"));
    EXPECT_FALSE(db.reassignSegment(segment, "1", "nobody"));
    EXPECT_TRUE(log.has("One or both speakers not found: from=1, to=nobody"));
}

TEST(SpeakerManager, StatisticsAndSortedIds) {
    test::LogCapture log;
    auto db = database();
    EXPECT_EQ(db.getGlobalSpeakerStats().totalSpeakers, 0);
    EXPECT_TRUE(log.entries().empty());
    db.upsertSpeaker("10", "A", axis(0), 1.5f, {}, 15, std::nullopt, std::nullopt, false);
    db.upsertSpeaker("9", "B", axis(1), 2.0f, {RawEmbedding(uuidString(), axis(1), Date{1})}, 9, std::nullopt,
                     std::nullopt, false);
    auto stats = db.getGlobalSpeakerStats();
    EXPECT_EQ(stats.totalSpeakers, 2);
    EXPECT_FLOAT_EQ(stats.totalDuration, 3.5f);
    EXPECT_FLOAT_EQ(stats.averageConfidence, 1.0f);
    EXPECT_EQ(stats.speakersWithHistory, 1);
    EXPECT_TRUE(log.has("Global stats - Speakers: 2, Duration: 3.5s, Avg confidence: 1.20, With history: 1"));
    db.upsertSpeaker("10", "A", axis(0), 1.5f, {}, 3, std::nullopt, std::nullopt, false);
    db.upsertSpeaker("9", "B", axis(1), 2.0f, {}, 5, std::nullopt, std::nullopt, false);
    EXPECT_FLOAT_EQ(db.getGlobalSpeakerStats().averageConfidence, 0.4f);

    db.upsertSpeaker("2", "C", axis(2), 1, {}, 1, std::nullopt, std::nullopt, false);
    EXPECT_EQ(db.speakerIds(), (std::vector<std::string>{"10", "2", "9"}));
    EXPECT_EQ(db.getCurrentSpeakerNames(), db.speakerIds());
    EXPECT_EQ(db.findSpeakers([](const Speaker& s) { return s.name == "C"; }), (std::vector<std::string>{"2"}));
}

}  // namespace
}  // namespace zov::speech
