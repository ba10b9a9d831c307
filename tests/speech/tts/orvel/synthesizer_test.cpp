// The Orvel synthesizer against the stand-in models: frame counts, expansion,
// the seeded noise, what reaches the models and how their outputs are read.
#include "speech/tts/orvel/synthesizer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/speech/tts/orvel/fixtures.hpp"

namespace zov::speech {
namespace {

namespace cm = platform::coreml;
namespace ov = zov::testing::orvel;
using test::orvel::errorOf;
using Kind = OrvelError::Kind;

TEST(OrvelSynthesizerTest, FrameCountsRoundHalfToEvenAndRefuseNoCount) {
    struct Case {
        float duration, speed;
        std::int64_t frames;
    } cases[] = {{2.5f, 1, 2}, {3.5f, 1, 4}, {0.4f, 1, 1}, {-3, 1, 1}, {0, 1, 1}, {5, 2, 2}, {7, 2, 4}, {1.6f, 0.5f, 3}};
    for (const auto& c : cases)
        EXPECT_EQ(OrvelSynthesizer::frameCounts({c.duration}, c.speed), std::vector<std::int64_t>{c.frames})
            << c.duration << " at " << c.speed;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const std::pair<float, float> refused[] = {{nan, 1}, {inf, 1}, {-inf, 1}, {1, 1e-30f}, {1e30f, 1e-10f}};
    for (const auto& [duration, speed] : refused)
        EXPECT_EQ(errorOf([&] { OrvelSynthesizer::frameCounts({1, duration}, speed); }), Kind::inputProcessingFailed)
            << duration << " at " << speed;
}

TEST(OrvelSynthesizerTest, ExpandRepeatsEachColumnByItsCount) {
    // Two channels of three ids.
    const std::vector<float> values{1, 2, 3, 10, 20, 30};
    EXPECT_EQ(OrvelSynthesizer::expand(values, 2, {2, 0, 3}), (std::vector<float>{1, 1, 3, 3, 3, 10, 10, 30, 30, 30}));
    EXPECT_TRUE(OrvelSynthesizer::expand(values, 2, {0, 0, 0}).empty());
}

TEST(OrvelSynthesizerTest, NoiseIsSeededSplitMixInBoxMullerPairs) {
    // Values of the generator worked out independently, in double precision.
    const std::vector<double> seed0{1.278633470673955, 0.2143409934158447, 0.1908240166101292, 0.15062165265701846};
    const std::vector<double> seed1{-0.028249842540072505, -1.0656176383509919, -0.2279195092229698,
                                    0.08309415678672417};
    const auto a = OrvelSynthesizer::noise(0, 4), b = OrvelSynthesizer::noise(1, 4);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(a[i], seed0[i], 1e-4) << i;
        EXPECT_NEAR(b[i], seed1[i], 1e-4) << i;
    }
    EXPECT_EQ(OrvelSynthesizer::noise(0, 1200), OrvelSynthesizer::noise(0x9E3779B97F4A7C15ull, 1200));
    const auto odd = OrvelSynthesizer::noise(7, 3), even = OrvelSynthesizer::noise(7, 4);
    EXPECT_EQ(odd, std::vector<float>(even.begin(), even.begin() + 3));
}

class OrvelSynthesizerModelsTest : public ::testing::Test {
protected:
    void SetUp() override { test::orvel::registerStandIns(); }

    // The two models of a version's build, written to a fresh folder.
    std::pair<cm::MLModel, cm::MLModel> load(OrvelVersion version, const test::orvel::Build& build = {}) {
        const auto folder = dir_.path() / std::to_string(count_++);
        test::orvel::writeFolder(folder, version, build);
        return {cm::MLModel::load(folder / "OrvelText.mlmodelc"), cm::MLModel::load(folder / "OrvelAcoustic.mlmodelc")};
    }

