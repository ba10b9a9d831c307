#include "speech/audio/mel_spectrogram.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "speech/audio/audio_converter.hpp"
#include "tests/speech/audio/fixtures.hpp"

namespace zov::speech {
namespace {

const float kLogFloor = std::log(5.9604645e-8f);

// Independent reference in float64 numpy: Slaney filterbank, symmetric Hann
// 400 in 512, pre-emphasis 0.97, centred frames, ln(x + 2^-24).
const char* kReference = R"(
import sys
import numpy as np
x = np.fromfile(sys.argv[1], dtype=np.float32).astype(np.float64)
sr, n_fft, hop, win, n_mels = 16000, 512, 160, 400, 128
x = np.concatenate(([x[0]], x[1:] - 0.97 * x[:-1]))
pad = n_fft // 2
xp = np.pad(x, (pad, pad))
n = (len(x) + 2 * pad - win) // hop + 1
w = 0.5 * (1 - np.cos(2 * np.pi * np.arange(win) / (win - 1)))
step = np.log(6.4) / 27
def hz2mel(f):
    return 15 + np.log(f / 1000) / step if f >= 1000 else f / (200 / 3)
def mel2hz(m):
    return 1000 * np.exp((m - 15) * step) if m >= 15 else m * 200 / 3
pts = np.array([mel2hz(m) for m in np.linspace(hz2mel(0.0), hz2mel(sr / 2), n_mels + 2)])
freqs = np.arange(n_fft // 2 + 1) * sr / n_fft
fb = np.zeros((n_mels, n_fft // 2 + 1))
for m in range(n_mels):
    l, c, r = pts[m:m + 3]
    fb[m] = np.maximum(0, np.minimum((freqs - l) / (c - l), (r - freqs) / (r - c))) * 2 / (r - l)
off = (n_fft - win) // 2
out = np.zeros((n, n_mels))
for i in range(n):
    s = i * hop + off
    seg = xp[s:s + win]
    frame = np.zeros(n_fft)
    frame[off:off + len(seg)] = seg * w[:len(seg)]
    out[i] = np.log(fb @ (np.abs(np.fft.rfft(frame)) ** 2) + 2.0 ** -24)
out.astype(np.float32).tofile(sys.argv[2])
)";

TEST(AudioMelSpectrogram, MatchesAnIndependentReferenceOnSpeech) {
    std::string python;
    for (const char* candidate : {"/usr/bin/python3", "python3"}) {
        if (std::system((std::string(candidate) + " -c 'import numpy' >/dev/null 2>&1").c_str()) == 0) {
            python = candidate;
            break;
        }
    }
    if (python.empty()) GTEST_SKIP() << "python3 with numpy absent";
    test::TempDir dir;
    test::speak("she sells sea shells by the sea shore", dir / "speech.wav");
    const auto samples = AudioConverter().resampleAudioFile(dir / "speech.wav");
    ASSERT_GT(samples.size(), 16000u);
    std::ofstream(dir / "ref.py") << kReference;
    {
        std::ofstream raw(dir / "in.raw", std::ios::binary);
        raw.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
    }
    test::run(python + " " + test::q(dir / "ref.py") + " " + test::q(dir / "in.raw") + " " + test::q(dir / "out.raw"));
    const auto reference = test::readRawFloats(dir / "out.raw");

    AudioMelSpectrogram mel;
    const auto ours = mel.computeFlatTransposed(samples);
    ASSERT_EQ(static_cast<std::size_t>(ours.melLength) * 128, reference.size());
    double worst = 0, total = 0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
        // Bands near the floor are dominated by rounding; judge the rest.
        const double d = std::fabs(ours.mel[i] - reference[i]);
        total += d;
        if (reference[i] > -12) worst = std::max(worst, d);
    }
    EXPECT_LT(worst, 0.01);
    EXPECT_LT(total / reference.size(), 0.002);

    // The mel-major layout holds the same values.
    const auto flat = mel.computeFlat(samples);
    ASSERT_EQ(flat.numFrames, ours.numFrames);
    for (int i = 0; i < ours.melLength; i += 37)
        for (int m = 0; m < 128; m += 13) EXPECT_EQ(flat.mel[m * flat.numFrames + i], ours.mel[i * 128 + m]);
}

TEST(AudioMelSpectrogram, FrameCountsPaddingAndEmptyInput) {
    AudioMelSpectrogram mel;
    const std::vector<float> silence(16000, 0.0f);
    auto r = mel.computeFlatTransposed(silence);
    EXPECT_EQ(r.melLength, 101);
    EXPECT_EQ(r.numFrames, 101);
    for (float v : r.mel) ASSERT_FLOAT_EQ(v, kLogFloor);
    EXPECT_EQ(mel.computeFlatTransposed(std::vector<float>(16048, 0.0f)).melLength, 102);

    const auto empty = mel.computeFlatTransposed({});
    EXPECT_EQ(empty.melLength, 0);
    EXPECT_EQ(empty.numFrames, 1);
    EXPECT_EQ(empty.mel, std::vector<float>(128, 0.0f));
    EXPECT_EQ(mel.computeFlat({}).mel.size(), 128u);

    // Pre-padded: 400 samples give one frame over samples 56 ..< 400.
    std::vector<float> ramp(400);
    for (int i = 0; i < 400; ++i) ramp[i] = std::sin(0.05f * i);
    auto pre = mel.computeFlatTransposed(ramp, 0, AudioMelSpectrogram::PaddingMode::prePadded, std::nullopt);
    EXPECT_EQ(pre.melLength, 1);
    std::vector<float> shifted = ramp;
    for (int i = 0; i < 56; ++i) shifted[i] = 5.0f;  // outside the window
    shifted[56] = ramp[56];
    auto pre2 = mel.computeFlatTransposed(shifted, 0, AudioMelSpectrogram::PaddingMode::prePadded, std::nullopt);
    // Only the pre-emphasis of sample 56 reads sample 55; keep it equal.
    shifted[55] = ramp[55];
    pre2 = mel.computeFlatTransposed(shifted, 0, AudioMelSpectrogram::PaddingMode::prePadded, std::nullopt);
    EXPECT_EQ(pre.mel, pre2.mel);

    // An expected count beyond the audio: trailing frames hold the floor.
    std::vector<float> tone(16000);
    for (int i = 0; i < 16000; ++i) tone[i] = 0.5f * std::sin(0.3f * i);
    auto longer = mel.computeFlatTransposed(tone, 0, AudioMelSpectrogram::PaddingMode::center, 200);
    EXPECT_EQ(longer.melLength, 200);
    EXPECT_GT(*std::max_element(longer.mel.begin() + 50 * 128, longer.mel.begin() + 51 * 128), 0.0f);
    EXPECT_GT(*std::max_element(longer.mel.begin() + 101 * 128, longer.mel.begin() + 102 * 128), kLogFloor);
    for (int i = 102 * 128; i < 200 * 128; ++i) ASSERT_FLOAT_EQ(longer.mel[i], kLogFloor) << i / 128;

    AudioMelSpectrogram padded(AudioMelSpectrogram::Params{.padTo = 8});
    auto p8 = padded.computeFlatTransposed(tone);
    EXPECT_EQ(p8.melLength, 101);
    EXPECT_EQ(p8.numFrames, 104);
    for (int i = 101 * 128; i < 104 * 128; ++i) ASSERT_EQ(p8.mel[i], 0.0f);

    // The plain form frames without padding: (count - winLength) / hop + 1,
    // truncated, so 241 to 399 samples still give one partial frame.
    const std::pair<int, int> plainCounts[] = {{0, 0}, {240, 0}, {241, 1}, {300, 1}, {399, 1}, {400, 1}, {560, 2}};
    for (auto [count, frames] : plainCounts) {
        const auto plain = mel.compute(std::vector<float>(tone.begin(), tone.begin() + count));
        EXPECT_EQ(plain.melLength, frames) << count;
        EXPECT_EQ(plain.mel.size(), frames ? 1u : 0u) << count;
        if (frames) {
            EXPECT_EQ(plain.mel[0].size(), 128u) << count;
        }
    }
    // A partial window reads the audio it has; the rest of the frame is zero.
    std::vector<float> partial(tone.begin(), tone.begin() + 300), zeroFilled = partial;
    zeroFilled.resize(400, 0.0f);
    const auto shortFrame = mel.compute(partial), fullFrame = mel.compute(zeroFilled);
    ASSERT_EQ(shortFrame.melLength, 1);
    EXPECT_EQ(shortFrame.mel, fullFrame.mel);
    EXPECT_GT(shortFrame.mel[0][20][0], kLogFloor);

    // The carried-over sample touches only frames 0 and 1.
    auto a = mel.computeFlatTransposed(tone, 0.0f);
    auto b = mel.computeFlatTransposed(tone, 0.9f);
    for (int i = 0; i < a.melLength; ++i) {
        bool same = std::equal(a.mel.begin() + i * 128, a.mel.begin() + (i + 1) * 128, b.mel.begin() + i * 128);
        EXPECT_EQ(same, i >= 2) << i;
    }
}

TEST(AudioMelSpectrogram, WindowFilterbankAndVectorHelpers) {
    const auto sym = AudioMelSpectrogram::createHannWindow(400, false);
    EXPECT_EQ(sym.front(), 0.0f);
    EXPECT_NEAR(sym.back(), 0.0f, 1e-6);
    const float peak = *std::max_element(sym.begin(), sym.end());
    EXPECT_TRUE(sym[199] == peak || sym[200] == peak);
    EXPECT_LT(peak, 1.0f);
    const auto per = AudioMelSpectrogram::createHannWindow(400, true);
    EXPECT_EQ(per.front(), 0.0f);
    EXPECT_NEAR(per.back(), 6.17e-5, 1e-6);
    EXPECT_FLOAT_EQ(per[200], 1.0f);
    EXPECT_TRUE(AudioMelSpectrogram::createHannWindow(0, false).empty());

    const auto fb = AudioMelSpectrogram::createMelFilterbank(512, 128, 16000, 0, 8000);
    ASSERT_EQ(fb.size(), 128u);
    for (const auto& row : fb) {
        ASSERT_EQ(row.size(), 257u);
        EXPECT_EQ(row[0], 0.0f);
    }
    AudioMelSpectrogram mel;
    EXPECT_EQ(mel.getFilterbank(), fb);
    EXPECT_EQ(mel.getHannWindow(), sym);

    EXPECT_THROW(AudioMelSpectrogram(AudioMelSpectrogram::Params{.window = std::vector<float>(10)}),
                 std::invalid_argument);
    EXPECT_THROW(AudioMelSpectrogram(AudioMelSpectrogram::Params{.filterbank = std::vector<float>(10)}),
                 std::invalid_argument);
    EXPECT_THROW(AudioMelSpectrogram(AudioMelSpectrogram::Params{.winLength = 600}), std::invalid_argument);

    EXPECT_EQ(VDSPOperations::l2Normalize({0, 0, 0}), (std::vector<float>{0, 0, 0}));
    const auto unit = VDSPOperations::l2Normalize({3, 4});
    EXPECT_FLOAT_EQ(unit[0], 0.6f);
    EXPECT_FLOAT_EQ(unit[1], 0.8f);
    EXPECT_FLOAT_EQ(VDSPOperations::logSumExp({0, 0}), std::log(2.0f));
    EXPECT_FLOAT_EQ(VDSPOperations::logSumExp({1000, 1000}), 1000 + std::log(2.0f));
    EXPECT_TRUE(std::isinf(VDSPOperations::logSumExp({})));
}

}  // namespace
}  // namespace zov::speech
