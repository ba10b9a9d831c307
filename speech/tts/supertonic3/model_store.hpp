#pragma once
// The loaded Supertonic-3 networks of one manager: text encoder, duration
// predictor and vocoder at once; the vector estimator at once for the
// flexible-length builds, or one fixed-length network per latent bucket on
// first use for the Neural Engine build, kept until unload(). Also holds the
// model configuration read from "tts.json".
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/coreml/model.hpp"
#include "platform/dispatch/cancellation.hpp"
#include "speech/runtime/logger.hpp"
#include "speech/tts/supertonic3/types.hpp"

namespace zov::speech {

class Supertonic3ModelStore {
public:
    using MLModel = platform::coreml::MLModel;
    using MLComputeUnits = platform::coreml::MLComputeUnits;

    struct VectorEstimatorChoice {
        MLModel model;
        std::int64_t paddedLength = 0;
    };

    Supertonic3ModelStore(std::optional<std::filesystem::path> directory, MLComputeUnits computeUnits,
                          Supertonic3VectorEstimator vectorEstimator);

    // Ensures the files, reads "tts.json" (an undecodable one keeps the
    // configuration in force, with a warning) and loads the networks. The
    // text encoder alone marks the store loaded.
    void loadIfNeeded(const CancellationToken& cancel = {});
    bool isLoaded() const;

    MLModel textEncoder() const;
    MLModel durationPredictor() const;
    MLModel vocoder() const;
    // The network for a latent length and the length to pad to.
    VectorEstimatorChoice vectorEstimator(std::int64_t latentLength);

    std::filesystem::path repoDir() const;
    std::filesystem::path unicodeIndexerURL() const;
    std::optional<std::filesystem::path> repoDirectory() const;
    Supertonic3Config config() const;
    Supertonic3VectorEstimator vectorEstimatorOption() const { return veOption_; }

    // Drops every network; the folder and the configuration stay.
    void unload();

private:
    MLModel loadModel(const std::filesystem::path& repoDir, const std::string& fileName, MLComputeUnits units) const;
    MLModel loaded(const MLModel& model) const;

    AppLogger logger_{"Supertonic3ModelStore"};
    const std::optional<std::filesystem::path> directory_;
    const MLComputeUnits computeUnits_;
    const Supertonic3VectorEstimator veOption_;
    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> repoDirectory_;
    MLModel textEncoderModel_, durationPredictorModel_, vocoderModel_, vectorEstimatorModel_;
    std::map<int, MLModel> bucketModels_;
    Supertonic3Config config_ = Supertonic3Config::defaults();
};

}  // namespace zov::speech
