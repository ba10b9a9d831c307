#include "speech/tts/frontend/audio_post_processor.hpp"

#include "tests/speech/audio/fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>

namespace zov::speech {
namespace {

using zov::test::q;

constexpr float kRate = 24000.0f;

float alphaHighPass(float rate, float cutoff) {
    float rc = 1.0f / (6.283185f * cutoff);
    float dt = 1.0f / rate;
    return rc / (rc + dt);
}

double rms(const std::vector<float>& x, std::size_t from = 0) {
    double sum = 0;
    for (std::size_t i = from; i < x.size(); ++i) sum += double(x[i]) * x[i];
    return std::sqrt(sum / double(x.size() - from));
}

double rmsDifference(const std::vector<float>& a, const std::vector<float>& b) {
    std::vector<float> d(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) d[i] = a[i] - b[i];
    return rms(d);
}

TEST(AudioPostProcessor, ShortArrays) {
    std::vector<float> one{0.5f};
    AudioPostProcessor::removeRumble(one, kRate, 80);
    AudioPostProcessor::deEss(one, kRate, 6000, -6);
    AudioPostProcessor::smoothHighFrequencies(one, kRate, 10000);
    AudioPostProcessor::applyTtsPostProcessing(one, kRate, -6, true);
    EXPECT_EQ(one, std::vector<float>{0.5f});

    const std::vector<float> two{0.5f, -0.25f};
    auto shelved = two;
    AudioPostProcessor::deEss(shelved, kRate, 6000, -6);
    EXPECT_EQ(shelved, two);
    auto highPassed = two;
    AudioPostProcessor::removeRumble(highPassed, kRate, 80);
    EXPECT_EQ(highPassed[0], 0.5f);
    EXPECT_FLOAT_EQ(highPassed[1], alphaHighPass(kRate, 80) * (-0.75f));
    auto lowPassed = two;
    AudioPostProcessor::smoothHighFrequencies(lowPassed, kRate, 10000);
    EXPECT_NE(lowPassed[1], two[1]);

    // Three samples are enough for the shelf, which filters the first one too.
    std::vector<float> three{1.0f, 0.0f, 0.0f};
    AudioPostProcessor::deEss(three, kRate, 6000, -6);
    EXPECT_NE(three[0], 1.0f);
    EXPECT_NE(three[2], 0.0f);
}

TEST(AudioPostProcessor, HighPassOfConstantAndStep) {
    const float alpha = alphaHighPass(kRate, 80);
    std::vector<float> constant(50, 0.3f);
    AudioPostProcessor::removeRumble(constant, kRate, 80);
    EXPECT_EQ(constant[0], 0.3f);
    for (std::size_t i = 1; i < constant.size(); ++i) EXPECT_EQ(constant[i], 0.0f) << i;

    std::vector<float> step(20, 1.0f);
    step[0] = 0.0f;
    AudioPostProcessor::removeRumble(step, kRate, 80);
    float expected = 1.0f;
    for (std::size_t i = 1; i < step.size(); ++i) {
        expected *= alpha;
        EXPECT_NEAR(step[i], expected, 1e-5f) << i;
    }
}

TEST(AudioPostProcessor, ChainOrderAndFlatShelf) {
    std::vector<float> noise(4000);
    std::uint32_t seed = 12345;
    for (float& x : noise) {
        seed = seed * 1664525u + 1013904223u;
        x = float(seed >> 8) / float(1u << 24) - 0.5f;
    }
    // A de-ess amount of 0 and smoothing off: the high-pass alone.
    auto chained = noise, alone = noise;
    AudioPostProcessor::applyTtsPostProcessing(chained, kRate, 0.0f, false);
    AudioPostProcessor::removeRumble(alone, kRate, 80);
    EXPECT_EQ(chained, alone);
    // Every step, in order.
    chained = noise;
    alone = noise;
    AudioPostProcessor::applyTtsPostProcessing(chained, kRate, -4.0f, true);
    AudioPostProcessor::removeRumble(alone, kRate, 80);
    AudioPostProcessor::deEss(alone, kRate, 6000, -4.0f);
    AudioPostProcessor::smoothHighFrequencies(alone, kRate, 10000);
    EXPECT_EQ(chained, alone);
    // A 0 dB shelf leaves the signal within float precision.
    auto flat = noise;
    AudioPostProcessor::deEss(flat, kRate, 6000, 0.0f);
    for (std::size_t i = 0; i < flat.size(); ++i) ASSERT_NEAR(flat[i], noise[i], 1e-5f) << i;
}

TEST(AudioPostProcessor, HighPassFollowsItsAnalyticResponse) {
    const float alpha = alphaHighPass(kRate, 80);
    for (double f : {20.0, 50.0, 80.0, 200.0, 1000.0, 6000.0}) {
        std::vector<float> sine(48000);
        for (std::size_t i = 0; i < sine.size(); ++i) sine[i] = float(std::sin(2 * M_PI * f * double(i) / kRate));
        AudioPostProcessor::removeRumble(sine, kRate, 80);
        const std::complex<double> z = std::polar(1.0, -2 * M_PI * f / kRate);  // z^-1
        const double gain = std::abs(double(alpha) * (1.0 - z) / (1.0 - double(alpha) * z));
        // Skip the start-up transient (time constant ~2 ms).
        const double measured = rms(sine, 24000) * std::sqrt(2.0);
        EXPECT_NEAR(measured / gain, 1.0, 0.005) << f << " Hz";
    }
}

TEST(AudioPostProcessor, UnusableRatesAndCornersChangeNothing) {
    const std::vector<float> signal{0.1f, -0.4f, 0.7f, 0.2f, -0.9f, 0.3f};
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct {
        float rate, cutoff;
    } cases[] = {{0, 80}, {-24000, 80}, {nan, 80}, {inf, 80}, {kRate, 0}, {kRate, -5}, {kRate, nan}, {kRate, inf}};
    for (auto c : cases) {
        auto a = signal, b = signal, d = signal;
        AudioPostProcessor::removeRumble(a, c.rate, c.cutoff);
        AudioPostProcessor::smoothHighFrequencies(b, c.rate, c.cutoff);
        AudioPostProcessor::deEss(d, c.rate, c.cutoff, -6);
        EXPECT_EQ(a, signal) << c.rate << " " << c.cutoff;
        EXPECT_EQ(b, signal) << c.rate << " " << c.cutoff;
        EXPECT_EQ(d, signal) << c.rate << " " << c.cutoff;
    }
    auto d = signal;
    AudioPostProcessor::deEss(d, kRate, 6000, nan);
    EXPECT_EQ(d, signal);
    // The shelf corner at or above half the rate: no band to shelve.
    for (float corner : {4000.0f, 5000.0f}) {
        d = signal;
        AudioPostProcessor::deEss(d, 8000, corner, -6);
        EXPECT_EQ(d, signal) << corner;
    }
}

class AudioPostProcessorOnSpeech : public ::testing::Test {
protected:
    void SetUp() override {
        if (!zov::test::commandExists("espeak-ng") || !zov::test::commandExists("sox"))
            GTEST_SKIP() << "espeak-ng and sox are needed";
        zov::test::speak("She sells sea shells by the sea shore, sixty six sisters.", dir / "speech.wav");
        ASSERT_NO_FATAL_FAILURE(zov::test::run("sox " + q(dir / "speech.wav") + " -D -r 24000 -e floating-point -b 32 -t raw " +
                                               q(dir / "speech24.f32")));
        speech = zov::test::readRawFloats(dir / "speech24.f32");
        ASSERT_GT(speech.size(), 24000u);
    }

