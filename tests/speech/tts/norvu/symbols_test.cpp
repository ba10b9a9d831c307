// The Norvu symbol table, variants, error texts, the seeded noise and the
// audio finishing step.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "speech/tts/norvu/manager.hpp"
#include "speech/tts/norvu/synthesizer.hpp"

namespace zov::speech {
namespace {

using Ids = std::vector<std::int32_t>;

TEST(NorvuSymbolsTest, TableAndSequences) {
    EXPECT_EQ(NorvuSymbols::symbols().size(), 178u);
    EXPECT_EQ(NorvuSymbols::scalarToID().size(), 177u);
    struct Case {
        const char* text;
        Ids ids;
    } cases[] = {
        {"həˈloʊ", {50, 83, 156, 54, 57, 135}},
        {"a1\t2b", {43, 44}},
        {"", {}},
        {"'", {176}},
        {"n\u0329", {56, 175}},
        {"\u00E9e\u0301", {47}},  // precomposed é dropped, the combining accent dropped
        {"_ ;\u1D7B\u2198", {0, 16, 1, 177, 173}},
    };
    for (const auto& c : cases) EXPECT_EQ(NorvuSymbols::sequence(c.text), c.ids) << c.text;
    EXPECT_EQ(NorvuSymbols::intersperse({50, 83, 156, 54, 57, 135}),
              (Ids{0, 50, 0, 83, 0, 156, 0, 54, 0, 57, 0, 135, 0}));
    EXPECT_EQ(NorvuSymbols::intersperse({}), Ids{0});
}

TEST(NorvuConstantsTest, VariantsAndErrors) {
    EXPECT_EQ(rawValue(NorvuVariant::micro), "micro");
    EXPECT_EQ(norvuVariantFromRaw("nano"), NorvuVariant::nano);
    EXPECT_FALSE(norvuVariantFromRaw("Nano"));
    EXPECT_EQ(NorvuConstants::interChannels(NorvuVariant::micro), 192);
    EXPECT_EQ(NorvuConstants::interChannels(NorvuVariant::nano), 128);
    EXPECT_STREQ(NorvuError::durationOverflow(2049, 2048).what(),
                 "Predicted duration 2049 frames exceeds the largest bucket (2048); shorten the input chunk.");
    EXPECT_STREQ(NorvuError::corruptedModel("encoder.mlmodelc", "bad").what(),
                 "Norvu model encoder.mlmodelc failed to load: bad");
    EXPECT_STREQ(NorvuError::notInitialized().what(), "Norvu backend is not initialized; call initialize() first.");
}

TEST(NorvuManagerTest, PauseByLastCharacter) {
    struct Case {
        const char* chunk;
        int samples;
    } cases[] = {{"a?", 6720}, {"a!", 5760}, {"a. \t", 5280}, {"a;", 3840}, {"a:", 3120},
                 {"a,", 2160}, {"ab", 1920},  {"  ", 1920},    {"a.\n", 1920}};
    for (const auto& c : cases) EXPECT_EQ(NorvuManager::pauseSamples(c.chunk), c.samples) << c.chunk;
}

TEST(NorvuNoiseTest, SplitMixUniformsAndHeldPairs) {
    // Seed 0 starts where the golden-ratio seed does.
    NorvuNoise zero(0), golden(0x9E3779B97F4A7C15ull);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(zero.normal(), golden.normal());
    NorvuNoise u(1);
    NorvuNoise pairs(1);
    const float u1 = u.uniform(), u2 = u.uniform();
    EXPECT_GT(u1, 0.0f);
    EXPECT_LE(u1, 1.0f);
    const float r = std::sqrt(-2.0f * std::log(u1)), theta = std::bit_cast<float>(0x40C90FDAu) * u2;  // 2π one ulp short
    EXPECT_FLOAT_EQ(pairs.normal(), r * std::cos(theta));
    EXPECT_FLOAT_EQ(pairs.normal(), r * std::sin(theta));
}

TEST(NorvuSynthesizerTest, DurationsRejectWhatIsNoFrameCount) {
    const std::vector<float> logw{std::log(3.0f), std::log(3.0f)};
    EXPECT_EQ(NorvuSynthesizer::durations(logw, 2, 1.0f), (std::vector<std::int64_t>{3, 3}));
    EXPECT_EQ(NorvuSynthesizer::durations(logw, 2, 2.0f), (std::vector<std::int64_t>{2, 2}));
    EXPECT_EQ(NorvuSynthesizer::durations(logw, 2, -1.0f), (std::vector<std::int64_t>{0, 0}));
    for (float speed : {0.0f, 1e-30f, NAN})
        EXPECT_THROW(NorvuSynthesizer::durations(logw, 2, speed), NorvuError) << speed;
    EXPECT_THROW(NorvuSynthesizer::durations({NAN}, 1, 1.0f), NorvuError);
}

TEST(NorvuSynthesizerTest, FinishCutsFadesAndClips) {
    auto out = NorvuSynthesizer::finish(std::vector<float>(1000, 1.7f), 2);
    ASSERT_EQ(out.size(), 512u);
    EXPECT_EQ(out.front(), 0.0f);
    EXPECT_EQ(out.back(), 0.0f);
    EXPECT_FLOAT_EQ(out[60], std::min(1.0f, 1.7f * 60 / 120));
    EXPECT_EQ(out[256], 1.0f);
    auto hundred = NorvuSynthesizer::finish(std::vector<float>(100, -0.5f), 10);
    ASSERT_EQ(hundred.size(), 100u);
    EXPECT_FLOAT_EQ(hundred[25], -0.25f);  // faded over 50 samples
    EXPECT_FLOAT_EQ(hundred[50], -0.49f);  // 100 samples: every one is in a fade
    EXPECT_EQ(NorvuSynthesizer::finish({-3.0f}, 1), std::vector<float>{-1.0f});
}

}  // namespace
}  // namespace zov::speech
