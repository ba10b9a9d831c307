#pragma once
// The v3 chain's error, and the harmonic source of its decoder path: an F0
// curve becomes nine harmonics plus a fixed noise term at 24 kHz, then its
// short-time spectrum (11 magnitude and 11 phase rows, window 20, hop 5)
// through the two projection matrices of "native-source.json".
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/error.hpp"

namespace zov::speech {

class KokoroAneV3Error : public zov::Error {
public:
    enum class Kind { invalidInput, missingOutput, missingModel };
    static KokoroAneV3Error invalidInput(std::string text) { return {Kind::invalidInput, std::move(text)}; }
    static KokoroAneV3Error missingOutput(std::string text) { return {Kind::missingOutput, std::move(text)}; }
    static KokoroAneV3Error missingModel(std::string text) { return {Kind::missingModel, std::move(text)}; }
    // Predicted durations whose frames pass the cap, one per input id.
    static KokoroAneV3Error framesExceedCap(std::vector<std::int32_t> durations) {
        KokoroAneV3Error e{Kind::invalidInput, "Audio exceeds 2000-frame limit"};
        e.durations_ = std::move(durations);
        return e;
    }
    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    // framesExceedCap: the durations (empty for every other error).
    const std::vector<std::int32_t>& predictedDurations() const { return durations_; }

private:
    KokoroAneV3Error(Kind kind, std::string text);
    Kind kind_;
    std::string text_;
    std::vector<std::int32_t> durations_;
};

class KokoroAneV3NativeSource {
public:
    struct Parameters {
        std::vector<float> linearWeights;  // 9
        float linearBias = 0;
        std::vector<float> realBasis;  // 11 x 20, row-major
        std::vector<float> imagBasis;  // 11 x 20
    };

    // Reads and checks "native-source.json" (JSON errors pass through).
    explicit KokoroAneV3NativeSource(const std::filesystem::path& parametersURL);
    explicit KokoroAneV3NativeSource(Parameters parameters);

    const Parameters& parameters() const { return parameters_; }
    // 300 samples per F0 value (1 to 4000 finite values).
    std::vector<float> waveform(const std::vector<float>& f0) const;
    // 22 rows of floor(N / 5) + 1 values, row after row.
    std::vector<float> spectrum(const std::vector<float>& waveform) const;

private:
    Parameters parameters_;
};

}  // namespace zov::speech
