#pragma once
// Tone-coded audio for recogniser tests: every 80 ms frame (1,280 samples at
// 16 kHz) is either silence (a blank) or a sine whose frequency names one
// token id. The executors in tdt_tone_executors.cpp decode such audio from
// the real mel front end, so the text a test gets back depends on the audio
// the model actually received. Header-only; shared by plugins and tests.
#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

namespace zov::testing::tone {

inline constexpr int kSampleRate = 16000;
inline constexpr int kFrameSamples = 1280;
inline constexpr float kAmplitude = 0.3f;

// Frequencies of the tone alphabet; tone k carries token id k + 1.
inline const std::vector<double>& frequencies() {
    static const std::vector<double> f = [] {
        std::vector<double> v;
        for (int hz = 400; hz <= 900; hz += 100) v.push_back(hz);
        for (int k = 0; k < 24; ++k) v.push_back(1000.0 * std::pow(2.0, k / 8.0));
        return v;
    }();
    return f;
}

// Token ids that have a tone: 1 ... toneCount().
inline int toneCount() { return static_cast<int>(frequencies().size()); }
inline int tokenIdForTone(int tone) { return tone + 1; }
inline std::optional<int> toneForTokenId(int tokenId) {
    if (tokenId < 1 || tokenId > toneCount()) return std::nullopt;
    return tokenId - 1;
}

// One frame per entry: the token's tone, or silence for none.
inline std::vector<float> synthesize(const std::vector<std::optional<int>>& frames, float amplitude = kAmplitude) {
    std::vector<float> out(frames.size() * kFrameSamples, 0.0f);
    constexpr double twoPi = 6.283185307179586;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (!frames[i]) continue;
        auto tone = toneForTokenId(*frames[i]);
        if (!tone) continue;
        const double f = frequencies()[static_cast<size_t>(*tone)];
        for (int s = 0; s < kFrameSamples; ++s)
            out[i * kFrameSamples + static_cast<size_t>(s)] =
                amplitude * static_cast<float>(std::sin(twoPi * f * static_cast<double>(s) / kSampleRate));
    }
    return out;
}

// Tokens one per frame, with silent frames before and after.
inline std::vector<float> synthesizeTokens(const std::vector<int>& tokenIds, int silentBefore = 2, int silentAfter = 2,
                                           float amplitude = kAmplitude) {
    std::vector<std::optional<int>> frames(static_cast<size_t>(silentBefore));
    for (int id : tokenIds) frames.push_back(id);
    frames.resize(frames.size() + static_cast<size_t>(silentAfter));
    return synthesize(frames, amplitude);
}

// Amplitude of one frequency in n samples (Goertzel).
inline double amplitudeAt(const float* x, std::size_t n, double frequency) {
    if (n == 0) return 0;
    const double w = 6.283185307179586 * frequency / kSampleRate;
    const double c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double s = x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return power > 0 ? 2 * std::sqrt(power) / static_cast<double>(n) : 0.0;
}

// The tone (0 ... toneCount() - 1) that n samples carry, none for silence.
// Stretches of any length work as long as they hold a few periods.
inline std::optional<int> detectTone(const float* x, std::size_t n, double minAmplitude = 0.05) {
    std::optional<int> best;
    double bestAmplitude = minAmplitude;
    for (int k = 0; k < toneCount(); ++k) {
        const double a = amplitudeAt(x, n, frequencies()[static_cast<std::size_t>(k)]);
        if (a > bestAmplitude) {
            bestAmplitude = a;
            best = k;
        }
    }
    return best;
}

// A sine of tone k over n samples.
inline void writeTone(float* out, std::size_t n, int tone, float amplitude = kAmplitude) {
    const double f = frequencies()[static_cast<std::size_t>(tone)];
    for (std::size_t s = 0; s < n; ++s)
        out[s] = amplitude * static_cast<float>(std::sin(6.283185307179586 * f * static_cast<double>(s) / kSampleRate));
}

// The encoder frame (80 ms) at which the n-th token of synthesizeTokens lies.
inline int frameOfToken(int index, int silentBefore = 2) { return silentBefore + index; }

}  // namespace zov::testing::tone