    test::TempDir dir_;
    int count_ = 0;
};

TEST_F(OrvelSynthesizerModelsTest, WhatReachesTheModelsShowsInTheAudio) {
    const std::vector<std::int32_t> ids{0, 5, 6, 7, 8, 0};
    const auto expected = test::orvel::expectedFrames(ids);
    struct Case {
        OrvelVersion version;
        std::optional<std::int32_t> voice;
        std::uint64_t seed;
    } cases[] = {{OrvelVersion::v10, std::nullopt, 3}, {OrvelVersion::v12, 0, 0}, {OrvelVersion::v12, 3, ~0ull}};
    for (const auto& c : cases) {
        const auto [text, acoustic] = load(c.version);
        const auto audio = OrvelSynthesizer::synthesize(ids, c.voice, 1.0f, c.seed, text, acoustic);
        ASSERT_EQ(audio.size(), expected.size() * 600);
        const auto decoded = test::orvel::decode(audio);
        EXPECT_EQ(decoded.ids, expected);
        for (double a : decoded.amplitudes) EXPECT_NEAR(a, ov::amplitudeOf(c.voice.value_or(-1)), 0.01);
        EXPECT_TRUE(test::orvel::noiseOfSeed(decoded.noise, c.seed));
    }
    // At speed 2 durations halve before rounding: 1.0 and 0.4 give no frame (raised to one), 2.5 one, 3.5 two.
    const auto [text, acoustic] = load(OrvelVersion::v12);
    const auto fast = test::orvel::decode(OrvelSynthesizer::synthesize(ids, 1, 2.0f, 9, text, acoustic));
    EXPECT_EQ(fast.ids, (std::vector<std::int64_t>{0, 5, 6, 6, 7, 8, 0}));
}

TEST_F(OrvelSynthesizerModelsTest, AVoiceGoesOnlyToTheBuildThatTakesOne) {
    const std::vector<std::int32_t> ids{0, 5, 0};
    const auto [v10Text, v10Acoustic] = load(OrvelVersion::v10);
    const auto [v12Text, v12Acoustic] = load(OrvelVersion::v12);
    std::string message;
    EXPECT_EQ(errorOf([&] { OrvelSynthesizer::synthesize(ids, 0, 1, 1, v10Text, v10Acoustic); }, &message),
              Kind::predictionFailed);
    EXPECT_NE(message.find("this build takes no voice"), std::string::npos) << message;
    EXPECT_EQ(errorOf([&] { OrvelSynthesizer::synthesize(ids, std::nullopt, 1, 1, v12Text, v12Acoustic); }),
              Kind::predictionFailed);
}

TEST_F(OrvelSynthesizerModelsTest, RangeAndSpeedChecksComeFirst) {
    const auto [text, acoustic] = load(OrvelVersion::v12);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::size_t count;
        float speed;
        const char* message;
    } cases[] = {
        {2, 0, "Orvel input processing failed: token count 2 out of range (3...512)"},
        {513, 1, "Orvel input processing failed: token count 513 out of range (3...512)"},
        {3, 0, "Orvel input processing failed: speed must be > 0, got 0.0"},
        {3, -1, "Orvel input processing failed: speed must be > 0, got -1.0"},
        {3, nan, "Orvel input processing failed: speed must be > 0, got nan"},
    };
    for (const auto& c : cases) {
        std::string message;
        EXPECT_EQ(errorOf([&] { OrvelSynthesizer::synthesize(std::vector<std::int32_t>(c.count, 0), 0, c.speed, 1, text,
                                                             acoustic); },
                          &message),
                  Kind::inputProcessingFailed);
        EXPECT_EQ(message, c.message);
    }
    // A speed so small that no frame count results is refused before any conversion.
    EXPECT_EQ(errorOf([&] { OrvelSynthesizer::synthesize({0, 5, 0}, 0, 1e-30f, 1, text, acoustic); }),
              Kind::inputProcessingFailed);
    for (std::size_t count : {3u, 512u})
        EXPECT_EQ(OrvelSynthesizer::synthesize(std::vector<std::int32_t>(count, 0), 0, 1, 1, text, acoustic).size(),
                  count * 600);  // id 0 lasts one frame
}

TEST_F(OrvelSynthesizerModelsTest, OutputsAreReadThroughTheirStridesAndShapesChecked) {
    const std::vector<std::int32_t> ids{0, 9, 10, 11, 0};
    const auto expected = test::orvel::expectedFrames(ids);
    for (const char* variant : {"strided", "split"}) {
        const auto [text, acoustic] = load(OrvelVersion::v12, {variant, {}});
        EXPECT_EQ(test::orvel::decode(OrvelSynthesizer::synthesize(ids, 2, 1, 5, text, acoustic)).ids, expected)
            << variant;
    }
    struct Case {
        const char* variant;
        const char* message;
    } refused[] = {
        {"column", "Orvel CoreML prediction failed: output 'duration' has shape [5, 1], expected 1\u00D75"},
        {"half", "Orvel CoreML prediction failed: output 'duration' is not float32"},
    };
    for (const auto& c : refused) {
        const auto [text, acoustic] = load(OrvelVersion::v12, {c.variant, {}});
        std::string message;
        EXPECT_EQ(errorOf([&] { OrvelSynthesizer::synthesize(ids, 2, 1, 5, text, acoustic); }, &message),
                  Kind::predictionFailed);
        EXPECT_EQ(message, c.message);
    }
}

TEST_F(OrvelSynthesizerModelsTest, AtMostFourThousandFrames) {
    // Id 0 lasts 40 frames, id 1 one frame.
    const auto [text, acoustic] = load(OrvelVersion::v12, {"", {40, 1}});
    std::vector<std::int32_t> ids(100, 0);
    const auto audio = OrvelSynthesizer::synthesize(ids, 1, 1, 1, text, acoustic);
    EXPECT_EQ(audio.size(), 4000u * 600);
    ids.push_back(1);
    std::string message;
    EXPECT_EQ(errorOf([&] { OrvelSynthesizer::synthesize(ids, 1, 1, 1, text, acoustic); }, &message),
              Kind::durationOverflow);
    EXPECT_EQ(message, "Predicted duration 4001 frames exceeds the model limit (4000); shorten the input.");
}

}  // namespace
}  // namespace zov::speech
