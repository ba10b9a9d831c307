#pragma once
// CPU signal work of the StyleTTS2 chain: the reference mel, the seeded noise,
// the noise schedule, the glue between stages (durations, alignment, frame
// expansion, frame shift, style blend) and float lists to and from arrays.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/coreml/multi_array.hpp"

namespace zov::speech {

class StyleTTS2MelExtractor {
public:
    struct Result {
        std::vector<float> mel;  // band-major: band b, frame i at b * frames + i
        std::int64_t frames = 0;
    };

    StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels, int filterSampleRate, float mean,
                          float std, float logEpsilon);
    ~StyleTTS2MelExtractor();
    StyleTTS2MelExtractor(const StyleTTS2MelExtractor&) = delete;
    StyleTTS2MelExtractor& operator=(const StyleTTS2MelExtractor&) = delete;

    Result compute(std::span<const float> audio) const;

    int nFFT() const { return nFFT_; }
    int nFreqBins() const { return nFreqBins_; }
    const std::vector<float>& window() const { return window_; }
    const std::vector<float>& melFilterbankFlat() const { return melFilterbankFlat_; }

    // Periodic Hann of `winLength` points centred in `nFFT` zeros.
    static std::vector<float> hannWindowPadded(int winLength, int nFFT);
    // HTK bands, band-major, no area normalisation.
    static std::vector<float> htkMelFilterbank(int nMels, int nFFT, float sampleRate, float fMin, float fMax);
    // Mirror padding without repeating the edge sample (indices clamped for short input).
    static std::vector<float> reflectPad(std::span<const float> x, std::size_t pad);

private:
    int nFFT_, winLength_, hopLength_, nMels_;
    float mean_, std_, logEps_;
    std::vector<float> window_;
    std::vector<float> melFilterbankFlat_;
    int nFreqBins_;
    void* fftSetup_ = nullptr;  // the forward real DFT plan of length nFFT
};

// SplitMix64 uniforms into Box-Muller normals (cosine branch; two draws each).
class StyleTTS2NoiseSource {
public:
    explicit StyleTTS2NoiseSource(std::uint64_t seed) : state_(seed == 0 ? 0xDEADBEEFCAFEBABEULL : seed) {}
    float nextGaussian();
    std::vector<float> nextGaussianArray(std::size_t count);
    std::uint64_t state() const { return state_; }

private:
    double nextUniform();
    std::uint64_t state_;
};

namespace StyleTTS2DiffusionSchedule {
// numSteps + 1 noise levels, the last 0; numSteps must be at least 2.
std::vector<double> karrasSigmas(int numSteps, double sigmaMin, double sigmaMax, double rho);
}  // namespace StyleTTS2DiffusionSchedule

namespace StyleTTS2GlueOps {
struct Alignment {
    std::vector<float> matrix;  // [N, totalFrames]
    std::int64_t totalFrames = 0;
};
struct BlendedStyle {
    std::vector<float> ref128;
    std::vector<float> s128;
};

// Logits [1, T, K]: per t the summed sigmoids rounded half away from zero, at least 1.
std::vector<std::int64_t> roundDurations(const platform::coreml::MLMultiArray& logits);
Alignment buildAlignmentMatrix(const std::vector<std::int64_t>& durations);
// [channels, realN] x [realN, totalFrames].
std::vector<float> matmulAligned(std::span<const float> features, std::int64_t channels, std::int64_t realN,
                                 std::span<const float> alignment, std::int64_t totalFrames);
std::vector<float> transposeLast2D(std::span<const float> values, std::int64_t rows, std::int64_t cols);
// Each row one frame later, its first frame doubled.
std::vector<float> hifiganShift(std::span<const float> values, std::int64_t channels, std::int64_t frames);
BlendedStyle blendStyle(std::span<const float> sPred256, std::span<const float> refS256, float alpha, float beta);
}  // namespace StyleTTS2GlueOps

namespace StyleTTS2MultiArray {
platform::coreml::MLMultiArray makeFloat32(std::span<const float> values, const platform::coreml::Shape& shape);
platform::coreml::MLMultiArray makeInt32(std::span<const std::int32_t> values, const platform::coreml::Shape& shape);
// Every element in logical order, through the array's strides.
std::vector<float> extractFloats(const platform::coreml::MLMultiArray& array);
std::vector<std::int64_t> shape(const platform::coreml::MLMultiArray& array);
}  // namespace StyleTTS2MultiArray

}  // namespace zov::speech
