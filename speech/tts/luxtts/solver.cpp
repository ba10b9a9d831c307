#include "speech/tts/luxtts/solver.hpp"

#include <cmath>
#include <limits>

#include "speech/tts/frontend/split_mix64.hpp"
#include "speech/tts/luxtts/errors.hpp"

namespace zov::speech::LuxTtsSolver {

double generatedFrames(std::int64_t promptFrames, std::int64_t promptTokenCount, std::int64_t textTokenCount,
                       double speed) {
    return std::ceil(double(promptFrames) / double(promptTokenCount) * double(textTokenCount) / speed);
}

double featuresLength(std::int64_t promptFrames, std::int64_t promptTokenCount, std::int64_t textTokenCount,
                      double speed) {
    return double(promptFrames) + generatedFrames(promptFrames, promptTokenCount, textTokenCount, speed);
}

std::vector<double> timeSteps(int numSteps, double tShift) {
    std::vector<double> t;
    for (int j = 0; j <= numSteps; ++j) {
        const double u = double(j) / double(numSteps);
        t.push_back(tShift * u / ((tShift - 1.0) * u + 1.0));
    }
    return t;
}

std::vector<std::int64_t> tokensIndex(std::int64_t tokensCount, std::int64_t featuresLength) {
    const std::int64_t a = tokensCount > 0 ? featuresLength / tokensCount : 0;
    if (a < 1) throw LuxTtsError::degenerateDuration(featuresLength, tokensCount);
    std::vector<std::int64_t> index(static_cast<std::size_t>(featuresLength));
    for (std::int64_t f = 0; f < featuresLength; ++f) index[std::size_t(f)] = f < tokensCount * a ? f / a : tokensCount;
    return index;
}

std::vector<double> anchorEulerUpdate(std::span<const double> x, std::span<const double> v, double tCur, double tNext,
                                      bool isLast) {
    std::vector<double> out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double data = x[i] + (1.0 - tCur) * v[i];
        out[i] = isLast ? data : (1.0 - tNext) * (x[i] - tCur * v[i]) + tNext * data;
    }
    return out;
}

void anchorEulerUpdateInPlace(float* x, const float* v, std::size_t count, float tCur, float tNext, bool isLast) {
    const float keep = 1.0f - tCur;
    if (isLast) {
        for (std::size_t i = 0; i < count; ++i) x[i] += keep * v[i];
        return;
    }
    const float a = 1.0f - tNext;
    for (std::size_t i = 0; i < count; ++i) {
        const float data = x[i] + keep * v[i];
        const float noiseEstimate = x[i] - tCur * v[i];
        x[i] = a * noiseEstimate + tNext * data;
    }
}

std::vector<float> noise(std::uint64_t seed, std::size_t count) {
    SplitMix64 rng(seed == 0 ? 0xDEADBEEFCAFEBABEULL : seed);
    constexpr double tiny = std::numeric_limits<double>::min();
    std::vector<float> out(count);
    for (auto& value : out) {
        double u1 = rng.uniform(), u2 = rng.uniform();
        if (u1 == 0) u1 = tiny;
        if (u2 == 0) u2 = tiny;
        value = float(std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2));
    }
    return out;
}

}  // namespace zov::speech::LuxTtsSolver
