#pragma once
// The package's shared log-mel front end: pre-emphasis, centred or
// pre-padded framing, Hann window, power spectrum, Slaney mel filterbank and
// a floored natural logarithm.
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace zov::speech {

// FFTW's planner is not thread-safe (executing a plan is): every plan of the
// package is made and destroyed under this one lock.
std::mutex& fftwPlannerMutex();

class AudioMelSpectrogram {
public:
    enum class PaddingMode { center, prePadded };
    enum class LogFloorMode { additive, clamped };

    static constexpr float defaultPreemph = 0.97f;
    // Frames transformed together; the scratch holds this many.
    static constexpr int kBlockFrames = 32;

    struct Params {
        int sampleRate = 16000;
        int nMels = 128;
        int nFFT = 512;
        int hopLength = 160;
        int winLength = 400;
        float preemph = defaultPreemph;
        int padTo = 1;
        float logFloor = 5.9604645e-8f;  // 2^-24
        LogFloorMode logFloorMode = LogFloorMode::additive;
        bool windowPeriodic = false;
        std::optional<std::vector<float>> window{};      // winLength values
        std::optional<std::vector<float>> filterbank{};  // nMels * (nFFT/2 + 1), band by band
    };

    // Frames x bands in one flat array; frames from melLength on are zero.
    struct FlatResult {
        std::vector<float> mel;
        int melLength = 0;
        int numFrames = 0;
    };

    struct Result {
        std::vector<std::vector<std::vector<float>>> mel;  // one element: nMels rows of per-frame values
        int melLength = 0;
    };

    // Throws std::invalid_argument for a window or filterbank of the wrong
    // size, a window longer than the transform, or non-positive sizes.
    AudioMelSpectrogram();
    explicit AudioMelSpectrogram(Params params);
    ~AudioMelSpectrogram();
    AudioMelSpectrogram(const AudioMelSpectrogram&) = delete;
    AudioMelSpectrogram& operator=(const AudioMelSpectrogram&) = delete;

    // Frame-major: frame i, band m at i * nMels + m.
    FlatResult computeFlatTransposed(std::span<const float> audio, float lastAudioSample, PaddingMode paddingMode,
                                     std::optional<int> expectedFrameCount);
    FlatResult computeFlatTransposed(std::span<const float> audio, float lastAudioSample = 0);
    // Mel-major: band m, frame i at m * numFrames + i; always centred.
    FlatResult computeFlat(std::span<const float> audio, float lastAudioSample = 0);
    // No pre-emphasis, no padding, window at the start of the transform frame.
    Result compute(std::span<const float> audio);

    const std::vector<std::vector<float>>& getFilterbank() const { return melFilterbank_; }
    const std::vector<float>& getHannWindow() const { return hannWindow_; }

    static std::vector<float> createHannWindow(int length, bool periodic);
    static std::vector<std::vector<float>> createMelFilterbank(int nFFT, int nMels, int sampleRate, float fMin,
                                                               float fMax);

    int sampleRate() const { return sampleRate_; }
    int nFFT() const { return nFFT_; }
    int hopLength() const { return hopLength_; }
    int winLength() const { return winLength_; }
    int nMels() const { return nMels_; }
    int padTo() const { return padTo_; }
    float fMin() const { return fMin_; }
    float fMax() const { return fMax_; }
    float preemph() const { return preemph_; }
    float logFloor() const { return logFloor_; }
    LogFloorMode logFloorMode() const { return logFloorMode_; }
    float padValue() const { return padValue_; }
    bool windowPeriodic() const { return windowPeriodic_; }
    const std::vector<float>& melFilterbankFlat() const { return melFilterbankFlat_; }

private:
    void computePowerSpectrumInPlace();
    void applyMelFilterbank(const float* power, int frames, float* energies) const;
    float logValue(float energy) const;
    FlatResult emptyResult() const;
    int centerFrameCount(std::size_t count) const;
    void computeFrames(std::span<const float> audio, float lastAudioSample, std::size_t pad, int n, float* out,
                       std::size_t frameStride, std::size_t bandStride);

    int sampleRate_;
    int nFFT_;
    int hopLength_;
    int winLength_;
    float fMin_;
    float fMax_;
    float preemph_;
    float logFloor_;
    LogFloorMode logFloorMode_;
    float padValue_ = 0;
    int nMels_;
    int padTo_;
    bool windowPeriodic_;
    std::vector<float> hannWindow_;
    std::vector<std::vector<float>> melFilterbank_;
    std::vector<float> melFilterbankFlat_;
    struct Fft;
    std::unique_ptr<Fft> fftSetup_;
    std::vector<float> powerSpec_;
    std::vector<std::pair<int, int>> bandSpans_;  // non-zero bins of each band
    std::vector<float> frame_;
};

// Two small vector operations of the clustering diarizers.
namespace VDSPOperations {
std::vector<float> l2Normalize(const std::vector<float>& v);
float logSumExp(const std::vector<float>& v);
}  // namespace VDSPOperations

}  // namespace zov::speech
