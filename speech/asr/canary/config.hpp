#pragma once
// Canary 1B v2: its constants, the prompt that picks transcription or
// translation and the language pair, its 25 languages, and the model set
// (preprocessor, encoder, decoder, projection and vocabulary).
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/coreml/model.hpp"
#include "platform/dispatch/cancellation.hpp"
#include "speech/asr/streaming/tokenizer.hpp"
#include "speech/audio/vad.hpp"
#include "speech/runtime/download_types.hpp"
#include "speech/runtime/model_catalogue.hpp"

namespace zov::speech {

class CanaryLanguage {
public:
    enum Case : int {
        bulgarian, croatian, czech, danish, dutch, english, estonian, finnish, french, german, greek, hungarian,
        italian, latvian, lithuanian, maltese, polish, portuguese, romanian, russian, slovak, slovenian, spanish,
        swedish, ukrainian
    };
    constexpr CanaryLanguage(Case c) : case_(c) {}
    constexpr operator Case() const { return case_; }
    // Exact two-letter lower-case code; none for any other text.
    static std::optional<CanaryLanguage> fromRawValue(std::string_view code);
    static const std::vector<CanaryLanguage>& allCases();
    std::string rawValue() const;
    std::int32_t tokenId() const;

private:
    Case case_;
};

namespace CanaryConfig {
inline constexpr std::int64_t sampleRate = 16000;
inline constexpr std::int64_t maxSamples = 240000;
inline constexpr double chunkOverlapSeconds = 3.0;
inline constexpr std::int64_t chunkOverlapSamples = 48000;
inline constexpr std::int64_t melDim = 128;
inline constexpr std::int64_t melFrames = 1501;
inline constexpr std::int64_t encoderHidden = 1024;
inline constexpr std::int64_t encoderFrames = 188;
inline constexpr std::int64_t maxDecoderSteps = 128;
inline constexpr std::int64_t vocabSize = 16384;
inline constexpr std::int64_t eosId = 3;
inline constexpr std::int64_t padId = 2;
inline constexpr std::int64_t bosId = 4;
inline const std::vector<std::int32_t> promptEnTranscribePnc = {16053, 7, 4, 16, 64, 64, 5, 9, 11, 13};
inline constexpr std::size_t promptSourceLangIndex = 4;
inline constexpr std::size_t promptTargetLangIndex = 5;

// Throws ASRError::processingFailed for a pair the model was not trained on
// (neither side English, and the two differ).
std::vector<std::int32_t> makePrompt(CanaryLanguage source, CanaryLanguage target, bool pnc);
// The default segmentation with this minimum silence and no limit on the
// length of a speech region; std::invalid_argument for a negative value.
VadSegmentationConfig vadSegmentation(double minSilence);
}  // namespace CanaryConfig

struct CanaryModels {
    platform::coreml::MLModel preprocessor;
    platform::coreml::MLModel encoder;
    platform::coreml::MLModel decoder;
    platform::coreml::MLModel projection;
    Tokenizer tokenizer;

    static CanaryModels downloadAndLoad(CanaryPrecision precision = CanaryPrecision::int4,
                                        const ProgressHandler& progressHandler = {},
                                        const CancellationToken& cancel = CancellationToken());
    // Makes sure the set is on disk; with `force` the model folder is fetched anew.
    static std::filesystem::path download(CanaryPrecision precision = CanaryPrecision::int4, bool force = false,
                                          const ProgressHandler& progressHandler = {},
                                          const CancellationToken& cancel = CancellationToken());
    // Checks that the decoder's context fits the described-memory bound.
    static CanaryModels load(const std::filesystem::path& from, CanaryPrecision precision);
    // The decoder's context length: the last dimension it declares for
    // "input_ids", else maxDecoderSteps.
    std::int64_t decoderContextLength() const;
    static bool modelsExist(const std::filesystem::path& at, CanaryPrecision precision);
    // The models root plus "canary-1b-v2".
    static std::filesystem::path modelFolder();

    static std::string encoderName(CanaryPrecision precision);
    static std::string decoderName(CanaryPrecision precision);
    static platform::coreml::MLComputeUnits encoderDecoderComputeUnits(CanaryPrecision precision);
};

}  // namespace zov::speech
