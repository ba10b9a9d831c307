#include <cmath>
#include <gtest/gtest.h>

#include "speech/tts/frontend/split_mix64.hpp"

namespace zov::speech {
namespace {

TEST(SplitMix64Test, PublishedSequenceAndDerivedDraws) {
    SplitMix64 rng(1234567);
    EXPECT_EQ(rng.next(), 6457827717110365317ULL);
    EXPECT_EQ(rng.next(), 3203168211198807973ULL);
    EXPECT_EQ(rng.next(), 9817491932198370423ULL);

    // A uniform is the top 53 bits of one output; a Gaussian takes exactly two outputs.
    SplitMix64 a(7), b(7);
    EXPECT_EQ(a.uniform(), double(b.next() >> 11) / 9007199254740992.0);
    a.gaussian();
    b.next();
    b.next();
    EXPECT_EQ(a.state(), b.state());

    // Gaussians over many draws: mean near 0, variance near 1.
    SplitMix64 g(42);
    double sum = 0, squares = 0;
    const int n = 200000;
    for (int i = 0; i < n; ++i) {
        const double v = g.gaussian();
        sum += v;
        squares += v * v;
    }
    EXPECT_NEAR(sum / n, 0.0, 0.01);
    EXPECT_NEAR(squares / n, 1.0, 0.02);
}

}  // namespace
}  // namespace zov::speech
