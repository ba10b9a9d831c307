#pragma once
// The compiled StyleTTS2 stage models: the eight default bundles, each with its
// own compute units, loaded together; the BERT and sampler buckets fetched and
// loaded on first use, then kept until unload().
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "platform/coreml/model.hpp"
#include "platform/dispatch/cancellation.hpp"
#include "speech/runtime/logger.hpp"

namespace zov::speech {

class StyleTTS2ModelStore {
public:
    using MLModel = platform::coreml::MLModel;
    using MLComputeUnits = platform::coreml::MLComputeUnits;

    StyleTTS2ModelStore(std::optional<std::filesystem::path> directory, MLComputeUnits computeUnits);

    // Downloads the default bundles when missing and loads all eight. Models
    // loaded before a failing one stay loaded; the next call loads what is missing.
    void loadIfNeeded(const CancellationToken& cancel = {});
    bool isLoaded() const;

    MLModel textEncoder() const;
    MLModel bert() const;
    MLModel refEncoder() const;
    MLModel fusedDiffusionSampler() const;
    MLModel durationPredictor() const;
    MLModel fusedF0nHarSource() const;
    MLModel decoderPre() const;
    MLModel decoderUpsample() const;

    // The default model up to 57 tokens, else the smallest bucket that holds them.
    MLModel bertModel(std::int64_t tokenCount, const CancellationToken& cancel = {});
    MLModel samplerModel(std::int64_t tokenCount, const CancellationToken& cancel = {});
    static int resolveBucket(std::int64_t tokenCount);

    std::filesystem::path repoDir() const;
    void unload();

    // The units each default bundle gets, in load order (file name, units).
    static MLComputeUnits unitsFor(const std::string& fileName, MLComputeUnits storeUnits);

private:
    enum Stage { textEncoderStage, bertStage, refEncoderStage, samplerStage, durationStage, f0Stage, decoderPreStage,
                 upsampleStage, stageCount };
    MLModel stage(Stage s) const;
    MLModel bucketModel(bool bert, std::int64_t tokenCount, const CancellationToken& cancel);
    MLModel load(const std::string& fileName, MLComputeUnits units) const;

    AppLogger logger_{"StyleTTS2ModelStore"};
    mutable std::mutex mutex_;
    MLModel models_[stageCount];
    std::map<int, MLModel> bucketBertModels_;
    std::map<int, MLModel> bucketSamplerModels_;
    std::optional<std::filesystem::path> repoDirectory_;
    const std::optional<std::filesystem::path> directory_;
    const MLComputeUnits computeUnits_;
};

}  // namespace zov::speech
