#include <gtest/gtest.h>

#include "speech/tts/chatterbox/alignment_analyzer.hpp"

namespace zov::speech {
namespace {

// A row over `len` context positions with one peak at `at`.
std::vector<float> peak(std::int64_t len, std::int64_t at, float v = 1.0f) {
    std::vector<float> row(std::size_t(len), 0.0f);
    row[std::size_t(at)] = v;
    return row;
}

bool stopForced(const std::vector<float>& logits) {
    return logits[6562] == 32768.0f && logits[0] == -32768.0f;
}

TEST(ChatterboxAlignmentAnalyzerTest, HoldsTheStopBackUntilTheTextIsSpoken) {
    ChatterboxAlignmentAnalyzer a(5, 15);  // S = 10
    std::vector<float> logits(8194, 1.0f);
    // First step: only text index 0 (and 1) may carry weight, so the late peak is cut and p = 0.
    a.step(logits, {peak(40, 5 + 7)}, 6561);
    EXPECT_EQ(a.textPosition, 0);
    EXPECT_EQ(logits[6562], -32768.0f);
    EXPECT_EQ(a.alignment.back()[7], 0.0f);
    // Seven ahead is a jump and ignored; six ahead moves.
    a.currFramePos = 20;
    a.step(logits, {peak(40, 5 + 7)}, 1);
    EXPECT_EQ(a.textPosition, 0);
    a.step(logits, {peak(40, 5 + 6)}, 2);
    EXPECT_EQ(a.textPosition, 6);
    EXPECT_FALSE(a.complete);
    std::vector<float> fresh(8194, 1.0f);
    a.step(fresh, {peak(40, 5 + 7)}, 3);  // p = 7 = S - 3: complete, stop no longer held
    EXPECT_TRUE(a.complete);
    EXPECT_EQ(fresh[6562], 1.0f);
    EXPECT_EQ(a.completedAt, a.alignment.size());
}

TEST(ChatterboxAlignmentAnalyzerTest, ForcesTheStopOnRepeatLongTailAndReturn) {
    {  // token repetition, S = 4: never held back
        ChatterboxAlignmentAnalyzer a(2, 6);
        std::vector<float> logits(8194, 1.0f);
        a.step(logits, {peak(10, 2)}, 6561);
        a.step(logits, {peak(10, 2)}, 12);
        EXPECT_EQ(logits[6562], 1.0f);
        a.step(logits, {peak(10, 2)}, 12);
        EXPECT_TRUE(stopForced(logits));
    }
    {  // a drawn-out last word: tail mass over five steps after completion
        ChatterboxAlignmentAnalyzer a(0, 8);
        a.currFramePos = 100;
        a.textPosition = 5;
        std::vector<float> logits(8194, 1.0f);
        for (int i = 0; i < 6 && !stopForced(logits); ++i) a.step(logits, {peak(20, 7)}, 100 + i);
        EXPECT_TRUE(stopForced(logits));
        EXPECT_EQ(a.alignment.size() - *a.completedAt, 5u);
    }
    {  // attention back in early text after completion
        ChatterboxAlignmentAnalyzer a(0, 10);
        a.currFramePos = 100;
        a.textPosition = 6;
        std::vector<float> logits(8194, 1.0f);
        a.step(logits, {peak(20, 8)}, 1);
        ASSERT_TRUE(a.complete);
        for (int i = 0; i < 5; ++i) {
            auto row = peak(20, 6, 1.0f);
            row[1] = 0.99f;  // mass in the early text grows; nothing in the last three positions
            a.step(logits, {row}, 10 + i);
            EXPECT_FALSE(stopForced(logits)) << i;
        }
        {
            auto row = peak(20, 6, 1.0f);
            row[1] = 0.99f;
            a.step(logits, {row}, 20);
        }
        EXPECT_TRUE(stopForced(logits));
    }
}

}  // namespace
}  // namespace zov::speech
