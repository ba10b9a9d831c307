#pragma once
// Small numeric helpers of the embedding stage: which filter-bank frames lie
// over digital silence, and linear resampling of per-frame weights.
#include <cstdint>
#include <span>
#include <vector>

namespace zov::speech {

namespace SilenceAwareFbank {
// One flag per frame (400 samples every 160), true when every sample under it is exactly 0.
std::vector<bool> silentFrames(std::span<const float> audio, std::int64_t frameCount);
}  // namespace SilenceAwareFbank

namespace WeightInterpolation {

struct InterpolationCoefficients {
    std::vector<std::int64_t> lowerIndices;
    std::vector<std::int64_t> upperIndices;
    std::vector<float> lowerWeights;
    std::vector<float> upperWeights;
    std::int64_t maxIndex = 0;
    std::int64_t outputLength = 0;

    // Lengths below 1 count as 1.
    InterpolationCoefficients(std::int64_t inputLength, std::int64_t outputLength);
    // outputLength values; an input too short for the coefficients reads as
    // zeros beyond its end.
    std::vector<float> interpolate(const std::vector<float>& input) const;
};

}  // namespace WeightInterpolation

}  // namespace zov::speech
