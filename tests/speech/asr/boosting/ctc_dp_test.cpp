#include <gtest/gtest.h>

#include <cmath>

#include "speech/asr/boosting/ctc_dp.hpp"

namespace zov::speech {
namespace {

using namespace CtcDPAlgorithm;

// Frames over a vocabulary of 4 pieces plus blank (id 4). Each frame puts
// log(0.9) on one id and spreads the rest.
constexpr int kBlank = 4;
std::vector<float> frame(int id) {
    std::vector<float> f(5, std::log(0.025f));
    f[static_cast<std::size_t>(id)] = std::log(0.9f);
    return f;
}
LogProbMatrix frames(std::initializer_list<int> ids) {
    LogProbMatrix m;
    for (int id : ids) m.push_back(frame(id));
    return m;
}

TEST(CtcDP, FindsKeywordWithStartAndEnd) {
    auto m = frames({4, 4, 1, 2, 4, 4});
    auto d = ctcWordSpotMultiple(m, {1, 2}, -5.0f, true, kBlank);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].startFrame, 2);
    EXPECT_EQ(d[0].endFrame, 4);
    // The peak is where the keyword ends; the blanks after it only lower the score.
    EXPECT_NEAR(d[0].score, (2 * std::log(0.9f)) / 2, 1e-5);
}

TEST(CtcDP, EmptyInputsAndTooFewFrames) {
    EXPECT_TRUE(ctcWordSpotMultiple({}, {1}, -100, true, kBlank).empty());
    EXPECT_TRUE(ctcWordSpotMultiple(frames({1}), {}, -100, true, kBlank).empty());
    EXPECT_TRUE(ctcWordSpotMultiple(frames({1}), {1, 2}, -100, true, kBlank).empty());
    auto st = terminalStates(frames({1, 2}), {}, kBlank);
    EXPECT_EQ(st.scores, std::vector<float>(3, 0.0f));
}

TEST(CtcDP, RepeatedTokenNeedsBlankBetween) {
    auto two = terminalStates(frames({1, 1}), {1, 1}, kBlank);
    EXPECT_EQ(two.scores[2], floorScore);
    auto three = terminalStates(frames({1, 4, 1}), {1, 1}, kBlank);
    EXPECT_GT(three.scores[3], floorScore);
    auto distinct = terminalStates(frames({1, 2}), {1, 2}, kBlank);
    EXPECT_NEAR(distinct.scores[2], 2 * std::log(0.9f), 1e-5);
}

TEST(CtcDP, WildcardsAndOutOfRowIds) {
    // Only wildcards: divided by 1 (not 0), emissions free.
    auto d = ctcWordSpotMultiple(frames({0, 0}), {-1}, -1.0f, false, kBlank);
    ASSERT_FALSE(d.empty());
    EXPECT_FLOAT_EQ(d[0].score, 0.0f);
    EXPECT_EQ(nonWildcardCount({-1, 3, -1}), 1);
    // A token outside the row gets the floor; a blank id outside counts 0.
    auto st = terminalStates(frames({1}), {9}, kBlank);
    EXPECT_EQ(st.scores[1], floorScore);
    auto noBlank = terminalStates(frames({1, 0}), {1}, 99);
    EXPECT_NEAR(noBlank.scores[2], std::log(0.9f), 1e-5);  // final blank adds 0
    EXPECT_EQ(noBlank.ends[2], 1);
}

TEST(CtcDP, TieBetweenLastSymbolAndFinalBlankReportsLastSymbol) {
    // At frame 2 the token heard afresh (-1) and the token of frame 1
    // followed by a certain blank (-1 + 0) score exactly the same.
    LogProbMatrix m{{0.0f, -1.0f, -9, -9, -1.0f}, {-9, -1.0f, -9, -9, 0.0f}};
    auto st = terminalStates(m, {1}, kBlank);
    EXPECT_EQ(st.scores[2], -1.0f);
    EXPECT_EQ(st.starts[2], 1);
    EXPECT_EQ(st.ends[2], 2);  // the token state (ending at frame 2) wins the tie, not the blank's 1
}

TEST(CtcDP, PeakScanPlateauAndThresholds) {
    // Plateau: the keyword [0] is best over frames 2..3 then falls.
    LogProbMatrix m{frame(3), frame(0), {0, -50, -50, -50, 0}, {0, -50, -50, -50, 0}, frame(3)};
    auto d = ctcWordSpotMultiple(m, {0}, -100, false, kBlank);
    ASSERT_FALSE(d.empty());
    // Score equal to minScore qualifies; above it nothing does.
    auto best = d[0].score;
    EXPECT_EQ(ctcWordSpotMultiple(m, {0}, best, false, kBlank).size(), 1u);
    EXPECT_TRUE(ctcWordSpotMultiple(m, {0}, best + 0.001f, false, kBlank).empty());
}

TEST(CtcDP, MergeOverlappingDetections) {
    using V = std::vector<Detection>;
    EXPECT_EQ(mergeOverlappingDetections(V{{-3, 10, 20}, {-2, 15, 25}}), (V{{-2, 15, 25}}));
    EXPECT_EQ(mergeOverlappingDetections(V{{-3, 10, 20}, {-4, 15, 25}}), (V{{-3, 10, 25}}));
    EXPECT_EQ(mergeOverlappingDetections(V{{-3, 10, 20}, {-3, 20, 30}}), (V{{-3, 10, 30}}));  // touching
    EXPECT_EQ(mergeOverlappingDetections(V{{-1, 30, 40}, {-3, 10, 20}}), (V{{-3, 10, 20}, {-1, 30, 40}}));
    // Without merging, detections come in frame order.
    auto d = ctcWordSpotMultiple(frames({1, 4, 4, 4, 1, 4}), {1}, -3.0f, false, kBlank);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_LT(d[0].endFrame, d[1].endFrame);
}

}  // namespace
}  // namespace zov::speech
