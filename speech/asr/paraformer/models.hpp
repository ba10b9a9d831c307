#pragma once
// The Paraformer-large Chinese recogniser's constants and model set: a
// preprocessor, an encoder, a CIF-weights model, a decoder and a vocabulary.
#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/coreml/model.hpp"
#include "platform/dispatch/cancellation.hpp"
#include "speech/asr/config.hpp"
#include "speech/runtime/download_types.hpp"
#include "speech/runtime/model_catalogue.hpp"

namespace zov::speech {

namespace ParaformerConfig {
inline constexpr int sampleRate = 16000;
inline constexpr float waveformScale = 32768;
inline constexpr int featureDim = 560;
inline constexpr int encoderDim = 512;
inline constexpr std::array<int, 5> encoderBuckets = {128, 256, 512, 1024, 1800};
inline constexpr int decoderEncFrames = 512;
inline constexpr int decoderMaxTokens = 128;
inline constexpr int blankId = 0;
inline constexpr int sosId = 1;
inline constexpr int eosId = 2;
inline constexpr float cifThreshold = 1.0f;
inline constexpr float cifTailThreshold = 0.45f;

// The first bucket that holds the frames; 1800 when none does.
int pickEncoderBucket(std::int64_t frames);
}  // namespace ParaformerConfig

class ParaformerPrecision {
public:
    enum Case : int { fp16, int8 };
    constexpr ParaformerPrecision(Case c) : case_(c) {}
    constexpr operator Case() const { return case_; }
    static std::optional<ParaformerPrecision> fromRawValue(std::string_view text);
    std::string rawValue() const { return case_ == fp16 ? "fp16" : "int8"; }
    std::string encoderName() const;
    std::string decoderName() const;

private:
    Case case_;
};

struct ParaformerModels {
    platform::coreml::MLModel preprocessor;
    platform::coreml::MLModel encoder;
    platform::coreml::MLModel cifAlphas;
    platform::coreml::MLModel decoder;
    Vocabulary vocabulary;

    static NameSet requiredFiles(ParaformerPrecision precision);
    // The models root plus "paraformer-large-zh".
    static std::filesystem::path repositoryFolder();

    // Through the cache-recovering loader of the hub.
    static ParaformerModels downloadAndLoad(ParaformerPrecision precision = ParaformerPrecision::fp16,
                                            const ProgressHandler& progressHandler = {},
                                            const CancellationToken& cancel = CancellationToken());
    // Throws ASRError::processingFailed for a missing model or an unreadable vocabulary.
    static ParaformerModels load(const std::filesystem::path& from, ParaformerPrecision precision);
    static std::filesystem::path download(ParaformerPrecision precision = ParaformerPrecision::fp16, bool force = false,
                                          const ProgressHandler& progressHandler = {},
                                          const CancellationToken& cancel = CancellationToken());
    static bool modelsExist(const std::filesystem::path& at, ParaformerPrecision precision);
};

}  // namespace zov::speech
