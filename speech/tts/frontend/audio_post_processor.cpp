#include "speech/tts/frontend/audio_post_processor.hpp"

#include <cmath>

namespace zov::speech {

namespace {

constexpr float kTwoPi = 6.283185f;
constexpr float kSqrtTwo = 1.414f;

// A rate or corner that is zero, negative or not finite would turn every
// sample into NaN or make the recursion run away; such calls change nothing.
bool usable(float sampleRate, float cutoffHz) {
    return std::isfinite(sampleRate) && std::isfinite(cutoffHz) && sampleRate > 0.0f && cutoffHz > 0.0f;
}

}  // namespace

void AudioPostProcessor::applyTtsPostProcessing(std::span<float> samples, float sampleRate, float deEssAmount,
                                                bool smoothing) {
    removeRumble(samples, sampleRate, 80.0f);
    if (deEssAmount < 0.0f) deEss(samples, sampleRate, 6000.0f, deEssAmount);
    if (smoothing) smoothHighFrequencies(samples, sampleRate, 10000.0f);
}

void AudioPostProcessor::removeRumble(std::span<float> samples, float sampleRate, float cutoffHz) {
    if (samples.size() < 2 || !usable(sampleRate, cutoffHz)) return;
    const float rc = 1.0f / (kTwoPi * cutoffHz);
    const float dt = 1.0f / sampleRate;
    const float alpha = rc / (rc + dt);
    float previousIn = samples[0];
    float previousOut = 0.0f;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const float x = samples[i];
        const float y = alpha * (previousOut + x - previousIn);
        samples[i] = y;
        previousIn = x;
        previousOut = y;
    }
}

void AudioPostProcessor::smoothHighFrequencies(std::span<float> samples, float sampleRate, float cutoffHz) {
    if (samples.size() < 2 || !usable(sampleRate, cutoffHz)) return;
    const float dt = 1.0f / sampleRate;
    const float rc = 1.0f / (kTwoPi * cutoffHz);
    const float alpha = dt / (dt + rc);
    float previous = samples[0];
    for (std::size_t i = 1; i < samples.size(); ++i) {
        previous = (1.0f - alpha) * previous + alpha * samples[i];
        samples[i] = previous;
    }
}

void AudioPostProcessor::deEss(std::span<float> samples, float sampleRate, float cutoffHz, float reductionDb) {
    if (samples.size() < 3 || !usable(sampleRate, cutoffHz) || !std::isfinite(reductionDb)) return;
    // A corner at or above half the rate has no band left to shelve.
    if (cutoffHz >= sampleRate / 2.0f) return;
    const float a = std::pow(10.0f, reductionDb / 40.0f);
    const float w = kTwoPi * cutoffHz / sampleRate;
    const float s = std::sin(w);
    const float c = std::cos(w);
    const float alpha = s / kSqrtTwo;
    const float k = 2.0f * std::sqrt(a) * alpha;

    const float a0 = (a + 1.0f) - (a - 1.0f) * c + k;
    const float b0 = a * ((a + 1.0f) + (a - 1.0f) * c + k) / a0;
    const float b1 = -2.0f * a * ((a - 1.0f) + (a + 1.0f) * c) / a0;
    const float b2 = a * ((a + 1.0f) + (a - 1.0f) * c - k) / a0;
    const float a1 = 2.0f * ((a - 1.0f) - (a + 1.0f) * c) / a0;
    const float a2 = ((a + 1.0f) - (a - 1.0f) * c - k) / a0;

    float z1 = 0.0f, z2 = 0.0f;
    for (float& x : samples) {
        const float in = x;
        const float y = b0 * in + z1;
        z1 = b1 * in - a1 * y + z2;
        z2 = b2 * in - a2 * y;
        x = y;
    }
}

}  // namespace zov::speech
