#pragma once
// Tone codings of the synthesis stand-ins, header-only, shared by the
// executor plugins and the tests. `tts_tones` is the PocketTTS stand-ins' frame
// coding; `tts_tone` the token coding of the other families' stand-ins.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// Tone-coded synthesis audio for the PocketTTS stand-ins: every 1,920-sample
// frame at 24 kHz is either silence or a sine whose frequency names a symbol
// (a token id modulo 100) and whose amplitude names the voice. The phase runs
// on from frame to frame through a counter in the decoder's state, so a
// stream's samples depend on every frame before: every tone makes 0.248 of a
// cycle more than a whole number in a frame, so a frame decoded with its
// counter reset (a lost or cleared decoder state) starts at another phase,
// unless the frames before it were a multiple of 125.
// Header-only; shared by the executor plugin and the tests.

namespace zov::testing::tts_tones {

inline constexpr int kSampleRate = 24000;
inline constexpr int kFrameSamples = 1920;
inline constexpr int kSymbols = 100;
// Voiced frames carry this times a noise value as an offset.
inline constexpr float kNoiseScale = 0.001f;

inline double frequency(int symbol) { return 153.1 + 100.0 * (((symbol % kSymbols) + kSymbols) % kSymbols); }

// The voice's tag (first key value of the conditioned cache) to an amplitude.
inline float amplitudeForVoice(float voiceTag) {
    return 0.1f + 0.05f * static_cast<float>(std::fmod(std::fabs(static_cast<double>(voiceTag)), 8.0));
}

// Sample n of the frame with stream counter `frame` (frames decoded before it).
inline float sample(int symbol, float amplitude, long long frame, int n) {
    constexpr double twoPi = 6.283185307179586;
    const double t = static_cast<double>(frame * kFrameSamples + n) / kSampleRate;
    return amplitude * static_cast<float>(std::sin(twoPi * frequency(symbol) * t));
}

struct DecodedFrame {
    std::optional<int> symbol;  // none: silence
    float amplitude = 0;
};

// The strongest alphabet tone of one frame and its amplitude.
inline DecodedFrame decode(const float* samples) {
    double energy = 0;
    for (int n = 0; n < kFrameSamples; ++n) energy += double(samples[n]) * samples[n];
    if (energy < 1e-6) return {};
    int best = 0;
    double bestPower = -1;
    for (int k = 0; k < kSymbols; ++k) {
        const double w = 6.283185307179586 * frequency(k) / kSampleRate;
        double re = 0, im = 0;
        for (int n = 0; n < kFrameSamples; ++n) {
            re += samples[n] * std::cos(w * n);
            im += samples[n] * std::sin(w * n);
        }
        const double power = re * re + im * im;
        if (power > bestPower) {
            bestPower = power;
            best = k;
        }
    }
    return {best, static_cast<float>(std::sqrt(2.0 * energy / kFrameSamples))};
}

}  // namespace zov::testing::tts_tones

// Tone coding for the synthesis stand-ins: a speech token sounds as a steady
// tone for its frames, so tests read back from the audio which tokens, in
// which order and at which level the pipeline voiced. Ids travel through
// embedding rows and half-float states as decimal digits (exact in fp16).
// Header-only; shared by the executor plugins and the tests.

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
template <class T>
inline void writeDigits(T* row, std::int64_t value, int digits) {
    for (int d = digits - 1; d >= 0; --d) {
        row[d] = T(float(value % 10));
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
