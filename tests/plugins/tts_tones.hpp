#pragma once
// Tone-coded synthesis audio for the PocketTTS stand-ins: every 1,920-sample
// frame at 24 kHz is either silence or a sine whose frequency names a symbol
// (a token id modulo 100) and whose amplitude names the voice. The phase runs
// on from frame to frame through a counter in the decoder's state, so a
// stream's samples depend on every frame before. Header-only; shared by the
// executor plugin and the tests.
#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

namespace zov::testing::tts_tones {

inline constexpr int kSampleRate = 24000;
inline constexpr int kFrameSamples = 1920;
inline constexpr int kSymbols = 100;
// Voiced frames carry this times a noise value as an offset.
inline constexpr float kNoiseScale = 0.001f;

inline double frequency(int symbol) { return 150.0 + 100.0 * (((symbol % kSymbols) + kSymbols) % kSymbols); }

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
