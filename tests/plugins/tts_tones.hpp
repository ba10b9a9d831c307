#pragma once
// Tone coding for the synthesis stand-ins: a speech token sounds as a steady
// tone for its frames, so tests read back from the audio which tokens, in
// which order and at which level the pipeline voiced. Ids travel through
// embedding rows and half-float states as decimal digits (exact in fp16).
// Header-only; shared by the executor plugins and the tests.
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zov::testing::tts_tone {

inline constexpr int kSampleRate = 24000;
inline constexpr int kToneCount = 32;
inline constexpr double kPi = 3.14159265358979323846;

// Multiples of 50 Hz: a whole number of cycles in every 20 ms frame.
inline double frequency(int tone) { return 300.0 + 150.0 * tone; }
inline int toneOf(std::int64_t token) { return int(((token % kToneCount) + kToneCount) % kToneCount); }

// `count` samples of the tone at `amplitude`, phase taken from `startSample`.
inline void writeTone(float* out, int count, int tone, float amplitude, std::int64_t startSample) {
    const double w = 2 * kPi * frequency(tone) / kSampleRate;
    for (int i = 0; i < count; ++i) out[i] = amplitude * float(std::sin(w * double(startSample + i)));
}

struct Detected {
    int tone = -1;
    double amplitude = 0;
};

// The strongest tone in a window (Goertzel at each tone's frequency).
inline Detected detect(const float* samples, int count) {
    Detected best;
    for (int k = 0; k < kToneCount; ++k) {
        const double w = 2 * kPi * frequency(k) / kSampleRate;
        double s1 = 0, s2 = 0;
        const double coeff = 2 * std::cos(w);
        for (int i = 0; i < count; ++i) {
            const double s0 = samples[i] + coeff * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
        const double amplitude = 2 * std::sqrt(std::max(power, 0.0)) / count;
        if (amplitude > best.amplitude) best = {k, amplitude};
    }
    return best;
}

// `digits` decimal digits of `value`, most significant first.
inline void writeDigits(float* row, std::int64_t value, int digits) {
    for (int d = digits - 1; d >= 0; --d) {
        row[d] = float(value % 10);
        value /= 10;
    }
}
template <class T>
inline std::int64_t readDigits(const T* row, int digits) {
    std::int64_t v = 0;
    for (int d = 0; d < digits; ++d) v = v * 10 + std::int64_t(std::lround(double(row[d])));
    return v;
}

}  // namespace zov::testing::tts_tone
