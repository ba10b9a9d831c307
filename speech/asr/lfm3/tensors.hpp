#pragma once
// The shared layer of the LFM3 audio runtime: its error type, the backend
// selector, the feature provider over shared arrays, array allocation from a
// model's declared features and the memory-mapped, size-checked asset reader.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/coreml/described_memory.hpp"
#include "platform/coreml/features.hpp"
#include "platform/coreml/model.hpp"
#include "platform/coreml/multi_array.hpp"
#include "speech/runtime/model_hub.hpp"

namespace zov::speech {

// The one error of the LFM3 runtime. Only `lowDiskSpace` keeps the model cache.
class LFM3AudioError : public zov::Error, public ModelCachePreservingError {
public:
    enum class Case {
        unsupportedPlatform,
        modelNotFound,
        invalidModel,
        contextFull,
        processingFailed,
        lowDiskSpace,
        speechNotLoaded,
        liveSessionActive,
        noLiveSession,
    };

    static LFM3AudioError unsupportedPlatform(const std::string& message);
    static LFM3AudioError modelNotFound(const std::string& name);
    static LFM3AudioError invalidModel(const std::string& message);
    static LFM3AudioError contextFull(std::int64_t needed, std::int64_t available);
    static LFM3AudioError processingFailed(const std::string& message);
    static LFM3AudioError lowDiskSpace(std::int64_t freeBytes, const std::string& underlying);
    static LFM3AudioError speechNotLoaded();
    static LFM3AudioError liveSessionActive();
    static LFM3AudioError noLiveSession();

    Case kind() const { return kind_; }
    // The text payload (message, name or underlying description).
    const std::string& text() const { return text_; }
    std::int64_t needed() const { return a_; }
    std::int64_t available() const { return b_; }
    std::int64_t freeBytes() const { return a_; }
    std::string errorDescription() const { return what(); }
    bool preservesModelCache() const override { return kind_ == Case::lowDiskSpace; }

private:
    LFM3AudioError(Case kind, const std::string& description, std::string text = {}, std::int64_t a = 0,
                   std::int64_t b = 0)
        : zov::Error(description), kind_(kind), text_(std::move(text)), a_(a), b_(b) {}
    Case kind_;
    std::string text_;
    std::int64_t a_;
    std::int64_t b_;
};

enum class LFM3AudioBackend { coreML, coreAI };
const std::vector<LFM3AudioBackend>& allLFM3AudioBackends();
std::string rawValue(LFM3AudioBackend backend);  // "coreml", "coreai"
std::optional<LFM3AudioBackend> lfm3AudioBackendFromRaw(const std::string& raw);

// Feature provider over named arrays, shared by reference: the owner keeps
// writing into the same arrays between predictions.
class LFM3AudioInputs : public platform::coreml::MLFeatureProvider {
public:
    explicit LFM3AudioInputs(const std::map<std::string, platform::coreml::MLMultiArray>& arrays);

    std::set<std::string> featureNames() const override { return featureNames_; }
    std::optional<platform::coreml::MLFeatureValue> featureValue(const std::string& name) const override;
    // Stores `array` under `name` unless that very array is already there.
    // The reported names stay those given at construction.
    void set(const platform::coreml::MLMultiArray& array, const std::string& name);

private:
    std::map<std::string, platform::coreml::MLFeatureValue> values_;
    std::set<std::string> featureNames_;
};

namespace LFM3AudioArrays {
using Arrays = std::map<std::string, platform::coreml::MLMultiArray>;
platform::coreml::MLMultiArray float16(const platform::coreml::Shape& shape, float fill);
platform::coreml::MLMultiArray int32(const platform::coreml::Shape& shape, std::int32_t fill);
// Zero arrays for every multi-array input (int32 stays int32, every other type is float16).
Arrays zeroInputs(const platform::coreml::MLModelDescription& description);
// The same for outputs; an output without a static shape is `invalidModel`.
Arrays outputBackings(const platform::coreml::MLModelDescription& description);
platform::coreml::MLMultiArray require(const Arrays& arrays, const std::string& name);
// Adds to `memory`, charged to `model`'s description, what zeroInputs
// (`inputSets` times), outputBackings (`outputSets` times) and its states
// (`stateSets` times) allocate; past the bound, `invalidModel` naming the file.
void describeMemory(platform::coreml::DescribedMemory& memory, const platform::coreml::MLModel& model, int inputSets,
                    int outputSets, int stateSets);
}  // namespace LFM3AudioArrays

// A model with zero arrays for its inputs and `sets` sets of output backings;
// each set has its own provider (over the same input arrays) and options, so
// arrays that one prediction wrote can be fed to the next one of another set.
class LFM3AudioBoundModel {
public:
    LFM3AudioBoundModel() = default;
    // What binding allocates is added to `memory`, the model's account, first.
    LFM3AudioBoundModel(platform::coreml::MLModel model, int sets, platform::coreml::DescribedMemory& memory);

    const platform::coreml::MLModel& model() const { return model_; }
    const LFM3AudioArrays::Arrays& inputs() const { return inputs_; }
    const LFM3AudioArrays::Arrays& outputs(int set = 0) const { return outputs_[static_cast<std::size_t>(set)]; }
    LFM3AudioInputs& provider(int set = 0) { return *providers_[static_cast<std::size_t>(set)]; }
    // Predicts into output set `set` and returns it.
    const LFM3AudioArrays::Arrays& predict(int set = 0);

private:
    platform::coreml::MLModel model_;
    LFM3AudioArrays::Arrays inputs_;
    std::vector<LFM3AudioArrays::Arrays> outputs_;
    std::vector<std::unique_ptr<LFM3AudioInputs>> providers_;
    std::vector<platform::coreml::MLPredictionOptions> options_;
};

// The "conv", "k" and "v" state a streaming model carries from call to call
// (the "conv_out", "k_out" and "v_out" of one call feed the next), shared by
// all functions of the model. Calls alternate between two output sets, so a
// call never writes the arrays it reads.
class LFM3AudioCarriedState {
public:
    LFM3AudioCarriedState() = default;
    // Zero state shaped like `inputs`' "conv", "k" and "v".
    explicit LFM3AudioCarriedState(const LFM3AudioArrays::Arrays& inputs);

    // Back to zeros; the next call uses output set 0.
    void reset();
    // Runs `function` (made with two sets) on the carried state and returns
    // the outputs it wrote.
    const LFM3AudioArrays::Arrays& run(LFM3AudioBoundModel& function);
    int flip() const { return flip_; }

private:
    platform::coreml::MLMultiArray zeroConv_, zeroK_, zeroV_;
    platform::coreml::MLMultiArray conv_, k_, v_;
    int flip_ = 0;
};

// A read-only memory mapping of a whole file; copies share it.
class LFM3AudioMappedBytes {
public:
    LFM3AudioMappedBytes() = default;
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    friend class LFM3AudioMappedBytesMaker;
    std::shared_ptr<void> holder_;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

namespace LFM3AudioTables {
// Maps the file and checks its size: `modelNotFound` when absent, `invalidModel` when the size differs.
LFM3AudioMappedBytes mapped(const std::filesystem::path& url, std::int64_t expectedBytes);
std::vector<float> float32(const std::filesystem::path& url, std::int64_t count);
}  // namespace LFM3AudioTables

}  // namespace zov::speech
