// Speaker utilities: distances, the assignment table, raw-list upkeep,
// interval operations and one clean embedding per speaker.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/base/util.hpp"
#include "speech/diarization/chunked/speaker_utilities.hpp"
#include "tests/speech/diarization/chunked/chunked_fixtures.hpp"

namespace zov::speech {
namespace {

namespace SU = SpeakerUtilities;
using test::axis;
using Intervals = std::vector<SU::Interval>;

constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(SpeakerUtilities, CosineDistance) {
    test::LogCapture log;
    EXPECT_FLOAT_EQ(SU::cosineDistance(axis(0), axis(0)), 0);
    EXPECT_FLOAT_EQ(SU::cosineDistance(axis(0), axis(0, -1)), 2);
    EXPECT_FLOAT_EQ(SU::cosineDistance(axis(0, 3), axis(1, 5)), 1);
    EXPECT_EQ(SU::cosineDistance(axis(0), axis(0, 1, 192)), kInf);
    EXPECT_TRUE(log.has("Invalid embeddings: a.count=256, b.count=192"));
    EXPECT_EQ(SU::cosineDistance({}, {}), kInf);
    EXPECT_EQ(SU::cosineDistance(axis(0), std::vector<float>(256, 0)), kInf);
    EXPECT_TRUE(log.has("Zero magnitude embedding detected"));

    // Within 0.001 of unit length the raw dot product is the similarity.
    const float nearUnit = std::sqrt(1.0005f);
    const float farUnit = std::sqrt(1.002f);
    EXPECT_EQ(SU::cosineDistance(axis(0, nearUnit), axis(0, nearUnit)), 0.0f) << "raw dot product, capped at 1";
    EXPECT_NEAR(SU::cosineDistance(axis(0, 0.9995f), test::atSimilarity(0.5f)), 1 - 0.9995f * 0.5f, 1e-6);
    EXPECT_NEAR(SU::cosineDistance(axis(0, farUnit), test::atSimilarity(0.5f)), 0.5f, 1e-6);
}

TEST(SpeakerUtilities, ValidationAndAveraging) {
    test::LogCapture log;
    EXPECT_FALSE(SU::validateEmbedding({}, 0.1f));
    EXPECT_TRUE(log.has("Empty embedding"));
    EXPECT_FALSE(SU::validateEmbedding(std::vector<float>(256, 0.006f), 0.1f));
    EXPECT_TRUE(log.has("Low magnitude embedding: "));
    EXPECT_TRUE(SU::validateEmbedding(std::vector<float>(256, 0.01f), 0.1f));
    auto nan = axis(0);
    nan[4] = std::nanf("");
    EXPECT_FALSE(SU::validateEmbedding(nan, 0.1f)) << "a NaN magnitude is not above the minimum";
    auto inf = axis(0);
    inf[4] = kInf;
    EXPECT_FALSE(SU::validateEmbedding(inf, 0.1f));
    EXPECT_TRUE(log.has("Embedding contains NaN or Inf"));

    EXPECT_FALSE(SU::averageEmbeddings({}));
    EXPECT_FALSE(SU::averageEmbeddings({{}}));
    const auto mean = SU::averageEmbeddings({axis(0, 2), axis(1, 1, 10), axis(1, 2)});
    ASSERT_TRUE(mean);
    EXPECT_FLOAT_EQ((*mean)[0], 1 / std::sqrt(2.0f));
    EXPECT_FLOAT_EQ((*mean)[1], 1 / std::sqrt(2.0f));

    const auto blend = SU::updateEmbedding(axis(0, 5), axis(1, 2), 0.75f);
    ASSERT_TRUE(blend);
    EXPECT_FLOAT_EQ((*blend)[0], 0.75f / std::hypot(0.75f, 0.25f));
    EXPECT_FALSE(SU::updateEmbedding({}, axis(1), 0.5f));
    EXPECT_FALSE(SU::updateEmbedding(axis(0), axis(1, 0.05f), 0.5f));
    EXPECT_TRUE(log.has("Invalid embeddings for update"));
}

TEST(SpeakerUtilities, AssignmentTable) {
    struct Case {
        float distance, duration;
        bool assign, update;
        const char* reason;
    };
    for (const Case& c : {Case{0.1f, 0.5f, true, false, "Very high confidence match"},
                          Case{0.1f, 4.0f, true, true, "Very high confidence match"},
                          Case{0.5f, 2.0f, true, false, "Sufficient confidence and duration"},
                          Case{0.4f, 5.0f, true, true, "Sufficient confidence and duration"},
                          Case{0.5f, 0.5f, false, false, "Duration too short"},
                          Case{0.7f, 9.0f, false, false, "Distance too far"}}) {
        const auto d = SU::shouldAssignSpeaker(c.distance, c.duration, SU::AssignmentConfig::macOS);
        EXPECT_EQ(d.shouldAssign, c.assign) << c.distance << " " << c.duration;
        EXPECT_EQ(d.shouldUpdate, c.update) << c.distance << " " << c.duration;
        EXPECT_EQ(d.reason, c.reason);
        EXPECT_FLOAT_EQ(d.confidence, 1 - c.distance);
    }
    EXPECT_FALSE(SU::shouldAssignSpeaker(0.6f, 2.0f, SU::AssignmentConfig::iOS).shouldAssign);
}

TEST(SpeakerUtilities, ClosestSpeakerAndCreation) {
    test::LogCapture log;
    const std::vector<Speaker> speakers{Speaker("a", "A", axis(1)), Speaker("b", "B", axis(0)),
                                        Speaker("c", "C", axis(0))};
    const auto best = SU::findClosestSpeaker(axis(0, 2), speakers);
    ASSERT_TRUE(best.speaker);
    EXPECT_EQ(best.speaker->id, "b") << "first of equal distances";
    EXPECT_FALSE(SU::findClosestSpeaker(axis(0), {}).speaker);

    const auto ok = SU::createSpeaker("9", std::nullopt, 5, axis(2, 4), SU::AssignmentConfig::current);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->name, "Speaker 9");
    EXPECT_EQ(ok->currentEmbedding, axis(2));
    EXPECT_FALSE(SU::createSpeaker("9", std::nullopt, 2, axis(2), SU::AssignmentConfig::current));
    EXPECT_TRUE(log.has("Failed to create speaker: Duration 2.0 < minimum 4.0"));
    const auto weak = SU::validateSpeakerCreation("9", "N", 5, axis(2, 0.05f), SU::AssignmentConfig::current);
    ASSERT_TRUE(std::holds_alternative<SU::SpeakerCreationFailure>(weak));
    EXPECT_EQ(std::get<SU::SpeakerCreationFailure>(weak).reason, "Invalid embedding: failed quality checks");
}

TEST(SpeakerUtilities, RawListUpkeep) {
    test::LogCapture log;
    std::vector<RawEmbedding> list;
    for (int i = 0; i < 3; ++i) list.emplace_back(uuidString(), axis(i), Date{double(i)});

    const auto full = SU::addRawEmbedding(list, "N", axis(9), Date{9}, 3);
    ASSERT_TRUE(full);
    ASSERT_EQ(full->updated.size(), 3u);
    EXPECT_EQ(full->updated.front().segmentId, list[1].segmentId);
    EXPECT_EQ(full->updated.back().segmentId, "N");
    EXPECT_TRUE(SU::addRawEmbedding({list[0], list[1]}, "N", axis(9), Date{9}, 50)->shouldRecalculate);
    EXPECT_FALSE(SU::addRawEmbedding({list[0]}, "N", axis(9), Date{9}, 50)->shouldRecalculate);
    EXPECT_FALSE(SU::addRawEmbedding(list, "Q", axis(9, 0.01f), Date{9}, 50));
    EXPECT_TRUE(log.has("Invalid embedding for segment Q"));
    EXPECT_FALSE(SU::addRawEmbedding({}, "N", axis(9), Date{9}, 0)) << "no capacity at all is refused";
    EXPECT_FALSE(SU::addRawEmbedding(list, "N", axis(9), Date{9}, -4));

    const auto removal = SU::removeRawEmbedding(list, list[1].segmentId);
    EXPECT_EQ(removal.updated.size(), 2u);
    EXPECT_EQ(removal.removed->segmentId, list[1].segmentId);
    EXPECT_TRUE(removal.shouldRecalculate);
    const auto none = SU::removeRawEmbedding(list, "missing");
    EXPECT_EQ(none.updated.size(), 3u);
    EXPECT_FALSE(none.removed || none.shouldRecalculate);

    std::vector<RawEmbedding> a, b;
    for (int i = 0; i < 30; ++i) a.emplace_back(uuidString(), axis(0), Date{double(i)});
    for (int i = 0; i < 30; ++i) b.emplace_back(uuidString(), axis(1), Date{100.0 + i});
    const auto m = SU::mergeSpeakers(a, 1, b, 2, 50);
    ASSERT_EQ(m.mergedRaw.size(), 50u);
    EXPECT_EQ(m.mergedRaw.front().timestamp, Date{129});
    EXPECT_EQ(m.mergedRaw.back().timestamp, Date{10});
    EXPECT_FLOAT_EQ(m.totalDuration, 3);
    const auto small = SU::mergeSpeakers({a[0]}, 1, {b[0]}, 2, 50);
    EXPECT_EQ(small.mergedRaw[0].segmentId, a[0].segmentId);
    EXPECT_FLOAT_EQ((*small.newMainEmbedding)[1], 1 / std::sqrt(2.0f));

    const auto update = SU::updateSpeakerWithSegment(axis(0), a, 3, 2, axis(1, 3), "S", 0.5f, 1);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->updatedRawEmbeddings.size(), 31u);
    EXPECT_FLOAT_EQ(update->updatedDuration, 5);
    EXPECT_FLOAT_EQ((*update->updatedMainEmbedding)[1], 1 / std::sqrt(2.0f));
    EXPECT_FALSE(SU::updateSpeakerWithSegment(axis(0), a, 3, 0.5f, axis(1), "S", 0.5f, 1));
}

