#pragma once
// The LuxTTS networks of one build variant: text encoder, flow decoder and
// token table loaded together; each vocoder loaded when a bucket first needs
// it and kept until unload().
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/coreml/model.hpp"
#include "platform/dispatch/cancellation.hpp"
#include "speech/runtime/download_types.hpp"
#include "speech/runtime/logger.hpp"
#include "speech/tts/luxtts/tokenizer.hpp"

namespace zov::speech {

class LuxTtsModelStore {
public:
    using MLModel = platform::coreml::MLModel;
    using MLComputeUnits = platform::coreml::MLComputeUnits;

    LuxTtsModelStore(std::optional<std::filesystem::path> directory, std::string variant,
                     std::optional<MLComputeUnits> computeUnitsOverride = std::nullopt);

    // Fetches the variant's files when missing, then loads the encoder, the
    // decoder and the tokenizer. The encoder alone marks the store loaded.
    void loadIfNeeded(const ProgressHandler& progressHandler = {}, const CancellationToken& cancel = {});

    MLModel textEncoder() const;
    MLModel fmDecoder() const;
    std::shared_ptr<const LuxTtsTokenizer> tokenizer() const;
    // 282 loads "vocoder/Vocoder282.mlmodelc", any other bucket the 555 one,
    // cached under the bucket asked for.
    MLModel vocoder(int bucket);
    void unload();

    // Units of the encoder and decoder for a variant and override.
    static MLComputeUnits stageUnits(const std::string& variant, std::optional<MLComputeUnits> computeUnitsOverride);
    const std::string& variant() const { return variant_; }

private:
    MLModel loadModel(const std::filesystem::path& repoDir, const std::string& fileName, MLComputeUnits units) const;

    AppLogger logger_{"LuxTtsModelStore"};
    const std::optional<std::filesystem::path> directory_;
    const std::string variant_;
    const std::optional<MLComputeUnits> computeUnitsOverride_;
    std::mutex loadMutex_;  // one load at a time
    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> repoDirectory_;
    MLModel textEncoderModel_;
    MLModel fmDecoderModel_;
    std::map<int, MLModel> vocoderModels_;
    std::shared_ptr<const LuxTtsTokenizer> loadedTokenizer_;
};

}  // namespace zov::speech
