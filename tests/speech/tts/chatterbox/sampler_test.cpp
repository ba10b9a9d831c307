#include <cmath>
#include <gtest/gtest.h>
#include <limits>

#include "speech/tts/chatterbox/nano/synthesizer.hpp"
#include "speech/tts/chatterbox/synthesizer.hpp"

namespace zov::speech {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

std::vector<int> histogram(int n, const std::function<std::int64_t(SplitMix64&)>& draw, std::size_t bins) {
    std::vector<int> h(bins, 0);
    for (int seed = 0; seed < n; ++seed) {
        SplitMix64 rng(std::uint64_t(seed) * 7919);
        h[std::size_t(draw(rng))] += 1;
    }
    return h;
}

TEST(ChatterboxSamplerTest, PlainSoftmaxDrawsByTheWalk) {
    for (std::uint64_t seed = 0; seed < 50; ++seed) {
        std::vector<float> logits{0.0f, std::log(3.0f)};
        SplitMix64 rng(seed), copy(seed);
        const auto t = ChatterboxSynthesizer::sample(logits, {6561}, 1, 1, 0, 1, rng);
        EXPECT_EQ(t, copy.uniformFloat() <= 0.25f ? 0 : 1) << seed;
        EXPECT_EQ(rng.state(), copy.state());  // one output per call
    }
}

TEST(ChatterboxSamplerTest, FiltersShapeTheDraw) {
    // Top-p 0.9 over 0.5, 0.3, 0.15, 0.05 keeps three indices, renormalised by 0.95.
    const auto topP = histogram(4000, [](SplitMix64& rng) {
        std::vector<float> l{std::log(0.5f), std::log(0.3f), std::log(0.15f), std::log(0.05f)};
        return ChatterboxSynthesizer::sample(l, {}, 1, 1, 0, 0.9f, rng);
    }, 4);
    EXPECT_EQ(topP[3], 0);
    EXPECT_NEAR(topP[2] / 4000.0, 0.15 / 0.95, 0.025);
    // Min-p 0.4 drops everything under 0.4 x 0.5.
    const auto minP = histogram(2000, [](SplitMix64& rng) {
        std::vector<float> l{std::log(0.5f), std::log(0.3f), std::log(0.15f), std::log(0.05f)};
        return ChatterboxSynthesizer::sample(l, {}, 1, 1, 0.4f, 1, rng);
    }, 4);
    EXPECT_EQ(minP[2] + minP[3], 0);
    EXPECT_GT(minP[1], 0);

    // Repetition penalty once per distinct id, then temperature.
    std::vector<float> l{1.0f, 4.0f, -1.0f};
    SplitMix64 rng(1);
    ChatterboxSynthesizer::sample(l, {1, 1, 2}, 0.5f, 2.0f, 0, 1, rng);
    EXPECT_EQ(l, (std::vector<float>{2.0f, 4.0f, -4.0f}));
    std::vector<float> empty;
    SplitMix64 e(3), e2(3);
    EXPECT_EQ(ChatterboxSynthesizer::sample(empty, {}, 0.8f, 2, 0.05f, 1, e), 0);
    e2.next();
    EXPECT_EQ(e.state(), e2.state());
}

TEST(ChatterboxSamplerTest, TopPDrawsFromTheHandWorkedDistribution) {
    // The walk returns the first index whose cumulative kept probability
    // reaches the draw. Top-p 0.9 over 0.5, 0.3, 0.15, 0.05 keeps three,
    // divided by 0.95: cumulative 10/19, 16/19, 1. Top-p 0.6 over 0.25, 0.25,
    // 0.5 visits index 2, then index 0 (the lower of the tie), which reaches
    // 0.75: kept 1/3 at index 0 and 2/3 at index 2, index 1 never.
    struct Case {
        std::vector<float> probabilities;
        float topP;
        std::vector<std::pair<double, std::int64_t>> cumulative;  // upper bound of the draw -> index
    };
    const std::vector<Case> cases{{{0.5f, 0.3f, 0.15f, 0.05f}, 0.9f, {{10.0 / 19, 0}, {16.0 / 19, 1}, {1.0, 2}}},
                                  {{0.25f, 0.25f, 0.5f}, 0.6f, {{1.0 / 3, 0}, {1.0, 2}}}};
    for (const auto& c : cases) {
        std::vector<int> hits(c.cumulative.size(), 0);
        for (std::uint64_t seed = 0; seed < 400; ++seed) {
            SplitMix64 rng(seed), copy(seed);
            const double u = copy.uniformFloat();
            std::size_t band = 0;
            while (u > c.cumulative[band].first) ++band;
            if (std::fabs(u - c.cumulative[band].first) < 1e-5) continue;  // too close to call in single precision
            ++hits[band];
            std::vector<float> logits;
            for (float p : c.probabilities) logits.push_back(std::log(p));
            EXPECT_EQ(ChatterboxSynthesizer::sample(logits, {}, 1, 1, 0, c.topP, rng), c.cumulative[band].second)
                << "draw " << u << " top-p " << c.topP;
        }
        for (int h : hits) EXPECT_GT(h, 0);
    }
    // A draw between 0.8 and 16/19 tells renormalised from raw probabilities.
    bool between = false;
    for (std::uint64_t seed = 0; seed < 400; ++seed) {
        const double u = SplitMix64(seed).uniformFloat();
        between = between || (u > 0.8 + 1e-5 && u < 16.0 / 19 - 1e-5);
    }
    EXPECT_TRUE(between);
}

TEST(ChatterboxNanoSamplerTest, TopKTopPAndPenaltyInOrder) {
    {  // top-k 1 keeps every tie of the maximum
        std::vector<float> l{5, 5, 1};
        SplitMix64 rng(9);
        const auto t = ChatterboxNanoSynthesizer::sample(l, {}, 1, 1, 1, 1, rng);
        EXPECT_LT(t, 2);
        EXPECT_EQ(l[2], -kInf);
    }
    {  // top-p 0 keeps only the first of the most likely, in stable order
        std::vector<float> l{1, 3, 3};
        SplitMix64 rng(9);
        EXPECT_EQ(ChatterboxNanoSynthesizer::sample(l, {}, 1, 0, 0, 1, rng), 1);
        EXPECT_EQ(l, (std::vector<float>{-kInf, 3, -kInf}));
    }
    {  // temperature, then the penalty after the filters; minus infinity stays
        std::vector<float> l{2, -2, 0.5f, -1};
        SplitMix64 rng(9);
        ChatterboxNanoSynthesizer::sample(l, {0, 1, 1, 3}, 0.5f, 3, 1, 2.0f, rng);
        EXPECT_EQ(l, (std::vector<float>{2, -kInf, 1, -4}));
        std::vector<float> zeroT{2, 1};
        ChatterboxNanoSynthesizer::sample(zeroT, {}, 0, 0, 1, 1, rng);
        EXPECT_EQ(zeroT, (std::vector<float>{2, 1}));  // temperature 0 changes nothing
    }
    {  // nothing drawable: index 0, one output used
        std::vector<float> l{-kInf, -kInf};
        SplitMix64 rng(4), copy(4);
        EXPECT_EQ(ChatterboxNanoSynthesizer::sample(l, {}, 1, 0, 1, 1, rng), 0);
        copy.next();
        EXPECT_EQ(rng.state(), copy.state());
    }
    // With every filter off the draw follows the plain softmax.
    const auto plain = histogram(4000, [](SplitMix64& rng) {
        std::vector<float> l{0, std::log(3.0f)};
        return ChatterboxNanoSynthesizer::sample(l, {6561}, 1, 0, 1, 1, rng);
    }, 2);
    EXPECT_NEAR(plain[1] / 4000.0, 0.75, 0.03);
}

}  // namespace
}  // namespace zov::speech