TEST(SpeakerUtilities, IntervalOperations) {
    EXPECT_EQ(SU::merged({{1, 2}, {0, 1}, {3, 3}, {5, 4}}), (Intervals{{0, 2}}));
    EXPECT_EQ(SU::merged({{0, 5}, {1, 2}, {6, 7}}), (Intervals{{0, 5}, {6, 7}}));
    EXPECT_EQ(SU::subtract({{0, 10}}, {{2, 3}, {5, 6}}), (Intervals{{0, 2}, {3, 5}, {6, 10}}));
    EXPECT_EQ(SU::subtract({{0, 4}, {8, 9}}, {{-1, 1}, {3, 8.5}}), (Intervals{{1, 3}, {8.5, 9}}));
    EXPECT_EQ(SU::sharedWeights({{{0, 10}}, {{5, 15}}}), (std::vector<float>{7.5f, 7.5f}));
    EXPECT_EQ(SU::sharedWeights({{{0, 1}}, {{1, 2}}, {}}), (std::vector<float>{1, 1, 0}));
    EXPECT_EQ(SU::sharedWeights({{{0, 3}}, {{0, 3}}, {{0, 3}}}), (std::vector<float>{1, 1, 1}));
}

// A result with one segment per chunk of `id`, chunks at (start, end).
struct ResultBuilder {
    DiarizationResult result;
    ResultBuilder() { result.chunkEmbeddings.emplace(); }
    ResultBuilder& chunk(const std::string& id, double start, double end, std::vector<float> embedding,
                         bool segment = true) {
        if (segment) result.segments.emplace_back(id, embedding, float(start), float(end), 1.0f);
        result.chunkEmbeddings->push_back({id, 0, 0, start, end, std::move(embedding), {}});
        return *this;
    }
};

