#include "speech/diarization/offline/weight_interpolation.hpp"

#include <algorithm>
#include <cmath>

namespace zov::speech {

std::vector<bool> SilenceAwareFbank::silentFrames(std::span<const float> audio, std::int64_t frameCount) {
    if (frameCount <= 0) return {};
    const auto N = static_cast<std::int64_t>(audio.size());
    std::vector<std::int64_t> nonZero(audio.size() + 1, 0);
    for (std::int64_t k = 0; k < N; ++k) nonZero[k + 1] = nonZero[k] + (audio[k] != 0.0f ? 1 : 0);
    std::vector<bool> silent(static_cast<std::size_t>(frameCount));
    for (std::int64_t i = 0; i < frameCount; ++i) {
        const std::int64_t start = i > N / 160 ? N : std::min(N, 160 * i);
        const std::int64_t end = std::min(N, start + 400);
        silent[i] = nonZero[end] == nonZero[start];
    }
    return silent;
}

namespace WeightInterpolation {

InterpolationCoefficients::InterpolationCoefficients(std::int64_t inputLength, std::int64_t outputLength_) {
    const std::int64_t I = std::max<std::int64_t>(1, inputLength);
    const std::int64_t O = std::max<std::int64_t>(1, outputLength_);
    outputLength = O;
    const float scale = static_cast<float>(O) / static_cast<float>(I);
    const float last = static_cast<float>(I - 1);
    for (std::int64_t i = 0; i < O; ++i) {
        float p = (static_cast<float>(i) + 0.5f) / scale - 0.5f;
        if (p > last) p = last;
        if (p <= 0) p = 0;
        const auto lower = static_cast<std::int64_t>(std::floor(p));
        const auto upper = std::min(I - 1, lower + 1);
        const float upperWeight = p - static_cast<float>(lower);
        lowerIndices.push_back(lower);
        upperIndices.push_back(upper);
        upperWeights.push_back(upperWeight);
        lowerWeights.push_back(1.0f - upperWeight);
        maxIndex = std::max(maxIndex, upper);
    }
}

std::vector<float> InterpolationCoefficients::interpolate(const std::vector<float>& input) const {
    if (input.empty()) return {};
    auto at = [&](std::int64_t i) { return i < static_cast<std::int64_t>(input.size()) ? input[i] : 0.0f; };
    std::vector<float> out(static_cast<std::size_t>(outputLength));
    for (std::int64_t i = 0; i < outputLength; ++i) {
        const float a = at(lowerIndices[i]) * lowerWeights[i];
        const float b = at(upperIndices[i]) * upperWeights[i];
        out[i] = a + b;
    }
    return out;
}

}  // namespace WeightInterpolation

}  // namespace zov::speech
