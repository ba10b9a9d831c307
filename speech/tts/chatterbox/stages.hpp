#pragma once
// What both Chatterbox synthesizers share after the language model: the flow
// and vocoder stages with their draws, the fade-in, the request's timings,
// and reading outputs with their sizes checked.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/coreml/model.hpp"
#include "speech/tts/chatterbox/tables.hpp"
#include "speech/tts/frontend/split_mix64.hpp"

namespace zov::speech {

struct ChatterboxSynthesisResult {
    std::vector<float> samples;
    std::int64_t speechTokenCount = 0;
    double prefillSeconds = 0;
    double decodeSeconds = 0;
    std::int64_t decodeSteps = 0;
    double flowSeconds = 0;
    double vocoderSeconds = 0;
};

namespace ChatterboxStages {

// pi rounded toward zero in single precision (bits 0x40490FDA).
inline constexpr float piBelow = 3.14159250f;

class Clock {
public:
    void start() { t0_ = std::chrono::steady_clock::now(); }
    double seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count(); }

private:
    std::chrono::steady_clock::time_point t0_ = std::chrono::steady_clock::now();
};

// The named output as floats; `missing` when absent, a size error when it
// holds fewer than `minCount` values.
platform::coreml::MLMultiArray output(const platform::coreml::MLDictionaryFeatureProvider& out, const std::string& name,
                                      const std::string& missing);
std::vector<float> floats(const platform::coreml::MLMultiArray& array, std::int64_t minCount, const std::string& what);

platform::coreml::MLMultiArray int32Scalar(std::int32_t value);

// Flow over the prompt tokens then `tokens` into a bucket of N tokens and
// M mel frames; draws 80 x 2n Gaussians for "z".
platform::coreml::MLMultiArray runFlow(const platform::coreml::MLModel& flow, const ChatterboxTables::Voice& voice,
                                       const std::vector<std::int32_t>& tokens, std::int64_t N, std::int64_t M,
                                       SplitMix64& rng);

// Vocoder over `melFrames` speech frames of the flow's mel (after the 2P
// prompt frames); draws 8 phases and 9 x 480 x M Gaussians; trims and fades.
std::vector<float> runVocoder(const platform::coreml::MLModel& vocoder, const platform::coreml::MLMultiArray& mel,
                              std::int64_t melFrames, std::int64_t promptTokens, std::int64_t M, SplitMix64& rng);

// Zeroes the first 480 samples and raises the next 480 along a raised cosine.
void fadeIn(std::vector<float>& samples);

// The managers' one-line timing summary.
std::string summary(const ChatterboxSynthesisResult& result);

}  // namespace ChatterboxStages
}  // namespace zov::speech