    std::vector<float> sox(const std::string& rateAndEffect, const std::vector<float>& input) {
        std::ofstream(dir / "in.f32", std::ios::binary)
            .write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size() * 4));
        zov::test::run("sox -D -t raw -e floating-point -b 32 -c 1 " + rateAndEffect.substr(0, rateAndEffect.find(' ')) +
                       " " + q(dir / "in.f32") + " -t raw -e floating-point -b 32 " + q(dir / "out.f32") + " " +
                       rateAndEffect.substr(rateAndEffect.find(' ') + 1));
        return zov::test::readRawFloats(dir / "out.f32");
    }

    zov::test::TempDir dir;
    std::vector<float> speech;
};

TEST_F(AudioPostProcessorOnSpeech, DeEssMatchesAReferenceShelf) {
    auto ours = speech;
    AudioPostProcessor::deEss(ours, kRate, 6000, -6);
    const auto reference = sox("-r24000 treble -6 6000 1s", speech);
    ASSERT_EQ(reference.size(), ours.size());
    const double change = rmsDifference(speech, reference);
    ASSERT_GT(change, 0.01 * rms(speech)) << "the shelf should change sibilant speech";
    EXPECT_LT(rmsDifference(ours, reference), 0.01 * change);
}

TEST_F(AudioPostProcessorOnSpeech, EightKilohertzLeavesTheShelfOut) {
    const auto narrow = sox("-r24000 rate 8000", speech);
    auto chained = narrow, rumbleOnly = narrow;
    AudioPostProcessor::applyTtsPostProcessing(chained, 8000, -6, false);
    AudioPostProcessor::removeRumble(rumbleOnly, 8000, 80);
    EXPECT_EQ(chained, rumbleOnly);
    for (float x : chained) ASSERT_TRUE(std::isfinite(x));
}

}  // namespace
}  // namespace zov::speech
