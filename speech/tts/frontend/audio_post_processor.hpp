#pragma once
// Clean-up filters for synthesised mono speech, in place, in 32-bit floats:
// rumble high-pass, de-essing high shelf and a gentle top-end low-pass.
#include <span>

namespace zov::speech {

class AudioPostProcessor {
public:
    AudioPostProcessor() = delete;

    // 80 Hz high-pass; a 6 kHz shelf of deEssAmount dB when below 0; 10 kHz low-pass when smoothing.
    static void applyTtsPostProcessing(std::span<float> samples, float sampleRate, float deEssAmount, bool smoothing);
    static void removeRumble(std::span<float> samples, float sampleRate, float cutoffHz);
    static void deEss(std::span<float> samples, float sampleRate, float cutoffHz, float reductionDb);
    static void smoothHighFrequencies(std::span<float> samples, float sampleRate, float cutoffHz);
};

}  // namespace zov::speech
