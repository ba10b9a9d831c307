// One-window geometry, hypothesis conversion, the plan decision, and the
// pieces of seam gap repair.
#include <gtest/gtest.h>

#include "speech/asr/tdt/decoder.hpp"
#include "tests/speech/asr/chunked/fixtures.hpp"

namespace zov::speech::testing {
namespace {

constexpr std::int64_t kFrame = 1280;

struct GeometryCase {
    const char* name;
    std::int64_t total, start, warmup, speechEnd;
    bool empty;
    std::int64_t warm, end;
    bool last;
    WindowFrames frames;
};

TEST(ChunkGeometryTest, Cases) {
    const std::vector<GeometryCase> cases{
        {"start at the end of the file: nothing", 300000, 300000, 0, 300000, true, 0, 0, false, {}},
        {"last window back-filled to the speech end", 300000, 162 * kFrame, 0, 300000, false, 114 * kFrame, 300000, true, {48, 234}},
        {"speech ends early: not last, ends one frame step after it", 300000, 162 * kFrame, 0, 250000, false, 153 * kFrame,
         196 * kFrame, false, {9, 196}},
        {"back-fill never reaches before sample 0", 20000, 2560, 0, 20000, false, 2560, 20000, true, {0, 15}},
        {"a first window is not back-filled", 100000, 0, 0, 100000, false, 0, 100000, true, {0, 78}},
        {"a requested warm-up in a long file", 10000000, 162 * kFrame, 8960, 10000000, false, 8960, 342 * kFrame, false,
         {155, 342}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = processorOver(std::vector<float>(static_cast<size_t>(c.total), 0.0f));
        auto g = p.chunkGeometry(c.start, 239360, c.warmup, c.speechEnd);
        EXPECT_EQ(g.isEmpty, c.empty);
        if (c.empty) continue;
        EXPECT_EQ(g.warmupSamples, c.warm);
        EXPECT_EQ(g.end, c.end);
        EXPECT_EQ(g.isLastChunk, c.last);
        EXPECT_EQ(g.frames, c.frames);
        EXPECT_EQ(g.sampleCount, g.end - (c.start - g.warmupSamples));
    }
}

TEST(TokenRecordsTest, HypothesisConversion) {
    TdtHypothesis h;
    h.ySequence = {5, 6};
    h.timestamps = {10, 11};
    h.tokenConfidences = {0.9f, 0.8f};
    auto records = ChunkProcessor::tokenRecords(h, 20);  // no durations: zeros
    EXPECT_EQ(records, (std::vector<TokenRecord>{{5, 10, 0.9f, 0}, {6, 11, 0.8f, 0}}));
    EXPECT_TRUE(ChunkProcessor::tokenRecords(h, 0).empty());
    h.timestamps.push_back(12);
    try {
        ChunkProcessor::tokenRecords(h, 20);
        ADD_FAILURE();
    } catch (const ASRError& e) {
        EXPECT_EQ(e.payload(), "Token, timestamp, and confidence arrays are misaligned");
    }
}

struct DecisionCase {
    const char* name;
    ChunkProcessor::DualDecodeProbe probe;
    char decision;
    std::string line;  // empty: not checked
};

TEST(DualDecodeDecisionTest, Rules) {
    const std::vector<DecisionCase> cases{
        {"no probe window", {}, 'A',
         "[dual-decode probe] A=(n=0, conf=-inf) B=(n=0, conf=-inf) C=(n=0, conf=-inf) B/A=1.0 C/A=1.0 C-agree=1.0 -> A"},
        {"C: more tokens, agreeing, as confident", {10, 10, 12, 9.0f, 9.0f, 11.1f, 8}, 'C', ""},
        {"C's confidence too high: not C, and B's ratio is 1", {10, 10, 12, 9.0f, 9.0f, 11.4f, 8}, 'A', ""},
        {"B at a ratio of exactly 0.9, a little more confident", {10, 9, 10, 9.0f, 8.118f, 9.0f, 10}, 'B', ""},
        {"B at 0.91", {100, 91, 100, 90.0f, 82.0f, 90.0f, 100}, 'A', ""},
        {"B at 0.59", {100, 59, 100, 90.0f, 53.2f, 90.0f, 100}, 'A', ""},
        {"nothing in A while B and C found tokens", {0, 5, 9, 0.0f, 4.5f, 8.1f, 0}, 'A', ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [decision, line] = ChunkProcessor::dualDecodeDecision(c.probe);
        EXPECT_EQ(decision, c.decision) << line;
        if (!c.line.empty()) {
            EXPECT_EQ(line, c.line);
        }
    }
}

enum : std::int64_t { kGeomThe = 1, kGeomCat = 2, kGeomHel = 3, kGeomLo = 4, kGeomComma = 5, kGeomStop = 6, kGeomSat = 7, kGeomMat = 8 };
const Vocabulary& repairAndGeometryVocabulary() {
    static const Vocabulary v{{kGeomThe, kMark + "the"}, {kGeomCat, kMark + "cat"}, {kGeomHel, kMark + "hel"}, {kGeomLo, "lo"},
                              {kGeomComma, ","},         {kGeomStop, "."},          {kGeomSat, kMark + "sat"}, {kGeomMat, kMark + "mat"}};
    return v;
}

std::vector<TokenRecord> candidate(const std::vector<TokenRecord>& decoded, std::int64_t gapStart, std::int64_t gapEnd,
                                   std::optional<ChunkProcessor::NeighborWord> lead,
                                   ChunkProcessor::NeighborWord tail, bool withSafeSet = true) {
    std::vector<std::int64_t> ids, ts, durations;
    std::vector<float> confidences;
    for (const auto& t : decoded) {
        ids.push_back(t.token);
        ts.push_back(t.timestamp);
        confidences.push_back(t.confidence);
        durations.push_back(t.duration);
    }
    auto safe = withSafeSet ? ChunkProcessor::spliceSafeTokenIds(repairAndGeometryVocabulary()) : std::nullopt;
    return ChunkProcessor::spliceCandidate(ids, ts, confidences, durations, gapStart, gapEnd, lead, tail, safe,
                                           repairAndGeometryVocabulary());
}

struct SpliceCase {
    const char* name;
    std::vector<TokenRecord> decoded;
    std::optional<ChunkProcessor::NeighborWord> lead;
    std::vector<std::int64_t> ids;
    std::vector<std::int64_t> frames;
};

TEST(SpliceCandidateTest, Cases) {
    const ChunkProcessor::NeighborWord tail{"mat", 130};
    const ChunkProcessor::NeighborWord lead{"cat", 100};
    const std::vector<SpliceCase> cases{
        {"the lead word heard again 1 frame after its start is dropped", {tok(kGeomCat, 101), tok(kGeomSat, 110)}, lead,
         {kGeomSat}, {110}},
        {"5 frames later with the same text: dropped", {tok(kGeomCat, 105), tok(kGeomSat, 110)}, lead, {kGeomSat}, {110}},
        {"8 frames later: kept", {tok(kGeomCat, 108), tok(kGeomSat, 110)}, lead, {kGeomCat, kGeomSat}, {108, 110}},
        {"the tail word heard early is dropped", {tok(kGeomSat, 110), tok(kGeomMat, 125)}, lead, {kGeomSat}, {110}},
        {"outside the gap: nothing", {tok(kGeomSat, 100), tok(kGeomMat, 129)}, lead, {}, {}},
        {"no lead word: from the gap start on", {tok(kGeomSat, 100), tok(kGeomLo, 101)}, std::nullopt, {kGeomSat, kGeomLo}, {100, 101}},
        {"a word finished past the gap end belongs after it",
         {tok(kGeomSat, 110), tok(kGeomHel, 120), tok(kGeomLo, 131)}, lead, {kGeomSat}, {110}},
        {"a word finished inside the gap keeps its tail, clamped",
         {tok(kGeomHel, 120), tok(kGeomLo, 121), tok(kGeomMat, 140)}, lead, {kGeomHel, kGeomLo}, {120, 121}},
        {"a leading word piece is trimmed", {tok(kGeomLo, 110), tok(kGeomSat, 112)}, lead, {kGeomSat}, {112}},
        {"one closing punctuation mark stays", {tok(kGeomSat, 110), tok(kGeomComma, 111), tok(kGeomStop, 112)}, lead,
         {kGeomSat, kGeomComma}, {110, 111}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = candidate(c.decoded, 100, 130, c.lead, tail);
        EXPECT_EQ(idsOf(out), c.ids);
        EXPECT_EQ(framesOf(out), c.frames);
    }
}

TEST(SeamRepairPiecesTest, ConfidenceMedian) {
    auto with = [](std::vector<float> c) {
        std::vector<TokenRecord> t;
        for (float v : c) t.push_back(tok(1, 1, v));
        return ChunkProcessor::isConfidentSplice(t);
    };
    EXPECT_FALSE(with({}));
    EXPECT_FALSE(with({0.69f, 0.69f, 0.95f}));
    EXPECT_TRUE(with({0.7f}));
    EXPECT_TRUE(with({0.5f, 0.7f}));  // the upper median
}

TEST(SeamRepairPiecesTest, NeighbourWords) {
    const std::vector<TokenRecord> tokens{tok(kGeomComma, 5), tok(kGeomThe, 10), tok(kGeomHel, 12), tok(kGeomLo, 13), tok(kGeomComma, 14)};
    const auto safe = ChunkProcessor::spliceSafeTokenIds(repairAndGeometryVocabulary());
    EXPECT_EQ(ChunkProcessor::neighborWord(tokens, 4, -1, safe, repairAndGeometryVocabulary()), (ChunkProcessor::NeighborWord{"hello", 12}));
    EXPECT_EQ(ChunkProcessor::neighborWord(tokens, 4, -1, std::nullopt, repairAndGeometryVocabulary()),
              (ChunkProcessor::NeighborWord{"lo", 13}));
    EXPECT_EQ(ChunkProcessor::neighborWord(tokens, 0, 1, safe, repairAndGeometryVocabulary()), (ChunkProcessor::NeighborWord{"the", 10}));
    // The walk stops at the list's end even on punctuation.
    EXPECT_EQ(ChunkProcessor::neighborWord({tok(kGeomComma, 3)}, 0, 1, safe, repairAndGeometryVocabulary()),
              (ChunkProcessor::NeighborWord{"", 3}));
}

TEST(SeamRepairPiecesTest, SpeechThresholdAndSpeechLikeSeconds) {
    EXPECT_FLOAT_EQ(processorOver(std::vector<float>(64000, 0.0f)).adaptiveSpeechRmsThreshold(), 0.008f);
    EXPECT_NEAR(processorOver(level(64000, 0.01f)).adaptiveSpeechRmsThreshold(), 0.003f, 1e-6);
    EXPECT_FLOAT_EQ(processorOver(level(64000, 0.5f)).adaptiveSpeechRmsThreshold(), 0.008f);
    EXPECT_FLOAT_EQ(processorOver(level(64000, 0.0001f)).adaptiveSpeechRmsThreshold(), 0.0005f);
    // 6 frames above the threshold are 0.48 s; 7 are 0.56 s.
    std::vector<float> v(20 * kFrame, 0.0f);
    fill(v, 2 * kFrame, 9 * kFrame, 0.1f);
    auto p = processorOver(v);
    EXPECT_NEAR(p.speechLikeSeconds(0, 20 * kFrame, 0.01f), 0.56, 1e-9);
    EXPECT_NEAR(p.speechLikeSeconds(3 * kFrame, 20 * kFrame, 0.01f), 0.48, 1e-9);
    EXPECT_NEAR(p.speechLikeSeconds(0, 20 * kFrame, 0.2f), 0.0, 1e-9);
}

}  // namespace
}  // namespace zov::speech::testing
