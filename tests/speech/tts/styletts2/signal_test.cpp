// The StyleTTS2 CPU helpers: reference mel against a naive DFT, the seeded
// noise, the schedule and the glue between the stages.
#include "speech/tts/styletts2/signal.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "speech/tts/frontend/split_mix64.hpp"
#include "speech/tts/styletts2/constants.hpp"
#include "tests/speech/audio/fixtures.hpp"

namespace zov::speech {
namespace {

namespace cm = platform::coreml;
namespace C = StyleTTS2Constants;
using Ints = std::vector<std::int64_t>;
using Floats = std::vector<float>;

StyleTTS2MelExtractor managerExtractor() {
    return {C::melNFFT, C::melWinLength, C::melHopLength, C::melNMels, C::melFilterSampleRate,
            C::melLogMean, C::melLogStd, C::melLogEpsilon};
}

TEST(StyleTTS2Mel, FrameCountsAndTheEmptyReference) {
    const auto mel = managerExtractor();
    const auto second = mel.compute(Floats(24000, 0.01f));
    EXPECT_EQ(second.frames, 81);
    EXPECT_EQ(second.mel.size(), 6480u);
    const auto empty = mel.compute({});
    ASSERT_EQ(empty.frames, 1);
    ASSERT_EQ(empty.mel.size(), 80u);
    for (float v : empty.mel) EXPECT_NEAR(v, (std::log(0.00001) + 4.0) / 4.0, 1e-4);
    EXPECT_EQ(StyleTTS2MelExtractor::reflectPad(Floats{1, 2, 3, 4}, 2), (Floats{3, 2, 1, 2, 3, 4, 3, 2}));
    EXPECT_EQ(StyleTTS2MelExtractor::reflectPad(Floats{5}, 2), (Floats{5, 5, 5, 5, 5}));
}

TEST(StyleTTS2Mel, ToneMatchesANaiveTransform) {
    test::TempDir dir;
    test::run("sox -n -r 24000 -c 1 -e floating-point -b 32 -t raw " + test::q(dir / "tone.f32") +
              " synth 0.5 sine 1000 vol 0.5");
    const Floats audio = test::readRawFloats(dir / "tone.f32");
    ASSERT_EQ(audio.size(), 12000u);
    const auto mel = managerExtractor();
    const auto out = mel.compute(audio);
    ASSERT_EQ(out.frames, 41);

    // Frame 20 by the definitions: windowed samples, DFT power per bin, bands.
    const std::int64_t frame = 20;
    const auto padded = StyleTTS2MelExtractor::reflectPad(audio, 1024);
    std::vector<double> power(1025);
    for (int k = 0; k < 1025; ++k) {
        double re = 0, im = 0;
        for (int n = 0; n < 2048; ++n) {
            const double x = padded[frame * 300 + n] * mel.window()[n];
            re += x * std::cos(2 * M_PI * k * n / 2048);
            im -= x * std::sin(2 * M_PI * k * n / 2048);
        }
        power[k] = re * re + im * im;
    }
    int expectedPeak = 0, peak = 0;
    double best = -1;
    for (int b = 0; b < 80; ++b) {
        double e = 0;
        for (int k = 0; k < 1025; ++k) e += mel.melFilterbankFlat()[b * 1025 + k] * power[k];
        const double expected = (std::log(1e-5 + e) + 4.0) / 4.0;
        EXPECT_NEAR(out.mel[b * out.frames + frame], expected, 2e-3) << "band " << b;
        if (e > best) best = e, expectedPeak = b;
        if (out.mel[b * out.frames + frame] > out.mel[peak * out.frames + frame]) peak = b;
    }
    EXPECT_EQ(peak, expectedPeak);
    // A 16 kHz bank on 24 kHz audio: 1 kHz sits where the bank places 667 Hz.
    const auto edge = [](int i) { return 700.0 * (std::pow(10.0, i * 2595.0 * std::log10(1 + 8000.0 / 700) / 81 / 2595) - 1); };
    EXPECT_LT(edge(expectedPeak), 1000.0 * 16 / 24);
    EXPECT_GT(edge(expectedPeak + 2), 1000.0 * 16 / 24);
}

TEST(StyleTTS2Mel, FilterbankAndWindow) {
    const auto w = StyleTTS2MelExtractor::hannWindowPadded(1200, 2048);
    EXPECT_EQ(w[423], 0.0f);
    EXPECT_EQ(w[424], 0.0f);
    EXPECT_NEAR(w[424 + 600], 1.0f, 1e-6);
    EXPECT_EQ(w[424 + 1200], 0.0f);
    // Coinciding edges (a zero-width range) give an all-zero band.
    const auto fb = StyleTTS2MelExtractor::htkMelFilterbank(2, 16, 16000, 1000, 1000);
    for (float v : fb) EXPECT_EQ(v, 0.0f);
}

TEST(StyleTTS2Noise, SeededStream) {
    StyleTTS2NoiseSource zero(0), fixed(0xDEADBEEFCAFEBABEULL), again(0);
    const Floats three = zero.nextGaussianArray(3);
    EXPECT_EQ(three, (Floats{fixed.nextGaussian(), fixed.nextGaussian(), fixed.nextGaussian()}));
    EXPECT_TRUE(again.nextGaussianArray(0).empty());
    // Two uniforms a value: u1 for the radius, u2 for the angle.
    SplitMix64 mix(0xDEADBEEFCAFEBABEULL);
    const double u1 = mix.uniform(), u2 = mix.uniform();
    EXPECT_EQ(again.nextGaussian(), float(std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2)));
    StyleTTS2NoiseSource many(7);
    double sum = 0, squares = 0;
    for (float v : many.nextGaussianArray(20000)) sum += v, squares += double(v) * v;
    EXPECT_NEAR(sum / 20000, 0.0, 0.03);
    EXPECT_NEAR(squares / 20000, 1.0, 0.05);
}

TEST(StyleTTS2Schedule, KarrasSigmas) {
    const auto s = StyleTTS2DiffusionSchedule::karrasSigmas(5, 0.0001, 3.0, 9.0);
    ASSERT_EQ(s.size(), 6u);
    const std::vector<double> expected = {3.0, 0.5579, 0.07036, 0.004758, 0.0001, 0.0};
    for (std::size_t i = 0; i < s.size(); ++i) EXPECT_NEAR(s[i], expected[i], expected[i] * 1e-3) << i;
    EXPECT_THROW(StyleTTS2DiffusionSchedule::karrasSigmas(1, 0.0001, 3.0, 9.0), StyleTTS2Error);
}

cm::MLMultiArray logits(const std::vector<Floats>& rows) {
    const auto T = std::int64_t(rows.size()), K = std::int64_t(rows.at(0).size());
    Floats flat;
    for (const auto& r : rows) flat.insert(flat.end(), r.begin(), r.end());
    return StyleTTS2MultiArray::makeFloat32(flat, {1, T, K});
}

TEST(StyleTTS2Glue, Durations) {
    const float big = 40.0f;
    struct Case { std::vector<Floats> rows; Ints durations; };
    const std::vector<Case> cases = {
        {{{0, 0}, {0, 0}, {0, 0}}, {1, 1, 1}},
        {{{big, big, 0, -big}}, {3}},                       // 2.5 rounds away from zero
        {{{-0.405465f, -big, -big}}, {1}},                  // 0.4 still one frame
        {{{big, big, big, big}, {-big, -big, -big, -big}}, {4, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(StyleTTS2GlueOps::roundDurations(logits(c.rows)), c.durations);

    // Half floats with padded strides are read through the strides.
    cm::MLMultiArray strided({1, 2, 3}, cm::MLMultiArrayDataType::float16, {20, 10, 2});
    for (int t = 0; t < 2; ++t)
        for (int k = 0; k < 3; ++k) strided[std::vector<std::int64_t>{0, t, k}] = t == 0 ? 30.0 : -30.0;
    EXPECT_EQ(StyleTTS2GlueOps::roundDurations(strided), (Ints{3, 1}));

    try {
        StyleTTS2GlueOps::roundDurations(StyleTTS2MultiArray::makeFloat32(Floats(6), {2, 3}));
        ADD_FAILURE();
    } catch (const StyleTTS2Error& e) {
        EXPECT_STREQ(e.what(), "StyleTTS2 duration_logits tensor shape mismatch: expected [1, T, C], got [2, 3]");
    }
    EXPECT_THROW(StyleTTS2GlueOps::roundDurations(logits({{NAN, 0}})), StyleTTS2Error);
    EXPECT_TRUE(StyleTTS2GlueOps::roundDurations(StyleTTS2MultiArray::makeFloat32({}, {1, 0, 4})).empty());
}

TEST(StyleTTS2Glue, AlignmentExpansionShiftAndBlend) {
    const auto a = StyleTTS2GlueOps::buildAlignmentMatrix({2, 1, 3});
    EXPECT_EQ(a.totalFrames, 6);
    EXPECT_EQ(a.matrix, (Floats{1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1}));
    // Two channels over three tokens, expanded to frames.
    const Floats features = {1, 2, 3, 10, 20, 30};
    EXPECT_EQ(StyleTTS2GlueOps::matmulAligned(features, 2, 3, a.matrix, 6),
              (Floats{1, 1, 2, 3, 3, 3, 10, 10, 20, 30, 30, 30}));
    EXPECT_THROW(StyleTTS2GlueOps::matmulAligned(features, 2, 3, a.matrix, 5), StyleTTS2Error);
    EXPECT_EQ(StyleTTS2GlueOps::transposeLast2D(features, 2, 3), (Floats{1, 10, 2, 20, 3, 30}));
    EXPECT_EQ(StyleTTS2GlueOps::hifiganShift(Floats{1, 2, 3, 4, 5, 6}, 2, 3), (Floats{1, 1, 2, 4, 4, 5}));
    EXPECT_THROW(StyleTTS2GlueOps::hifiganShift(Floats{1, 2, 3}, 2, 3), StyleTTS2Error);

    Floats pred(256), ref(256);
    for (int i = 0; i < 256; ++i) pred[i] = 1.0f, ref[i] = 0.0f;
    const auto s = StyleTTS2GlueOps::blendStyle(pred, ref, 0.3f, 0.7f);
    ASSERT_EQ(s.ref128.size(), 128u);
    EXPECT_FLOAT_EQ(s.ref128[5], 0.3f);
    EXPECT_FLOAT_EQ(s.s128[5], 0.7f);
    EXPECT_FLOAT_EQ(StyleTTS2GlueOps::blendStyle(pred, ref, 1.5f, -0.5f).ref128[0], 1.5f);  // not clamped
    EXPECT_THROW(StyleTTS2GlueOps::blendStyle(Floats(255), ref, 0.3f, 0.7f), StyleTTS2Error);
}

TEST(StyleTTS2Arrays, BuildAndRead) {
    const auto f = StyleTTS2MultiArray::makeFloat32(Floats{1, 2, 3, 4, 5, 6}, {1, 2, 3});
    EXPECT_EQ(StyleTTS2MultiArray::shape(f), (Ints{1, 2, 3}));
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(f), (Floats{1, 2, 3, 4, 5, 6}));
    const auto i = StyleTTS2MultiArray::makeInt32(std::vector<std::int32_t>{7}, {});
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(i), (Floats{7}));
    EXPECT_THROW(StyleTTS2MultiArray::makeFloat32(Floats{1, 2}, {1, 3}), StyleTTS2Error);
    cm::MLMultiArray strided({2, 2}, cm::MLMultiArrayDataType::float16, {4, 1});
    strided[0] = 1, strided[1] = 2, strided[2] = 3, strided[3] = 4;
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(strided), (Floats{1, 2, 3, 4}));
}

}  // namespace
}  // namespace zov::speech
