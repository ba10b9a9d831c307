#pragma once
// The Cohere recogniser's own front end: symmetric Hann window centred in a
// power-of-two frame, half a frame of zeros at both ends, a Slaney filterbank
// with area normalisation, natural log with an additive guard, and per-bin
// mean and variance normalisation over the valid frames (later frames zero).
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace zov::speech {

class CohereMelSpectrogram {
public:
    struct Config {
        std::int64_t sampleRate;
        std::int64_t winLength;
        std::int64_t hopLength;
        std::int64_t nMels;
        float fMin;
        float fMax;
        float preemph;       // 0: no pre-emphasis
        float magPower;      // exponent of each magnitude
        float logZeroGuard;  // added before the logarithm
        float cmvnEpsilon;   // added to each bin's standard deviation
    };

    struct Output {
        std::vector<std::vector<float>> mel;  // nMels rows of frames
        std::int64_t validFrames = 0;
    };

    struct Fixed {
        std::vector<std::vector<float>> mel;
        std::int64_t featureLength = 0;
    };

    // std::invalid_argument for a hop below 1 or a bad size; std::runtime_error
    // when the transform cannot be set up.
    explicit CohereMelSpectrogram(const Config& config);
    ~CohereMelSpectrogram();
    CohereMelSpectrogram(const CohereMelSpectrogram&) = delete;
    CohereMelSpectrogram& operator=(const CohereMelSpectrogram&) = delete;

    const Config& config() const { return config_; }
    std::int64_t nFFT() const { return nFFT_; }
    const std::vector<float>& paddedWindow() const { return paddedWindow_; }
    const std::vector<std::vector<float>>& melFilter() const { return melFilter_; }

    // Safe to call from several threads at once.
    Output compute(std::span<const float> audio) const;
    std::int64_t validFrameCount(std::int64_t samples) const;
    static Fixed padOrTruncate(std::vector<std::vector<float>> mel, std::int64_t validFrames, std::int64_t fixedFrames);

    // The area-normalised Slaney filterbank: nMels rows of nFFT / 2 + 1 weights.
    static std::vector<std::vector<float>> slaneyFilterbank(std::int64_t sampleRate, std::int64_t nFFT,
                                                            std::int64_t nMels, float fMin, float fMax);

private:
    Config config_;
    std::int64_t nFFT_ = 1;
    std::vector<float> paddedWindow_;
    std::vector<std::vector<float>> melFilter_;
    std::vector<std::pair<std::int64_t, std::int64_t>> filterSpan_;  // nonzero bins [first, last) per filter
    struct Plan;
    std::unique_ptr<Plan> plan_;
};

}  // namespace zov::speech
