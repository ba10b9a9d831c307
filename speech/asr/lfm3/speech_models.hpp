#pragma once
// The speech-output half of the LFM3-Audio model set: codec functions, the
// depth decoder (compiled models and their table, or a Core AI bundle), the
// codebook table, the codec head with its inverse-transform basis, and the
// value types synthesis takes and returns.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/coreml/model.hpp"
#include "speech/asr/lfm3/tensors.hpp"

namespace zov::speech {

struct LFM3AudioComputeUnits;

namespace LFM3AudioSpeechConfig {
inline const std::vector<std::int64_t> codecFrames{1, 4, 25};
}  // namespace LFM3AudioSpeechConfig

// Codec head weights: a 1282 x 512 projection, a 1280-sample synthesis window
// and the 1282 x 1280 windowed inverse-DFT basis built from it.
struct LFM3AudioCodecHead {
    static constexpr std::int64_t inputs = 512;
    static constexpr std::int64_t bins = 641;
    static constexpr std::int64_t outputs = 2 * bins;
    static constexpr std::int64_t frameLength = 1280;
    static constexpr std::int64_t hop = 320;
    static constexpr std::int64_t fileFloats = outputs * inputs + outputs + frameLength;

    std::vector<float> linearWeight;
    std::vector<float> linearBias;
    std::vector<float> basis;
    std::vector<float> window;

    LFM3AudioCodecHead() = default;
    // Reads exactly `fileFloats` little-endian floats. Non-finite values, or a
    // window whose overlapped squares leave an output sample with nothing to
    // divide by, are `invalidModel`.
    explicit LFM3AudioCodecHead(const std::filesystem::path& url);
    // The same checks and basis over values already read (tests build heads this way).
    LFM3AudioCodecHead(std::vector<float> weight, std::vector<float> bias, std::vector<float> window);
};

struct LFM3AudioSpeechSampling {
    float temperature = 1.0f;
    std::int64_t topK = 128;
    float penalty = 1.1f;
    std::int64_t window = 4096;
};

enum class LFM3AudioVoice { female, male };
const std::vector<LFM3AudioVoice>& allLFM3AudioVoices();
std::string rawValue(LFM3AudioVoice voice);
std::optional<LFM3AudioVoice> lfm3AudioVoiceFromRaw(const std::string& raw);

struct LFM3AudioSynthesis {
    static constexpr std::int64_t defaultSampleRate = 24000;
    std::vector<float> samples;
    std::int64_t sampleRate = defaultSampleRate;
    std::int64_t frames = 0;
    bool finished = false;
    double processingTime = 0;
    std::optional<double> firstAudioLatency;

    double duration() const { return sampleRate > 0 ? double(samples.size()) / double(sampleRate) : 0; }
    double rtfx() const { return processingTime > 0 ? duration() / processingTime : 0; }
};

struct LFM3AudioSpeechModels {
    static constexpr std::int64_t depthTableBytes = 49571840;
    static constexpr std::int64_t codebookBytes = 99139584;

    struct CoreMLDepth {
        platform::coreml::MLModel depthIn;
        platform::coreml::MLModel depthPass;
        LFM3AudioMappedBytes tables;
    };
    struct CoreAIDepth {
        std::filesystem::path bundle;
    };
    using Depth = std::variant<CoreMLDepth, CoreAIDepth>;

    Depth depth;
    std::map<std::int64_t, platform::coreml::MLModel> codec;
    LFM3AudioMappedBytes codebook;
    LFM3AudioCodecHead codecHead;

    static LFM3AudioSpeechModels load(const std::filesystem::path& from,
                                      const std::optional<std::filesystem::path>& coreAIDepth,
                                      const LFM3AudioComputeUnits& computeUnits);
};

}  // namespace zov::speech
