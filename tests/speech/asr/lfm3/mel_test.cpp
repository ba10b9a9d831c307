#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>

#include "speech/asr/lfm3/mel.hpp"
#include "tests/speech/audio/fixtures.hpp"

namespace zov::speech {
namespace {

std::vector<float> noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> d(0.0f, 0.1f);
    std::vector<float> out(n);
    for (auto& v : out) v = d(rng);
    return out;
}

void expectNear(const LFM3AudioMelBuffer& a, const LFM3AudioMelBuffer& b, float tolerance) {
    ASSERT_EQ(a.frames, b.frames);
    ASSERT_EQ(a.data.size(), b.data.size());
    float worst = 0;
    for (std::size_t i = 0; i < a.data.size(); ++i) worst = std::max(worst, std::abs(a.data[i] - b.data[i]));
    EXPECT_LE(worst, tolerance);
}

TEST(LFM3AudioLogMelTest, WholeInputPadsAtTheEnd) {
    const LFM3AudioLogMel mel;
    struct Case {
        std::size_t samples;
        std::int64_t frames;
    };
    for (auto c : std::vector<Case>{{0, 1}, {399, 1}, {400, 1}, {401, 2}, {560, 2}, {16000, 99}})
        EXPECT_EQ(mel(noise(c.samples, 1)).frames, c.frames) << c.samples;
    auto silence = mel(std::vector<float>{});
    for (float v : silence.data) EXPECT_EQ(v, -1.0f);
    // Loud, huge and non-finite input never go below the floor.
    std::vector<float> wild = noise(1200, 2);
    wild[10] = 1e30f;
    wild[500] = NAN;
    wild[900] = INFINITY;
    for (float v : mel(wild).data) EXPECT_GE(v, -1.0f);
}

TEST(LFM3AudioLogMelTest, StreamGivesTheWholeInputFrames) {
    const LFM3AudioLogMel mel;
    const auto audio = noise(16000 + 77, 3);
    const auto whole = mel(audio);
    for (std::size_t chunk : {1u, 160u, 333u, 16000u}) {
        LFM3AudioMelStream stream(mel);
        LFM3AudioMelBuffer got;
        for (std::size_t at = 0; at < audio.size(); at += chunk)
            got.append(stream.push(std::span(audio).subspan(at, std::min(chunk, audio.size() - at)), false));
        got.append(stream.push({}, true));
        SCOPED_TRACE(chunk);
        expectNear(got, whole, 1e-4f);
        EXPECT_TRUE(stream.push(audio, false).empty());
        EXPECT_TRUE(stream.push(audio, true).empty());
    }

    LFM3AudioMelStream shortStream(mel);
    const auto s399 = noise(399, 4);
    EXPECT_TRUE(shortStream.push(s399, false).empty());
    expectNear(shortStream.push({}, true), mel(s399), 1e-5f);

    LFM3AudioMelStream exact(mel);
    EXPECT_EQ(exact.push(noise(560, 5), false).frames, 2);
    EXPECT_EQ(exact.pendingSamples(), 240u);
    EXPECT_TRUE(exact.push({}, true).empty());
}

TEST(LFM3AudioMelBufferTest, AppendAndColumns) {
    const LFM3AudioLogMel mel;
    auto a = mel(noise(1000, 6));  // 5 frames
    auto copy = a;
    a.append(LFM3AudioMelBuffer{});
    EXPECT_EQ(a.data, copy.data);
    EXPECT_EQ(a.columns(0, a.frames).data, a.data);
    EXPECT_TRUE(a.columns(3, 3).empty());
    auto b = mel(noise(560, 7));
    auto joined = a;
    joined.append(b);
    ASSERT_EQ(joined.frames, a.frames + b.frames);
    for (std::int64_t bin : {0, 64, 127}) {
        EXPECT_EQ(joined.at(bin, 4), a.at(bin, 4));
        EXPECT_EQ(joined.at(bin, 6), b.at(bin, 1));
    }
    auto mid = joined.columns(4, 6);
    EXPECT_EQ(mid.at(100, 0), a.at(100, 4));
    EXPECT_EQ(mid.at(100, 1), b.at(100, 0));
}

// An independent front end in numpy (FFT, not a matrix transform) on speech.
TEST(LFM3AudioLogMelTest, MatchesNumpyOnSpeech) {
    if (!test::commandExists("espeak-ng") || !test::commandExists("sox")) GTEST_SKIP() << "espeak-ng or sox missing";
    if (std::system("/usr/bin/python3 -c 'import numpy' >/dev/null 2>&1") != 0) GTEST_SKIP() << "numpy missing";
    test::TempDir dir;
    test::speak("the quick brown fox jumps over the lazy dog", dir / "s.wav");
    test::run("sox " + test::q(dir / "s.wav") + " -r 16000 -c 1 -e floating-point -b 32 " + test::q(dir / "s.f32"));
    const auto audio = test::readRawFloats(dir / "s.f32");
    ASSERT_GT(audio.size(), 16000u);
    std::ofstream(dir / "ref.py") << R"(
import sys, numpy as np
x = np.fromfile(sys.argv[1], dtype=np.float32).astype(np.float64)
c = len(x)
L = 400 if c <= 400 else 400 + -(-(c - 400) // 160) * 160
x = np.concatenate([x, np.zeros(L - c)])
n = (L - 400) // 160 + 1
w = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(400) / 400)
frames = np.stack([x[160 * t:160 * t + 400] * w for t in range(n)])
power = np.abs(np.fft.rfft(frames, axis=1)) ** 2
def mel(f): return np.where(f < 1000, 3 * f / 200, 15 + np.log(np.maximum(f, 1e-9) / 1000) * 27 / np.log(6.4))
def hz(m): return np.where(m < 15, 200 * m / 3, 1000 * np.exp((m - 15) * np.log(6.4) / 27))
p = hz(np.linspace(0, mel(8000.0), 130))
f = np.linspace(0, 8000, 201)
fb = np.zeros((128, 201))
for r in range(128):
    lo = (f - p[r]) / (p[r + 1] - p[r]); up = (p[r + 2] - f) / (p[r + 2] - p[r + 1])
    fb[r] = np.maximum(0, np.minimum(lo, up)) * 2 / (p[r + 2] - p[r])
m = fb @ power.T
out = np.log10(np.maximum(m, 1e-8)) * 0.25 + 1
out.astype(np.float32).tofile(sys.argv[2])
)";
    test::run("/usr/bin/python3 " + test::q(dir / "ref.py") + " " + test::q(dir / "s.f32") + " " +
              test::q(dir / "ref.f32"));
    const auto ref = test::readRawFloats(dir / "ref.f32");
    const auto got = LFM3AudioLogMel()(audio);
    ASSERT_EQ(ref.size(), got.data.size());
    // Compared where the energy is above single-precision noise of the transform.
    double worst = 0;
    for (std::size_t i = 0; i < ref.size(); ++i)
        if (ref[i] > -0.5f) worst = std::max(worst, double(std::abs(ref[i] - got.data[i])));
    EXPECT_LT(worst, 2e-3);
}

}  // namespace
}  // namespace zov::speech
