#include <gtest/gtest.h>

#include <random>

#include "speech/diarization/offline/weight_interpolation.hpp"
#include "tests/speech/diarization/offline/reference.hpp"

namespace zov::speech {
namespace {

using WeightInterpolation::InterpolationCoefficients;

TEST(WeightInterpolation, PixelCentreResampling) {
    const std::vector<float> four{1, 2, 3, 4};
    EXPECT_EQ(InterpolationCoefficients(4, 8).interpolate(four),
              (std::vector<float>{1, 1.25f, 1.75f, 2.25f, 2.75f, 3.25f, 3.75f, 4}));
    const std::vector<float> eight{0, 2, 4, 6, 8, 10, 12, 14};
    EXPECT_EQ(InterpolationCoefficients(8, 4).interpolate(eight), (std::vector<float>{1, 5, 9, 13}));
    EXPECT_EQ(InterpolationCoefficients(4, 4).interpolate(four), four);
    EXPECT_EQ(InterpolationCoefficients(1, 3).interpolate({7}), (std::vector<float>{7, 7, 7}));
    EXPECT_TRUE(InterpolationCoefficients(4, 8).interpolate({}).empty());
    // Too short an input reads zeros instead of past its end.
    EXPECT_EQ(InterpolationCoefficients(4, 4).interpolate({1, 2}), (std::vector<float>{1, 2, 0, 0}));
}

TEST(WeightInterpolation, MatchesNumpyInterp) {
    if (!zov::test::havePythonModule("numpy")) GTEST_SKIP() << "python3 with numpy absent";
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> uniform(0, 1);
    std::vector<float> input(589);
    for (auto& v : input) v = uniform(rng);
    std::vector<double> wide(input.begin(), input.end());
    const auto reference = zov::test::runReference(R"(
import sys, numpy as np
x = np.fromfile(sys.argv[1], dtype=np.float64)
n, out = len(x), []
for o in (250, 589, 1000):
    p = np.clip((np.arange(o) + 0.5) * n / o - 0.5, 0, n - 1)
    out.append(np.interp(p, np.arange(n), x))
np.concatenate(out).tofile(sys.argv[2])
)",
                                              wide);
    ASSERT_EQ(reference.size(), 250u + 589u + 1000u);
    std::size_t at = 0;
    for (int o : {250, 589, 1000}) {
        const auto ours = InterpolationCoefficients(589, o).interpolate(input);
        for (int i = 0; i < o; ++i) ASSERT_NEAR(ours[i], reference[at + i], 1e-4) << o << " at " << i;
        at += o;
    }
}

TEST(SilenceAwareFbank, SilentFramesFollowExactZeros) {
    std::vector<float> audio(16000, 0.0f);
    audio[1000] = 0.1f;
    const auto flags = SilenceAwareFbank::silentFrames(audio, 100);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(flags[i], !(i >= 4 && i <= 6)) << i;
    // A frame straddling the end counts what exists; frames past it are silent.
    std::vector<float> tail(500, 0.0f);
    tail[450] = 1;
    EXPECT_EQ(SilenceAwareFbank::silentFrames(tail, 5), (std::vector<bool>{true, false, false, true, true}));
    EXPECT_TRUE(SilenceAwareFbank::silentFrames(tail, 0).empty());
}

}  // namespace
}  // namespace zov::speech
