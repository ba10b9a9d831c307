#pragma once
// The LS-EEND model: its self-description (a JSON text in the model's
// creator metadata), the six recurrent state tensors that travel from call to
// call, the input object each prediction reads, and the prediction, which
// writes the next state straight into the state arrays through output
// backings.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/coreml/coreml.hpp"
#include "platform/coreml/described_memory.hpp"
#include "platform/dispatch/cancellation.hpp"
#include "speech/runtime/download_types.hpp"
#include "speech/runtime/logger.hpp"
#include "speech/runtime/model_catalogue.hpp"

namespace zov::speech {

class LSEENDError : public zov::Error {
public:
    enum class Kind { initializationFailed, inferenceFailed, invalidInputSize, notInitialized };
    LSEENDError(Kind kind, const std::string& text) : zov::Error(text), kind_(kind) {}
    static LSEENDError initializationFailed(const std::string& t) { return {Kind::initializationFailed, t}; }
    static LSEENDError inferenceFailed(const std::string& t) { return {Kind::inferenceFailed, t}; }
    static LSEENDError invalidInputSize(const std::string& t) { return {Kind::invalidInputSize, t}; }
    static LSEENDError notInitialized() { return {Kind::notInitialized, "LS-EEND diarizer not initialized"}; }
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// A "config" text that is not metadata JSON: missing key, wrong type.
class LSEENDMetadataDecodingError : public zov::Error {
public:
    using zov::Error::Error;
};

struct LSEENDMetadata {
    std::int64_t chunkSize = 0;
    float frameDurationSeconds = 0;
    std::int64_t maxSpeakers = 0;
    std::int64_t sampleRate = 0;
    std::int64_t maxNspks = 0;
    std::int64_t hopLength = 0;
    std::int64_t winLength = 0;
    std::int64_t nMels = 0;
    std::int64_t contextSize = 0;
    std::int64_t subsampling = 0;
    std::int64_t convDelay = 0;
    std::int64_t nUnits = 0;
    std::int64_t nHeads = 0;
    std::int64_t encNLayers = 0;
    std::int64_t decNLayers = 0;
    std::int64_t convKernelSize = 0;

    std::int64_t melFrames() const { return (chunkSize - 1) * subsampling + 2 * contextSize + 1; }
    std::int64_t nFFT() const;
    std::int64_t headDim() const { return nHeads == 0 ? 0 : nUnits / nHeads; }

    // Keys in snake case or as the field names; throws LSEENDMetadataDecodingError.
    static LSEENDMetadata decode(const std::string& json);
    // The sixteen keys under the field names, in field order.
    std::string encode() const;
    // Sizes that are not positive, a geometry the feature provider cannot
    // serve, or arrays and buffers beyond what one model may hold:
    // LSEENDError::initializationFailed.
    void validate() const;
    // Adds every allocation a model and one stream of it make; throws
    // MLModelDescriptionError past the bound.
    void describeMemory(platform::coreml::DescribedMemory& memory) const;
    // The silence that drains the right context at the end of a stream.
    std::optional<std::int64_t> flushSamples() const;
    // The highest rate audio is recorded at: the converter makes every input
    // this rate, so a higher one would multiply what it allocates.
    static constexpr std::int64_t kMaxSampleRate = 384000;
    bool operator==(const LSEENDMetadata&) const = default;
};

// The six state tensors; moved, duplicated only through copy().
class LSEENDState {
public:
    explicit LSEENDState(const LSEENDMetadata& metadata);
    LSEENDState(platform::coreml::MLMultiArray encRetKv, platform::coreml::MLMultiArray encRetScale,
                platform::coreml::MLMultiArray encConvCache, platform::coreml::MLMultiArray cnnWindow,
                platform::coreml::MLMultiArray decRetKv, platform::coreml::MLMultiArray decRetScale);
    LSEENDState(LSEENDState&&) = default;
    LSEENDState& operator=(LSEENDState&&) = default;
    LSEENDState(const LSEENDState&) = delete;
    LSEENDState& operator=(const LSEENDState&) = delete;

    LSEENDState copy() const;
    void copy(LSEENDState& to) const;
    void reset();

    platform::coreml::MLMultiArray encRetKv, encRetScale, encConvCache, cnnWindow, decRetKv, decRetScale;

    // (input name, output name, array) in field order.
    struct Binding {
        const char* input;
        const char* output;
        const platform::coreml::MLMultiArray* array;
    };
    std::vector<Binding> bindings() const;
};

class LSEENDInput : public platform::coreml::MLFeatureProvider {
public:
    LSEENDInput(const LSEENDMetadata& metadata, std::optional<LSEENDState> state = std::nullopt);

    std::set<std::string> featureNames() const override;
    std::optional<platform::coreml::MLFeatureValue> featureValue(const std::string& featureName) const override;

    void loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                    std::optional<std::int64_t> warmupFrames = std::nullopt);
    void resetState();

    const LSEENDState& state() const { return state_; }
    // Replacing the state re-binds the output backings.
    void setState(LSEENDState state);
    std::int64_t warmupFrames = 0;
    const platform::coreml::MLMultiArray& melFeatures() const { return melFeatures_; }
    const platform::coreml::MLMultiArray& decoderMask() const { return decoderMask_; }
    const platform::coreml::MLMultiArray& outputProbs() const { return outputProbs_; }
    const platform::coreml::MLPredictionOptions& predictionOptions() const { return predictionOptions_; }

private:
    void bindOutputs();

    LSEENDState state_;
    platform::coreml::MLMultiArray melFeatures_;
    platform::coreml::MLMultiArray decoderMask_;
    platform::coreml::MLMultiArray outputProbs_;
    platform::coreml::MLPredictionOptions predictionOptions_;
};

class LSEENDModel {
public:
    LSEENDModel(const std::filesystem::path& modelURL, platform::coreml::MLComputeUnits computeUnits);

    static std::shared_ptr<LSEENDModel> loadFromHuggingFace(
        ModelNames::LSEEND::Variant variant = ModelNames::LSEEND::defaultVariant,
        ModelNames::LSEEND::StepSize stepSize = ModelNames::LSEEND::defaultStep,
        const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
        platform::coreml::MLComputeUnits computeUnits = platform::coreml::MLComputeUnits::cpuOnly,
        const ProgressHandler& progressHandler = {}, const CancellationToken& cancel = CancellationToken());

    const LSEENDMetadata& metadata() const { return metadata_; }
    const platform::coreml::MLModel& model() const { return model_; }

    // One call; (chunkSize - warmupFrames) rows of maxSpeakers probabilities.
    std::vector<float> predict(LSEENDInput& input) const;

private:
    LSEENDMetadata metadata_;
    platform::coreml::MLModel model_;
    mutable std::mutex lock_;
    AppLogger logger_;
};

}  // namespace zov::speech
