#pragma once
// Test voices for the diarization stand-ins: each voice is two steady tones,
// so a stand-in model can tell who speaks in a stretch of audio from the
// energy at the voice's tones. Recordings are rendered from turn lists.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace zov::test::voices {

inline constexpr int kSampleRate = 16000;
inline constexpr double kToneAmplitude = 0.25;
// A voice counts as present in a stretch when its tones' mean amplitude reaches this.
inline constexpr double kPresenceAmplitude = 0.08;

struct Voice {
    double tone1;
    double tone2;
};

// Far enough apart that a 60 ms window keeps their energies separate.
inline const std::vector<Voice>& all() {
    static const std::vector<Voice> table{{300, 1250}, {550, 1700}, {800, 2300}, {1050, 2750}};
    return table;
}

struct Turn {
    int voice;
    double start;  // seconds
    double end;
};

// The turns rendered at 16 kHz (overlapping turns add up), with 5 ms fades.
inline std::vector<float> render(const std::vector<Turn>& turns, double seconds) {
    std::vector<float> out(static_cast<std::size_t>(std::llround(seconds * kSampleRate)), 0.0f);
    const double fade = 0.005 * kSampleRate;
    for (const auto& t : turns) {
        const Voice& v = all().at(static_cast<std::size_t>(t.voice));
        const auto a = static_cast<std::size_t>(std::llround(t.start * kSampleRate));
        const auto b = std::min(out.size(), static_cast<std::size_t>(std::llround(t.end * kSampleRate)));
        for (std::size_t i = a; i < b; ++i) {
            const double time = static_cast<double>(i) / kSampleRate;
            const double gain = std::min({1.0, static_cast<double>(i - a) / fade, static_cast<double>(b - i) / fade});
            out[i] += static_cast<float>(gain * kToneAmplitude *
                                         (std::sin(2 * std::numbers::pi * v.tone1 * time) +
                                          std::sin(2 * std::numbers::pi * v.tone2 * time)));
        }
    }
    return out;
}

// Amplitude of one frequency in n samples (Goertzel).
inline double toneAmplitude(const float* x, std::size_t n, double frequency) {
    if (n == 0) return 0;
    const double w = 2 * std::numbers::pi * frequency / kSampleRate;
    const double c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double s = x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = std::max(0.0, s1 * s1 + s2 * s2 - c * s1 * s2);
    return 2 * std::sqrt(power) / static_cast<double>(n);
}

// Both tone amplitudes of every voice, voice by voice.
inline std::vector<double> spectrum(const float* x, std::size_t n) {
    std::vector<double> out;
    for (const auto& v : all()) {
        out.push_back(toneAmplitude(x, n, v.tone1));
        out.push_back(toneAmplitude(x, n, v.tone2));
    }
    return out;
}

// The voices present in n samples, in voice order.
inline std::vector<int> present(const float* x, std::size_t n) {
    const auto s = spectrum(x, n);
    std::vector<int> out;
    for (std::size_t v = 0; v < all().size(); ++v)
        if ((s[2 * v] + s[2 * v + 1]) / 2 >= kPresenceAmplitude) out.push_back(static_cast<int>(v));
    return out;
}

}  // namespace zov::test::voices
