#pragma once
// Per-token times of a Paraformer utterance: positions from the repeated CIF
// weights, boundaries snapped to stretches of speech energy.
#include <span>
#include <string>
#include <vector>

#include "platform/coreml/multi_array.hpp"
#include "speech/asr/config.hpp"

namespace zov::speech {

struct TimestampedSegment {
    double startTime = 0;
    double endTime = 0;
    std::string text;
    bool operator==(const TimestampedSegment&) const = default;
};

namespace ParaformerTimestamps {

// Segments from the decoder's scores (K rows), the T CIF weights and the
// caller's samples. Never fails: missing data gives fewer or no segments.
std::vector<TimestampedSegment> decodeWithTimestamps(const platform::coreml::MLMultiArray& logits, int tokenCount,
                                                     const std::vector<float>& alphas, std::span<const float> audio,
                                                     const Vocabulary& vocabulary);

// The steps, for tests.
std::vector<int> cifWoHiddenFireIndices(const std::vector<float>& alphas, float threshold);
std::vector<float> energyEnvelope(std::span<const float> audio, int sampleRate, double hopSec);
std::vector<float> smooth(const std::vector<float>& values, int window);
float percentile(const std::vector<float>& values, double q);

}  // namespace ParaformerTimestamps

}  // namespace zov::speech
