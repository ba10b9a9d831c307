// Window planning: layout, speech end, energy measures, start lists and the plan.
#include <gtest/gtest.h>

#include "tests/speech/asr/chunked/fixtures.hpp"

namespace zov::speech::testing {
namespace {

constexpr std::int64_t F = 1280;

TEST(ChunkLayoutTest, ShippedSettings) {
    auto p = processorOver({});
    EXPECT_EQ(p.chunkLayout(true, AsrModelVersion::v2), (ChunkLayout{186 * F, 161 * F, 1280, 0}));
    EXPECT_EQ(p.chunkLayout(false, AsrModelVersion::v3), (ChunkLayout{239360, 162 * F, 0, 0}));
    p.noMelWarmupPrefixFrames = 7;
    EXPECT_EQ(p.chunkLayout(false, AsrModelVersion::v3).warmupPrefixSamples, 7 * F);
    EXPECT_EQ(p.chunkLayout(false, AsrModelVersion::tdtJa).warmupPrefixSamples, 0);
    EXPECT_EQ(p.chunkLayout(true, AsrModelVersion::v3).warmupPrefixSamples, 0);
    // The overlap never exceeds half a window, and a stride is at least a frame.
    EXPECT_EQ(p.strideSamples(10 * F), 5 * F);
    EXPECT_EQ(p.strideSamples(F), F);
}

struct PlanCase {
    const char* name;
    std::int64_t total;
    std::int64_t loudUntil;  // samples [0, loudUntil) carry sound
    std::vector<PlannedWindow> windows;
    std::vector<WindowFrames> frames;
};

TEST(WindowPlanTest, WorkedExamplesWithMelContextOnAV3Model) {
    const std::vector<PlanCase> cases{
        {"speech to the end", 600000, 600000,
         {{0, 0, 0, 0, 186 * F, 186 * F, false},
          {1, 161 * F, 0, 1280, 347 * F, 347 * F, false},
          {2, 322 * F, 39 * F, 0, 600000, 600000, true}},
         {{0, 186}, {161, 347}, {283, 468}}},
        {"speech ends at 560,000: back-filled, not last, nothing after", 600000, 560000,
         {{0, 0, 0, 0, 186 * F, 186 * F, false},
          {1, 161 * F, 0, 1280, 347 * F, 347 * F, false},
          {2, 322 * F, 70 * F, 0, 438 * F, 438 * F, false}},
         {{0, 186}, {161, 347}, {252, 438}}},
        {"speech only in the first second: the window after the speech end is dropped", 960000, 16000,
         {{0, 0, 0, 0, 186 * F, 186 * F, false},
          {1, 161 * F, 0, 1280, 347 * F, 347 * F, false},
          {2, 322 * F, 0, 1280, 508 * F, 508 * F, false},
          {3, 483 * F, 0, 1280, 669 * F, 669 * F, false}},
         {{0, 186}, {161, 347}, {322, 508}, {483, 669}}},
        {"no longer than a stride: one window flagged last", 161 * F, 161 * F,
         {{0, 0, 0, 0, 161 * F, 161 * F, true}},
         {{0, 161}}},
        {"empty recording", 0, 0, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> samples(static_cast<size_t>(c.total), 0.0f);
        fill(samples, 0, c.loudUntil, 0.1f);
        auto p = processorOver(samples);
        auto plan = p.planWindows(true, AsrModelVersion::v3, false);
        EXPECT_EQ(plan.windows, c.windows);
        EXPECT_EQ(plan.frames, c.frames);
    }
}

TEST(WindowPlanTest, VersionsChooseTheirStartsAndSpeechEnd) {
    std::vector<float> samples(600000, 0.0f);
    fill(samples, 0, 560000, 0.1f);
    auto p = processorOver(samples);
    // v2: grid with mel context, no speech end: the tail window reaches the file end.
    auto v2 = p.planWindows(true, AsrModelVersion::v2, false);
    ASSERT_EQ(v2.windows.size(), 3u);
    EXPECT_EQ(v2.windows[2], (PlannedWindow{2, 322 * F, 0, 1280, 600000, 600000, true}));
    // No models loaded behaves like v2.
    EXPECT_EQ(p.planWindows(true, std::nullopt, false).windows, v2.windows);
    // tdtJa: grid without context, with its speech end (back-filled tail).
    auto ja = p.planWindows(false, AsrModelVersion::tdtJa, false);
    ASSERT_FALSE(ja.windows.empty());
    EXPECT_EQ(ja.windows[1].contextSamples, 0);
    EXPECT_EQ(ja.windows[1].start, 162 * F);
    EXPECT_GT(ja.windows.back().warmupSamples, 0);
}

TEST(SpeechEndTest, FramesCountFromTheEnd) {
    // One frame of silence: no speech anywhere, the end is the length.
    EXPECT_EQ(processorOver(std::vector<float>(1280, 0.0f)).speechEndSamples(), 1280);
    EXPECT_EQ(processorOver({}).speechEndSamples(), 0);
    // Sound up to 5,000 of 10,000 samples: frames end at 10,000, 8,720, ...
    std::vector<float> v(10000, 0.0f);
    fill(v, 0, 5000, 0.1f);
    EXPECT_EQ(processorOver(v).speechEndSamples(), 10000 - 3 * 1280);
    // A level just below the threshold counts as silence.
    EXPECT_EQ(processorOver(level(5000, 0.0004f)).speechEndSamples(), 5000);
}

TEST(EnergyTest, FrameSumsAndBoundaryScores) {
    std::vector<float> v(3000, 0.0f);
    fill(v, 1280, 2560, 0.5f);
    fill(v, 2560, 3000, 1.0f);
    auto p = processorOver(v);
    auto sums = p.frameEnergySums();
    ASSERT_EQ(sums.size(), 3u);
    EXPECT_FLOAT_EQ(sums[0], 0);
    EXPECT_FLOAT_EQ(sums[1], 1280 * 0.25f);
    EXPECT_FLOAT_EQ(sums[2], 440);  // the last frame is shorter
    EXPECT_FLOAT_EQ(p.boundaryEnergyScore(1280, 1280), 0.125f);
    EXPECT_FLOAT_EQ(p.boundaryEnergyScore(0, 0), 0);
    EXPECT_FLOAT_EQ(p.boundaryEnergyScore(2560, 1280), (320 + 440) / 1720.0f);  // clipped at the end
}

TEST(WarmupPrefixTest, OnlyAQuietFifthOfASecondNeedsNone) {
    std::vector<float> v(20000, 0.0f);
    fill(v, 10000 + 3000, 10000 + 3100, 0.1f);  // noise in the last 20 ms frame of the look-ahead
    auto p = processorOver(v);
    EXPECT_FALSE(p.shouldUseWarmupPrefix(0));
    EXPECT_TRUE(p.shouldUseWarmupPrefix(10000));
    EXPECT_TRUE(p.shouldUseWarmupPrefix(18000));  // runs past the end
    EXPECT_TRUE(p.shouldUseWarmupPrefix(20000));
}

// Frame sums of a recording of `frames` frames, loud except the listed ones.
std::vector<float> sumsWithQuiet(std::int64_t frames, const std::vector<std::int64_t>& quiet) {
    std::vector<float> sums(static_cast<size_t>(frames), 1280 * 0.01f);
    for (auto q : quiet) sums[static_cast<size_t>(q)] = 0;
    return sums;
}

TEST(PauseCutTest, RunsOfQuietBoundaries) {
    auto p = processorOver(std::vector<float>(400 * F, 0.0f));
    const std::int64_t C = 187 * F;
    // Boundaries k are quiet when frames k-1 and k are both quiet.
    struct Case {
        const char* name;
        std::vector<std::int64_t> quietFrames;
        std::optional<std::int64_t> cut;
    } cases[] = {
        {"three quiet boundaries: the middle one", {180, 181, 182, 183}, 182 * F},
        {"two: nothing", {180, 181, 182}, std::nullopt},
        {"four: the earlier middle", {179, 180, 181, 182, 183}, 181 * F},
        {"the latest run wins", {150, 151, 152, 153, 180, 181, 182, 183}, 182 * F},
        {"before the last 5 s: nothing", {100, 101, 102, 103}, std::nullopt},
        {"all quiet: no energy at all", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sums = c.quietFrames.empty() ? std::vector<float>(400, 0.0f) : sumsWithQuiet(400, c.quietFrames);
        EXPECT_EQ(p.latestPauseCut(0, C, sums), c.cut);
    }
}

TEST(ChunkStartsTest, RegularGrid) {
    auto p = processorOver(std::vector<float>(1000, 0.0f));
    EXPECT_EQ(p.regularChunkStarts(400),
              (std::vector<ChunkStartDecision>{{0, false, false}, {400, false, false}, {800, false, false}}));
    EXPECT_EQ(p.regularChunkStarts(1000), (std::vector<ChunkStartDecision>{{0, false, false}}));
}

TEST(ChunkStartsTest, SilenceAlignedStarts) {
    const std::int64_t C = 239360, T = 162 * F;
    // Loud throughout with one quiet frame near the grid target: the coarse scan takes it.
    auto v = level(400 * F, 0.1f);
    std::fill(v.begin() + 159 * F, v.begin() + 164 * F, 0.0f);
    auto quiet = processorOver(v).silenceAlignedChunkStarts(C, T, true, false);
    ASSERT_GE(quiet.size(), 2u);
    EXPECT_EQ(quiet[1].start, 160 * F);
    EXPECT_TRUE(quiet[1].pauseCut);
    EXPECT_FALSE(quiet[1].useWarmupPrefix);  // quiet after the start
    // Loud throughout: neither scan finds a quiet point; grid fallback.
    auto loud = processorOver(level(400 * F, 0.1f)).silenceAlignedChunkStarts(C, T, false, false);
    EXPECT_EQ(loud, (std::vector<ChunkStartDecision>{{0, false, false}, {162 * F, false, false}, {324 * F, false, false}}));
    // Silence throughout: every coarse scan accepts its first candidate, 50 frames before the target.
    auto silent = processorOver(std::vector<float>(400 * F, 0.0f)).silenceAlignedChunkStarts(C, T, false, false);
    ASSERT_EQ(silent.size(), 3u);
    EXPECT_EQ(silent[1].start, 112 * F);
    EXPECT_EQ(silent[2].start, 274 * F);
    // Two equally quiet frames: the earlier wins.
    auto twins = level(400 * F, 0.1f);
    std::fill(twins.begin() + 150 * F, twins.begin() + 152 * F, 0.0f);
    std::fill(twins.begin() + 170 * F, twins.begin() + 172 * F, 0.0f);
    EXPECT_EQ(processorOver(twins).silenceAlignedChunkStarts(C, T, false, false)[1].start, 151 * F);
    // A quiet point at exactly 0.05 x the median is taken by the coarse scan: windows of amplitude 0.5
    // have mean square 0.25, and the window at frame 160 holds two samples of 4 among zeros, 32 / 2560 =
    // 0.0125 in single precision, the same float as 0.05 x 0.25.
    auto edge = level(400 * F, 0.5f);
    std::fill(edge.begin() + 159 * F, edge.begin() + 161 * F, 0.0f);
    edge[159 * F + 7] = edge[160 * F + 7] = 4.0f;
    EXPECT_EQ(processorOver(edge).silenceAlignedChunkStarts(C, T, false, false)[1],
              (ChunkStartDecision{160 * F, false, true}));
    // Shorter than a stride: the single start.
    EXPECT_EQ(processorOver(level(T, 0.1f)).silenceAlignedChunkStarts(C, T, false, false).size(), 1u);
}

TEST(ChunkStartsTest, LatePausesCutWindowsAndBoundTheirAudio) {
    // Sentences with 1 s pauses; with a ladder the plan starts at pauses and
    // a window's audio ends where the next window begins.
    std::vector<float> v(600000, 0.0f);
    for (std::int64_t s = 0; s < 600000; s += 96000) fill(v, s, s + 80000, 0.1f);
    auto p = processorOver(v);
    auto starts = p.silenceAlignedChunkStarts(239360, 162 * F, false, true);
    ASSERT_GE(starts.size(), 2u);
    EXPECT_TRUE(starts[1].pauseCut);
    EXPECT_EQ(starts[1].start % 96000 > 80000 || starts[1].start % 96000 == 0, true);
    auto plan = p.planWindows(false, AsrModelVersion::v3, true);
    ASSERT_GE(plan.windows.size(), 2u);
    EXPECT_EQ(plan.windows[0].audioEnd, plan.windows[1].start);
    for (const auto& w : plan.windows) EXPECT_EQ(w.contextSamples, 0);
}

}  // namespace
}  // namespace zov::speech::testing
