#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "speech/tts/neutts/synthesizer.hpp"

namespace zov::speech {
namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
constexpr float kInf = std::numeric_limits<float>::infinity();

std::int64_t draw(const std::vector<float>& logits, std::int64_t k, float temperature, std::uint64_t seed,
                  std::optional<std::int64_t> excluding = std::nullopt) {
    SplitMix64 rng(seed);
    return NeuTtsSynthesizer::sampleTopK(logits, k, temperature, excluding, rng);
}

TEST(NeuTtsSamplerTest, DrawWalksTheSlotsInScanOrder) {
    // The scan leaves the slots as (3, 4), (1, 5), (2, 3): weights e^-1, 1, e^-2 over their sum.
    const std::vector<float> logits{1, 5, 3, 4, 2};
    const double sum = std::exp(-1.0) + 1 + std::exp(-2.0);
    const double first = std::exp(-1.0) / sum, second = first + 1 / sum;
    std::set<std::int64_t> seen;
    for (std::uint64_t seed = 0; seed < 300; ++seed) {
        const double u = SplitMix64(seed).uniformFloat();
        if (std::fabs(u - first) < 1e-6 || std::fabs(u - second) < 1e-6) continue;
        const std::int64_t expected = u < first ? 3 : u < second ? 1 : 2;
        EXPECT_EQ(draw(logits, 3, 1.0f, seed), expected) << seed;
        seen.insert(expected);
        // The end token's slot never wins while excluded.
        EXPECT_NE(draw(logits, 3, 1.0f, seed, 3), 3);
        EXPECT_EQ(draw(logits, 3, 1.0f, seed), draw(logits, 3, 1.0f, seed));
    }
    EXPECT_EQ(seen.size(), 3u);
    // One slot, or no temperature: the best score; excluded: the next best.
    for (std::uint64_t seed : {1u, 2u, 3u}) {
        EXPECT_EQ(draw(logits, 1, 1.0f, seed), 1);
        EXPECT_EQ(draw(logits, 5, 0.0f, seed), 1);
        EXPECT_EQ(draw(logits, 1, 1.0f, seed, 1), 3);
    }
}

TEST(NeuTtsSamplerTest, NeverReturnsAnEmptySlot) {
    // u = 0.99999994 with this seed: rounding can leave u above 0 after every filled slot.
    constexpr std::uint64_t kHighDraw = 3747935;
    ASSERT_GE(SplitMix64(kHighDraw).uniformFloat(), 0.99999994f);
    // 1,000 equal weights of 0.001 leave it there: the last slot gives the token,
    // and when that slot is empty the best filled one (the first on ties) does.
    const std::vector<float> flat(1000, 0.0f);
    EXPECT_EQ(draw(flat, 1000, 1.0f, kHighDraw), 999);
    EXPECT_EQ(draw(flat, 5000, 1.0f, kHighDraw), 0);
    // Surplus slots stay empty and weigh nothing.
    const std::vector<float> sparse{0, -kInf, 2};
    for (std::uint64_t seed = 0; seed < 50; ++seed) EXPECT_NE(draw(sparse, 10, 1.0f, seed), 1);
    // A NaN score is never kept; a NaN sum takes slot 0 without drawing.
    for (std::uint64_t seed = 0; seed < 20; ++seed) EXPECT_NE(draw({NAN, 1, 0}, 2, 1.0f, seed), 0);
    EXPECT_EQ(draw({1, kInf, 0}, 2, 1.0f, 9), 0);

    struct Case {
        std::vector<float> logits;
        std::int64_t k;
        std::optional<std::int64_t> excluding;
        std::string message;
    } failures[] = {
        {{1, 2}, 0, std::nullopt, "Top-k must be at least 1 (got 0)"},
        {{1, 2}, -3, std::nullopt, "Top-k must be at least 1 (got -3)"},
        {{}, 5, std::nullopt, "The model's logits hold no usable score to sample from"},
        {{NAN, -kInf}, 5, std::nullopt, "The model's logits hold no usable score to sample from"},
        {{4}, 5, 0, "The model's logits hold no usable score to sample from"},
    };
    for (const auto& c : failures) {
        try {
            draw(c.logits, c.k, 1.0f, 1, c.excluding);
            ADD_FAILURE() << c.message;
        } catch (const SynthesisError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST(NeuTtsSamplerTest, FloatBufferReadsHalvesFloatsAndStridesOnly) {
    MLMultiArray half({2, 2}, MLMultiArrayDataType::float16);
    MLMultiArray padded({2, 2}, MLMultiArrayDataType::float32, {3, 1});
    for (int i = 0; i < 4; ++i) {
        half[i] = 0.5 * i;
        padded[i] = -1.0 * i;
    }
    EXPECT_EQ(NeuTtsSynthesizer::floatBuffer(half), (std::vector<float>{0, 0.5f, 1, 1.5f}));
    EXPECT_EQ(NeuTtsSynthesizer::floatBuffer(padded), (std::vector<float>{0, -1, -2, -3}));
    for (const auto& [type, message] :
         {std::pair{MLMultiArrayDataType::float64, "unexpected dataType 65600"},
          std::pair{MLMultiArrayDataType::int32, "unexpected dataType 131104"}}) {
        try {
            NeuTtsSynthesizer::floatBuffer(MLMultiArray({3}, type));
            ADD_FAILURE() << message;
        } catch (const SynthesisError& e) {
            EXPECT_EQ(e.text(), message);
        }
    }
}

}  // namespace
}  // namespace zov::speech
