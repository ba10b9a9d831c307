#include "speech/tts/luxtts/continuation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "speech/tts/luxtts/errors.hpp"
#include "speech/tts/luxtts/solver.hpp"

namespace zov::speech {
namespace {

namespace Cn = LuxTtsContinuation;
namespace S = LuxTtsSolver;
using Ids = std::vector<std::int64_t>;

TEST(LuxTtsSolverTest, EstimatesGridAndBlocks) {
    EXPECT_EQ(S::featuresLength(100, 20, 30, 1.0), 250);
    EXPECT_EQ(S::generatedFrames(100, 20, 31, 2.0), 78);  // 77.5 rounded up
    EXPECT_GT(S::generatedFrames(100, 20, 30, 1e-300), 1e300);  // no integer could hold it
    EXPECT_TRUE(std::isnan(S::generatedFrames(0, 0, 30, 1.0)));
    const auto t = S::timeSteps(4, 0.5);
    const double expected[] = {0, 1.0 / 7, 1.0 / 3, 3.0 / 5, 1};
    ASSERT_EQ(t.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(t[std::size_t(i)], expected[i], 1e-15);

    EXPECT_EQ(S::tokensIndex(3, 8), (Ids{0, 0, 1, 1, 2, 2, 3, 3}));
    EXPECT_EQ(S::tokensIndex(3, 9), (Ids{0, 0, 0, 1, 1, 1, 2, 2, 2}));
    try {
        S::tokensIndex(30, 3);
        FAIL();
    } catch (const LuxTtsError& e) {
        EXPECT_EQ(e.kind(), LuxTtsError::Kind::degenerateDuration);
        EXPECT_NE(std::string(e.what()).find("features length 3 < token count 30"), std::string::npos);
    }
}

TEST(LuxTtsSolverTest, UpdateLandsOnTheTargetAndNoiseIsSeeded) {
    // With v = (target - x) / (1 - t) every step's data estimate is the target.
    const std::vector<double> target = {0.5, -2.0, 3.0};
    std::vector<double> x = {1.0, 1.0, -1.0};
    const auto t = S::timeSteps(4, 0.5);
    for (int k = 0; k < 4; ++k) {
        std::vector<double> v(3);
        for (int i = 0; i < 3; ++i) v[std::size_t(i)] = (target[std::size_t(i)] - x[std::size_t(i)]) / (1 - t[std::size_t(k)]);
        std::vector<float> xf(x.begin(), x.end()), vf(v.begin(), v.end());
        x = S::anchorEulerUpdate(x, v, t[std::size_t(k)], t[std::size_t(k) + 1], k == 3);
        S::anchorEulerUpdateInPlace(xf.data(), vf.data(), 3, float(t[std::size_t(k)]), float(t[std::size_t(k) + 1]), k == 3);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(xf[std::size_t(i)], x[std::size_t(i)], 1e-5);
    }
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[std::size_t(i)], target[std::size_t(i)], 1e-12);

    // Single steps worked by hand. Step 1 (1/7 to 1/3), x 1, v 2: data 19/7,
    // noise 5/7, next x 2/3 x 5/7 + 1/3 x 19/7 = 29/21. Step 2 (1/3 to 3/5),
    // x -0.5, v 3: data 1.5, noise -1.5, next x 0.3. The last step (from 3/5)
    // keeps the data estimate: 0.3 - 0.4 = -0.1.
    struct Step {
        int k;
        double x, v, next;
    };
    for (const auto& s : {Step{1, 1.0, 2.0, 29.0 / 21}, Step{2, -0.5, 3.0, 0.3}, Step{3, 0.3, -1.0, -0.1}}) {
        const auto k = std::size_t(s.k);
        const std::vector<double> one = {s.x}, velocity = {s.v};
        EXPECT_NEAR(S::anchorEulerUpdate(one, velocity, t[k], t[k + 1], s.k == 3)[0], s.next, 1e-12) << s.k;
        float xf = float(s.x), vf = float(s.v);
        S::anchorEulerUpdateInPlace(&xf, &vf, 1, float(t[k]), float(t[k + 1]), s.k == 3);
        EXPECT_NEAR(xf, s.next, 1e-6) << s.k;
    }

    EXPECT_EQ(S::noise(0, 64), S::noise(0xDEADBEEFCAFEBABEULL, 64));
    EXPECT_EQ(S::noise(42, 16), S::noise(42, 16));
    EXPECT_NE(S::noise(42, 16), S::noise(43, 16));
    const auto many = S::noise(7, 20000);
    const double mean = std::accumulate(many.begin(), many.end(), 0.0) / double(many.size());
    double var = 0;
    for (float v : many) var += (v - mean) * (v - mean);
    EXPECT_NEAR(mean, 0.0, 0.05);
    EXPECT_NEAR(var / double(many.size()), 1.0, 0.05);
}

TEST(LuxTtsContinuationTest, SpanSizesAndCuts) {
    EXPECT_EQ(Cn::maxSpanTokens(469, 40, 1.0), 39);  // 468 / 11.725
    EXPECT_EQ(Cn::maxSpanTokens(100, 50, 1.0), 102);
    EXPECT_EQ(Cn::maxSpanTokens(100, 200, 1.0), 55);
    EXPECT_EQ(Cn::maxSpanTokens(100, 10, 1e-30), 1);
    EXPECT_EQ(Cn::maxSpanTokens(100, 10, 1e30), 102);
    EXPECT_EQ(Cn::maxSpanTokens(0, 10, 1.0), 102);
    EXPECT_EQ(Cn::maxSpanTokens(100, 300, 1.0), 1);

    const Cn::TokenSet boundary = {1};
    auto lengths = [](const std::vector<Ids>& spans) {
        Ids out;
        for (const auto& s : spans) out.push_back(std::int64_t(s.size()));
        return out;
    };
    Ids plain(250, 5);
    EXPECT_EQ(lengths(Cn::chunks(plain, 102, boundary)), (Ids{83, 84, 83}));
    Ids spaced = plain;
    spaced[79] = 1;   // a cut after it lands at 80
    spaced[170] = 1;  // the second even cut is 80 + 85 = 165; 171 is within reach
    spaced[10] = 1;   // too far from any cut
    EXPECT_EQ(lengths(Cn::chunks(spaced, 102, boundary)), (Ids{80, 91, 79}));
    EXPECT_EQ(lengths(Cn::chunks(Ids(102, 5), 102, boundary)), (Ids{102}));
    EXPECT_EQ(lengths(Cn::chunks(Ids(103, 5), 102, boundary)), (Ids{52, 51}));
    EXPECT_TRUE(Cn::chunks(Ids{}, 102, boundary).empty());
    // Equal distance: the lower position wins.
    Ids tie(20, 5);
    tie[8] = 1;   // cut 9
    tie[10] = 1;  // cut 11; the even cut is 10
    EXPECT_EQ(lengths(Cn::chunks(tie, 12, boundary)), (Ids{9, 11}));
    const auto joined = Cn::chunks(spaced, 102, boundary);
    Ids all;
    for (const auto& s : joined) all.insert(all.end(), s.begin(), s.end());
    EXPECT_EQ(all, spaced);
}

TEST(LuxTtsContinuationTest, PausesTheTextExplains) {
    const Cn::TokenSet pause = {2, 3}, boundary = {1, 2, 3};
    EXPECT_EQ(Cn::expectedPauseCount(Ids{5, 2, 5, 3, 5, 2, 1, 3}, pause, boundary), 2);
    EXPECT_EQ(Cn::expectedPauseCount(Ids{2, 1}, pause, boundary), 0);
    EXPECT_TRUE(Cn::endsWithPausePunctuation(Ids{5, 2, 1, 1}, pause, boundary));
    EXPECT_FALSE(Cn::endsWithPausePunctuation(Ids{5, 1}, pause, boundary));
    EXPECT_FALSE(Cn::endsWithPausePunctuation(Ids{1, 1}, pause, boundary));

    const auto positions = Cn::textPausePositions("abcd...e(fgh)");
    EXPECT_EQ(positions, (std::vector<double>{4.0 / 13, 8.0 / 13, 12.0 / 13}));
    EXPECT_TRUE(Cn::textPausePositions("a.").empty());
    EXPECT_EQ(Cn::textPausePositions("\u00ABh\u00E9\u2026\u00BB").size(), 3u);

    EXPECT_EQ(Cn::spanPauseAllowances(Ids{50, 50}, std::vector<double>{0.25, 0.75, 1.0}), (std::vector<int>{1, 2}));
    EXPECT_EQ(Cn::spanPauseAllowances(Ids{0, 0}, std::vector<double>{0.5}), (std::vector<int>{0, 0}));
}

TEST(LuxTtsContinuationTest, RunsPausesAndJoins) {
    const int rate = 48000;
    auto tone = [&](double seconds) {
        std::vector<float> s(std::size_t(seconds * rate));
        for (std::size_t i = 0; i < s.size(); ++i) s[i] = 0.5f * float(std::sin(0.05 * double(i)));
        return s;
    };
    auto gap = [&](double seconds) { return std::vector<float>(std::size_t(seconds * rate), 0.0f); };
    auto join = [](std::initializer_list<std::vector<float>> parts) {
        std::vector<float> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    struct Case { std::vector<float> samples; std::size_t runs; int pauses; };
    const Case cases[] = {
        {join({gap(0.2), tone(0.3), gap(0.2), tone(0.3), gap(0.2)}), 2, 1},
        {join({tone(0.3), gap(0.05), tone(0.3)}), 2, 0},
        {join({tone(0.3), gap(0.1), tone(0.04), gap(0.1), tone(0.3)}), 2, 1},  // a 40 ms blip is no run
        {gap(0.5), 0, 0},
        {tone(0.005), 0, 0},
    };
    for (const auto& c : cases) {
        const auto runs = Cn::speechRuns(c.samples, rate);
        EXPECT_EQ(runs.runs.size(), c.runs);
        EXPECT_EQ(Cn::innerPauseCount(runs, rate), c.pauses);
    }
    const auto first = Cn::speechRuns(join({gap(0.2), tone(0.3)}), rate);
    EXPECT_EQ(first.windowSize, 480);
    EXPECT_EQ(first.runs, (std::vector<std::pair<std::int64_t, std::int64_t>>{{20, 50}}));

    std::vector<float> dest;
    Cn::appendWithCrossfade(std::vector<float>{1, 1, 1}, dest, 2);
    EXPECT_EQ(dest, (std::vector<float>{1, 1, 1}));
    Cn::appendWithCrossfade(std::vector<float>{0, 0, 5}, dest, 2);
    EXPECT_EQ(dest, (std::vector<float>{1, 1, 0, 5}));
    Cn::appendWithCrossfade(std::vector<float>{3}, dest, 1440);
    EXPECT_EQ(dest, (std::vector<float>{1, 1, 0, 4}));
    Cn::appendWithCrossfade(std::vector<float>{7, 8}, dest, 0);
    EXPECT_EQ(dest, (std::vector<float>{1, 1, 0, 4, 7, 8}));
    std::vector<float> fade(4, 1.0f);
    Cn::appendWithCrossfade(std::vector<float>{0, 0, 0, 0, 2}, fade, 4);
    EXPECT_EQ(fade.size(), 5u);
    EXPECT_FLOAT_EQ(fade[1], 2.0f / 3);

    EXPECT_EQ(Cn::fitPromptLength({1, 2, 3}, 1).size(), 256u);
    EXPECT_EQ(Cn::fitPromptLength(std::vector<float>(600, 1), 2).back(), 1.0f);
    EXPECT_TRUE(Cn::fitPromptLength({1}, -3).empty());
}

}  // namespace
}  // namespace zov::speech
