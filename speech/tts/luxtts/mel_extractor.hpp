#pragma once
// Log-mel frames of a 24 kHz voice prompt, the frames that condition the
// LuxTTS flow decoder: reflection padding, periodic Hann window, magnitude
// spectrum, an HTK mel bank and a floored natural logarithm.
#include <cstdint>
#include <vector>

namespace zov::speech {

class LuxTtsMelExtractor {
public:
    static constexpr int nFFT = 1024;
    static constexpr int hop = 256;
    static constexpr int nMels = 100;
    static constexpr int sampleRate = 24000;

    struct Tables {
        std::vector<float> hannWindow;         // nFFT values
        std::vector<float> melFilterbankFlat;  // nMels x (nFFT / 2 + 1), one row a band
    };
    // Built once per process on first use.
    static const Tables& sharedTables();

    LuxTtsMelExtractor();
    ~LuxTtsMelExtractor();
    LuxTtsMelExtractor(const LuxTtsMelExtractor&) = delete;
    LuxTtsMelExtractor& operator=(const LuxTtsMelExtractor&) = delete;

    static std::int64_t frameCount(std::int64_t sampleCount) { return (sampleCount + 128) / 256; }
    // No frames for fewer than 128 samples (or without a transform plan).
    std::vector<std::vector<float>> extract(const std::vector<float>& audio) const;

private:
    void* plan_ = nullptr;  // the forward complex transform of length nFFT
    float* in_ = nullptr;   // interleaved complex input
    float* out_ = nullptr;  // interleaved complex output
};

}  // namespace zov::speech