TEST(SpeakerUtilities, CleanEmbeddingsPerSpeaker) {
    test::LogCapture log;
    DiarizationResult bare;
    EXPECT_TRUE(SU::cleanEmbeddingsBySpeaker(bare, 1, 1, 0.3f, 0.5, 1).empty());
    EXPECT_TRUE(log.has("cleanEmbeddingsBySpeaker needs chunk embeddings; set exposeChunkEmbeddings = true"));

    // Speaker 1: three chunks, two alike and one far away (left out by the
    // medoid), plus a short chunk that counts only in the weights. Speaker 2
    // talks over 3 s of speaker 1's first chunk.
    ResultBuilder b;
    b.chunk("1", 0, 10, axis(0, 3))
        .chunk("1", 10, 20, test::atSimilarity(0.9f, 5))
        .chunk("1", 20, 30, axis(7))
        .chunk("1", 30, 30.5, axis(0))
        .chunk("2", 5, 8, axis(9))
        .chunk("", 0, 1, axis(0), false)
        .chunk("3", 50, 60, axis(1))
        .chunk("3", 60, 70, axis(2));
    const auto out = SU::cleanEmbeddingsBySpeaker(b.result, 1.0, 5.0, 0.3f, 0.5, 2);
    ASSERT_TRUE(out.count("1"));
    const float w0 = 7, w1 = 10;  // clean seconds of the two chosen chunks
    const auto e1 = test::atSimilarity(0.9f, 5);
    const float x = w0 + w1 * e1[0], y = w1 * e1[5], n = std::hypot(x, y);
    EXPECT_NEAR(out.at("1")[0], x / n, 1e-5);
    EXPECT_NEAR(out.at("1")[5], y / n, 1e-5);
    EXPECT_FALSE(out.count("2")) << "no clean speech";
    EXPECT_FALSE(out.count("3")) << "two chunks too far apart";
    EXPECT_FALSE(out.count(""));
    EXPECT_TRUE(SU::cleanEmbeddingsBySpeaker(b.result, 1.0, 5.0, 0.3f, 0.5, 3).empty()) << "minChunks";
    EXPECT_TRUE(SU::cleanEmbeddingsBySpeaker(b.result, 1.0, 17.5, 0.3f, 0.5, 2).empty()) << "minTotalCleanSpeech";

    // Consensus: three short chunks (12 s) count in the weights only; the one
    // chosen chunk holds 6 of 18 s.
    ResultBuilder c;
    c.chunk("4", 0, 4, axis(0)).chunk("4", 4, 8, axis(0)).chunk("4", 8, 12, axis(0)).chunk("4", 12, 18, axis(1));
    EXPECT_FALSE(SU::cleanEmbeddingsBySpeaker(c.result, 5, 1, 0.3f, 0.5, 1).count("4"));
    EXPECT_EQ(SU::cleanEmbeddingsBySpeaker(c.result, 5, 1, 0.3f, 0.3, 1).at("4"), axis(1));
}

}  // namespace
}  // namespace zov::speech
