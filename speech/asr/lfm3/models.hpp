#pragma once
// The LFM3-Audio model set: compute units, the constants and prompts every
// part shares, compiled-model loading and the download-and-load entry.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/coreml/model.hpp"
#include "speech/asr/lfm3/backbone.hpp"
#include "speech/asr/lfm3/encoder.hpp"
#include "speech/asr/lfm3/pack_config.hpp"
#include "speech/asr/lfm3/tensors.hpp"
#include "speech/runtime/download_types.hpp"

namespace zov::speech {

struct LFM3AudioComputeUnits {
    using Units = platform::coreml::MLComputeUnits;
    Units languageModel = Units::cpuAndGPU;
    Units offlineEncoder = Units::cpuAndGPU;
    Units liveEncoder = Units::cpuAndNeuralEngine;
    Units depthDecoder = Units::cpuAndGPU;
    Units codec = Units::cpuAndNeuralEngine;
    static const LFM3AudioComputeUnits defaultUnits;
    bool operator==(const LFM3AudioComputeUnits&) const = default;
};

namespace LFM3AudioConfig {
inline const std::vector<std::int64_t> offlineEncoderTokens{96, 375};
inline const std::set<std::int64_t> deferredPrefillRows{13, 16};
inline constexpr std::int64_t sampleRate = 16000;
inline constexpr std::int64_t rowWidth = 2048;
inline const char* const coreAIUnavailable =
    "The LFM3-Audio Core AI backend needs macOS 27 / iOS 27 (Core AI); use .coreML";

namespace Token {
inline const std::set<std::int32_t> placeholders{125031, 125032};
inline const std::set<std::int32_t> eos{124900, 125014};
}  // namespace Token

// (prefix, suffix) around the audio of the recognition prompt.
std::pair<std::string, std::string> asrPrompt(const std::optional<std::string>& language);
std::string ttsPrompt(const std::string& text, const std::string& language, const std::string& voice);
inline const char* const livePrompt =
    "<|startoftext|><|im_start|>system\nPerform live ASR.<|im_end|>\n<|im_start|>assistant\n";

// Contiguous pieces covering the samples, cut in the middle of the quietest
// 20 ms window of the last `search` seconds before each `maxSegment` mark.
std::vector<std::span<const float>> splitLongAudio(std::span<const float> samples, double maxSegment,
                                                   double singlePass, double search, std::int64_t sampleRate);

// Free bytes of the volume holding the user's caches folder, none when unreadable.
std::optional<std::int64_t> freeDiskBytes();
// Tests replace the probe; an empty function restores it.
void setFreeDiskBytesProbe(std::function<std::optional<std::int64_t>()> probe);
}  // namespace LFM3AudioConfig

struct LFM3AudioModels {
    struct CoreMLLanguageModel {
        std::map<std::string, LFM3AudioStageModel> stages;
        platform::coreml::MLModel head;
    };
    struct CoreAILanguageModel {
        std::filesystem::path bundle;
    };

    LFM3AudioBackend backend = LFM3AudioBackend::coreML;
    bool includesSpeech = false;
    LFM3AudioPackConfig config;
    LFM3AudioEmbeddingTable embedding;
    std::filesystem::path tokenizerURL;
    std::variant<CoreMLLanguageModel, CoreAILanguageModel> languageModel;
    std::map<std::int64_t, platform::coreml::MLModel> encoder;

    static platform::coreml::MLModel loadModel(const std::string& name, const std::filesystem::path& from,
                                               const std::optional<std::string>& function,
                                               platform::coreml::MLComputeUnits units);
    static LFM3AudioModels load(const std::filesystem::path& from, LFM3AudioBackend backend,
                                const std::optional<std::filesystem::path>& coreAIDirectory, bool includeSpeech,
                                const LFM3AudioComputeUnits& computeUnits = LFM3AudioComputeUnits::defaultUnits);
    static LFM3AudioModels downloadAndLoad(LFM3AudioBackend backend, bool includeSpeech,
                                           const LFM3AudioComputeUnits& computeUnits = LFM3AudioComputeUnits::defaultUnits,
                                           const ProgressHandler& progressHandler = {});
    static std::filesystem::path modelsRootDirectory();
};

}  // namespace zov::speech
