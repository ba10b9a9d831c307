// The native harmonic source: parameter checks, the waveform's edge cases and
// the spectrum against FFTW with a Hann-windowed 20-point DFT as the basis.
#include "speech/tts/kokoro/v3/native_source.hpp"

#include <gtest/gtest.h>

#include <fftw3.h>

#include <cmath>
#include <complex>

#include "tests/speech/tts/kokoro/fixtures.hpp"

namespace zov::speech {
namespace {

namespace kt = zov::test::kokoro;
using Parameters = KokoroAneV3NativeSource::Parameters;

std::string failure(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const KokoroAneV3Error& e) {
        return e.text();
    }
    return "no error";
}

TEST(KokoroNativeSource, SpectrumMatchesAHannWindowedDftFromFftw) {
    const KokoroAneV3NativeSource source(kt::nativeSourceParameters());
    std::vector<float> f0(40);
    for (std::size_t i = 0; i < f0.size(); ++i) f0[i] = i % 7 == 0 ? 0.0f : 120.0f + 3.0f * float(i);
    const auto wave = source.waveform(f0);
    ASSERT_EQ(wave.size(), 12000u);
    const auto spectrum = source.spectrum(wave);
    const std::size_t frames = wave.size() / 5 + 1;
    ASSERT_EQ(spectrum.size(), 22 * frames);

    std::vector<float> padded(10, wave.front());
    padded.insert(padded.end(), wave.begin(), wave.end());
    padded.insert(padded.end(), 10, wave.back());
    std::vector<float> in(20);
    std::vector<fftwf_complex> out(11);
    const fftwf_plan plan = fftwf_plan_dft_r2c_1d(20, in.data(), out.data(), FFTW_ESTIMATE);
    for (std::size_t t = 0; t < frames; t += 37) {
        for (int j = 0; j < 20; ++j) in[std::size_t(j)] = float(kt::hann(j)) * padded[5 * t + std::size_t(j)];
        fftwf_execute(plan);
        for (int b = 0; b < 11; ++b) {
            const double re = out[std::size_t(b)][0], im = (b == 0 || b == 10) ? 0.0 : double(out[std::size_t(b)][1]);
            EXPECT_NEAR(spectrum[std::size_t(b) * frames + t], std::sqrt(re * re + im * im + 1e-14), 1e-5);
            if (std::hypot(re, im) > 0.2) {
                // Phases compare on the circle (π and -π are one angle).
                const double d = std::remainder(spectrum[std::size_t(11 + b) * frames + t] - std::atan2(im, re), 2 * M_PI);
                EXPECT_NEAR(d, 0.0, 1e-5) << t << " " << b;
            }
        }
    }
    fftwf_destroy_plan(plan);
}

TEST(KokoroNativeSource, WaveformEdgesAndRefusals) {
    auto params = kt::nativeSourceParameters();
    const KokoroAneV3NativeSource source(params);
    // Unvoiced everywhere: a constant.
    float sum = 0;
    for (float w : params.linearWeights) sum += w;
    for (float v : source.waveform(std::vector<float>(3, 0.0f)))
        ASSERT_FLOAT_EQ(v, std::tanh(params.linearBias + 0.033333335f * 0.01f * sum));
    // F0 of exactly 10 is unvoiced, just above it is voiced.
    EXPECT_FLOAT_EQ(source.waveform({10.0f})[150], source.waveform({0.0f})[150]);
    EXPECT_NE(source.waveform({10.001f})[150], source.waveform({0.0f})[150]);
    EXPECT_EQ(source.waveform(std::vector<float>(4000, 100.0f)).size(), 1200000u);
    EXPECT_EQ(source.spectrum(std::vector<float>(600, 0.1f)).size(), 22u * 121);
    EXPECT_EQ(source.spectrum({0.3f}).size(), 22u);

    const char* f0Error = "Expected 1...4000 finite F0 frames";
    EXPECT_EQ(failure([&] { source.waveform({}); }), f0Error);
    EXPECT_EQ(failure([&] { source.waveform(std::vector<float>(4001, 1.0f)); }), f0Error);
    EXPECT_EQ(failure([&] { source.waveform({1.0f, NAN}); }), f0Error);
    EXPECT_EQ(failure([&] { source.spectrum({}); }), "Expected finite nonempty waveform");

    auto eight = params;
    eight.linearWeights.pop_back();
    auto wide = params;
    wide.realBasis.push_back(0);
    for (const auto& bad : {eight, wide})
        EXPECT_EQ(failure([&] { KokoroAneV3NativeSource{bad}; }), "Invalid native source parameters");
    test::TempDir dir;
    atomicWriteFile(dir / "n.json", R"({"linear_weights": [1,2,3,4,5,6,7,8,9], "linear_bias": 0, "real_basis": []})");
    EXPECT_THROW(KokoroAneV3NativeSource{dir / "n.json"}, nlohmann::json::exception);
}

}  // namespace
}  // namespace zov::speech
