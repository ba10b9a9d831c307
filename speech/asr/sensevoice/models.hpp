#pragma once
// SenseVoice-Small: constants, encoder precisions and the model set (a
// preprocessor, a CTC encoder with four tag query positions, a vocabulary).
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/coreml/model.hpp"
#include "platform/dispatch/cancellation.hpp"
#include "speech/asr/config.hpp"
#include "speech/runtime/download_types.hpp"
#include "speech/runtime/model_catalogue.hpp"

namespace zov::speech {

namespace SenseVoiceConfig {
inline constexpr int featureDim = 560;
inline constexpr std::array<int, 5> buckets = {128, 256, 512, 1024, 1800};
inline constexpr int numQueryTokens = 4;
inline constexpr int blankId = 0;
inline constexpr std::int32_t defaultLanguage = 0;
inline constexpr std::int32_t defaultTextNorm = 15;
inline constexpr int sampleRate = 16000;
inline constexpr float waveformScale = 32768;
inline constexpr int maxFrames = 1800;

// The first bucket that holds the frames; 1800 when none does.
int pickBucket(std::int64_t frames);
}  // namespace SenseVoiceConfig

class SenseVoiceEncoderPrecision {
public:
    enum Case : int { fp16, int8, fp32 };
    constexpr SenseVoiceEncoderPrecision(Case c) : case_(c) {}
    constexpr operator Case() const { return case_; }
    static std::optional<SenseVoiceEncoderPrecision> fromRawValue(std::string_view text);
    std::string rawValue() const;
    std::string encoderName() const;

private:
    Case case_;
};

struct SenseVoiceModels {
    platform::coreml::MLModel preprocessor;
    platform::coreml::MLModel encoder;
    Vocabulary vocabulary;

    static NameSet requiredFiles(SenseVoiceEncoderPrecision precision);
    // The models root plus "sensevoice-small".
    static std::filesystem::path repositoryFolder();

    static SenseVoiceModels downloadAndLoad(SenseVoiceEncoderPrecision precision = SenseVoiceEncoderPrecision::fp16,
                                            const ProgressHandler& progressHandler = {},
                                            const CancellationToken& cancel = CancellationToken());
    static SenseVoiceModels load(const std::filesystem::path& from, SenseVoiceEncoderPrecision precision);
    static std::filesystem::path download(SenseVoiceEncoderPrecision precision = SenseVoiceEncoderPrecision::fp16,
                                          bool force = false, const ProgressHandler& progressHandler = {},
                                          const CancellationToken& cancel = CancellationToken());
    static bool modelsExist(const std::filesystem::path& at, SenseVoiceEncoderPrecision precision);
};

}  // namespace zov::speech
