#pragma once
// Compiled model bundles, their descriptions, states and predictions.
//
// A compiled bundle is a folder "X.mlmodelc". It is complete when it holds the
// file "coremldata.bin" (any content) and "metadata.json", which describes it:
//
//   {
//     "executor": "vad-energy",            // optional; else the stem "X" names the executor
//     "metadata": {                        // optional
//       "author": "...", "description": "...", "version": "...", "license": "...",
//       "userDefined": {"chunk_len": "6"}  // creator-defined text map (numbers and
//     },                                   //   booleans are kept as their JSON text)
//     "inputs":  [FEATURE, ...],           // single-function bundle: function "main"
//     "outputs": [FEATURE, ...],
//     "states":  [STATE, ...],
//     "functions": [                       // multi-function bundle (instead of the three above)
//       {"name": "prefill", "inputs": [...], "outputs": [...], "states": [...]}, ...
//     ],
//     "defaultFunction": "prefill"         // optional; else the first function
//   }
//
//   FEATURE = {"name": "mel", "type": "multiArray" | "int64" | "double" | "string",
//              "optional": false,                        // optional key
//              "dataType": "float16" | "float32" | "float64" | "int32",   // multi-arrays
//              "shape": [1, 80, 3000],                   // multi-arrays
//              "shapeConstraint": {"enumerated": [[1, 80, 1000], [1, 80, 3000]]}
//                               | {"ranges": [[1, 1], [80, 80], [1, -1]]}  // -1: unbounded
//             }                                          // no shapeConstraint: exactly `shape`
//                                                        //   (any shape when "shape" is absent)
//   STATE   = {"name": "k_cache", "dataType": "float16", "shape": [1, 8, 512, 64]}
//
// A bundle compiled elsewhere (as a hub publishes it) carries the compiled
// form instead: a list holding one object, with "inputSchema", "outputSchema"
// and "stateSchema" (entries with "name", "type" such as "MultiArray",
// "dataType" such as "Float16", "shape" as text such as "[1, 10]",
// "isOptional", "hasShapeFlexibility" with "shapeRange" or "enumeratedShapes"
// as text), "userDefinedMetadata", "author", "shortDescription", "version",
// "license", and for several functions "functions" (each with a "name" and
// the three schemas) and "defaultFunctionName". Other keys are ignored. It
// names no executor, so the stem does.
//
// Lists keep the order given. A model package "X.mlpackage" is a folder with
// the same "metadata.json" (and any other files); `MLModel::compileModel`
// turns it into a temporary "X.mlmodelc", held by an `MLCompiledModel` that
// removes it (and the folder made for it) when it goes.
//
// Computation comes from an executor (executor.hpp), found by the executor key
// and the function name. Failures:
//   - missing folder, no "coremldata.bin", metadata unreadable or not JSON:
//     `MLModelBundleError` (the cache-recovering loader purges and downloads again);
//   - metadata that is JSON but not a description this layer reads:
//     `MLModelDescriptionError`, naming the field (downloading again would
//     fetch the same file, so not a cache fault);
//   - no executor: `MLNoExecutorError` "no executor for <name> on this platform"
//     (never a reason to purge);
//   - an executor that does not take output backings: `MLOutputBackingsRefusedError`.
#include "platform/coreml/features.hpp"
#include "platform/coreml/multi_array.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zov::platform::coreml {

// The bundle is missing, incomplete or its description unreadable: a fault of
// the model cache.
class MLModelBundleError : public CoreMLError {
public:
    using CoreMLError::CoreMLError;
};

// The description is JSON but says something this layer cannot read. Not a
// cache fault.
class MLModelDescriptionError : public CoreMLError {
public:
    using CoreMLError::CoreMLError;
};

// The bundle is fine but nothing here can run it. Not a cache fault.
class MLNoExecutorError : public CoreMLError {
public:
    explicit MLNoExecutorError(const std::string& name);
    const std::string& executorName() const { return name_; }

private:
    std::string name_;
};

// The executor will not write into caller-provided output arrays.
class MLOutputBackingsRefusedError : public CoreMLError {
public:
    using CoreMLError::CoreMLError;
};

// True when `e` (or an exception nested in it) is an MLModelBundleError.
bool isModelBundleError(const std::exception& e);

// Raw values are the platform's.
enum class MLComputeUnits : std::int32_t {
    cpuOnly = 0,
    cpuAndGPU = 1,
    all = 2,
    cpuAndNeuralEngine = 3,
};
std::string computeUnitsName(MLComputeUnits units);  // "cpuOnly", ...

struct MLModelConfiguration {
    MLComputeUnits computeUnits = MLComputeUnits::all;
    bool allowLowPrecisionAccumulationOnGPU = false;
    // Function of a multi-function bundle; none means the default function.
    std::optional<std::string> functionName;
};

// Raw values are the platform's.
enum class MLMultiArrayShapeConstraintType : std::int32_t {
    unspecified = 1,  // exactly the declared shape
    enumerated = 2,
    range = 3,
};

struct MLSizeRange {
    std::int64_t lowerBound = 0;
    std::int64_t upperBound = -1;  // -1: no upper bound
    bool contains(std::int64_t v) const { return v >= lowerBound && (upperBound < 0 || v <= upperBound); }
    bool operator==(const MLSizeRange&) const = default;
};

struct MLMultiArrayShapeConstraint {
    MLMultiArrayShapeConstraintType type = MLMultiArrayShapeConstraintType::unspecified;
    std::vector<Shape> enumeratedShapes;        // enumerated
    std::vector<MLSizeRange> sizeRangeForDimension;  // range
};

struct MLMultiArrayConstraint {
    Shape shape;
    MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
    MLMultiArrayShapeConstraint shapeConstraint;
    // Whether `s` is a shape the constraint accepts (the declared shape when unspecified).
    bool accepts(const Shape& s) const;
};

struct MLStateConstraint {
    Shape bufferShape;
    MLMultiArrayDataType dataType = MLMultiArrayDataType::float16;
};

struct MLFeatureDescription {
    std::string name;
    MLFeatureType type = MLFeatureType::invalid;
    bool isOptional = false;
    std::optional<MLMultiArrayConstraint> multiArrayConstraint;  // multi-array features
    std::optional<MLStateConstraint> stateConstraint;            // states
};

struct MLModelMetadata {
    std::string author;
    std::string description;
    std::string versionString;
    std::string license;
    // Creator-defined (user-defined) text map.
    std::map<std::string, std::string> creatorDefined;
};

// One function of a bundle.
struct MLFunctionDescription {
    std::string name;
    std::vector<MLFeatureDescription> inputs;
    std::vector<MLFeatureDescription> outputs;
    std::vector<MLFeatureDescription> states;
};

// Everything metadata.json says about a bundle.
struct MLBundleDescription {
    std::optional<std::string> executor;  // the "executor" key, when present
    MLModelMetadata metadata;
    std::vector<MLFunctionDescription> functions;  // one ("main") for single-function bundles
    bool isMultiFunction = false;
    std::string defaultFunctionName;
    const MLFunctionDescription* function(const std::string& name) const;
};

// Reads "metadata.json" of a bundle or package folder (either form). Throws
// MLModelBundleError or MLModelDescriptionError.
MLBundleDescription readBundleDescription(const std::filesystem::path& folder);
// Parses metadata JSON text: MLModelBundleError when it is not JSON,
// MLModelDescriptionError naming `origin` and the field otherwise.
MLBundleDescription parseBundleDescription(const std::string& jsonText, const std::string& origin);

// The description of a loaded model: the chosen function's features.
struct MLModelDescription {
    std::vector<MLFeatureDescription> inputs;   // metadata order
    std::vector<MLFeatureDescription> outputs;
    std::vector<MLFeatureDescription> states;
    MLModelMetadata metadata;
    std::vector<std::string> functionNames;  // every function of a multi-function bundle; empty otherwise
    std::string functionName;                // the function this model runs

    const MLFeatureDescription* input(const std::string& name) const;
    const MLFeatureDescription* output(const std::string& name) const;
    const MLFeatureDescription* state(const std::string& name) const;
    std::map<std::string, MLFeatureDescription> inputDescriptionsByName() const;
    std::map<std::string, MLFeatureDescription> outputDescriptionsByName() const;
    std::map<std::string, MLFeatureDescription> stateDescriptionsByName() const;
};

struct MLPredictionOptions {
    // Outputs land in these arrays (same shape as the output); the returned
    // provider then holds these very arrays.
    std::map<std::string, MLMultiArray> outputBackings;
};

// Per-stream model state: named buffers that persist across predictions.
// Made by `MLModel::makeState`; every function of the bundle accepts it.
// A state is used by one prediction at a time (predictions with one state
// are serialised).
class MLState {
public:
    MLState() = default;
    explicit operator bool() const { return impl_ != nullptr; }

    std::vector<std::string> stateNames() const;
    bool hasBuffer(const std::string& name) const;

    // Opens the named buffer (type, shape, strides, pointer) for the duration
    // of `body`; writes persist. Throws CoreMLError for an unknown name.
    template <class F>
    decltype(auto) withMultiArray(const std::string& name, F&& body) const {
        std::lock_guard lock(mutex());
        MLMultiArray buffer = bufferUnlocked(name);
        return std::forward<F>(body)(buffer);
    }

    // For executors: the buffer itself (no lock; the prediction holds it).
    MLMultiArray bufferUnlocked(const std::string& name) const;
    std::recursive_mutex& mutex() const;

    bool isIdenticalTo(const MLState& other) const { return impl_ == other.impl_; }

private:
    friend class MLModel;
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

class MLExecutor;

// A package compiled into "<temporary folder>/zov-coreml-<uuid>/X.mlmodelc"
// (the folder keeps the package's stem, which names the executor). The copy
// and its folder are removed with the handle, also when the caller moved the
// bundle elsewhere; a model loaded from the handle keeps them while it lives.
class MLCompiledModel {
public:
    MLCompiledModel() = default;
    MLCompiledModel(MLCompiledModel&& other) noexcept;
    MLCompiledModel& operator=(MLCompiledModel&& other) noexcept;
    MLCompiledModel(const MLCompiledModel&) = delete;
    MLCompiledModel& operator=(const MLCompiledModel&) = delete;
    ~MLCompiledModel();

    // The compiled "X.mlmodelc"; empty for an empty handle.
    const std::filesystem::path& path() const { return path_; }

private:
    friend class MLModel;
    std::filesystem::path path_;
    std::filesystem::path root_;  // the folder made for this copy alone
};

// A loaded model: a handle; copies share the model. Predictions may run from
// several threads at once.
class MLModel {
public:
    MLModel() = default;
    explicit operator bool() const { return impl_ != nullptr; }

    // Loads "X.mlmodelc" (a "X.mlpackage" is compiled first, into a copy
    // removed with the model).
    static MLModel load(const std::filesystem::path& path, const MLModelConfiguration& configuration = {});
    // Loads a compiled copy; the model removes it when it goes.
    static MLModel load(MLCompiledModel compiled, const MLModelConfiguration& configuration = {});
    // Compiles a package (or copies a compiled bundle) into a new temporary
    // "X.mlmodelc". Throws MLModelBundleError when the package is missing or
    // unreadable.
    static MLCompiledModel compileModel(const std::filesystem::path& packagePath);

    const MLModelDescription& modelDescription() const;
    const MLModelConfiguration& configuration() const;
    const std::filesystem::path& bundlePath() const;
    const std::string& executorKey() const;

    // Needs supportsState(); throws CoreMLError otherwise. Buffers start zeroed.
    MLState makeState() const;

    // The model reads only its declared inputs from `input`. Throws
    // CoreMLError for a missing input, a wrong type or a shape the constraint
    // refuses; inputs of another data type are converted.
    MLDictionaryFeatureProvider prediction(const MLFeatureProvider& input,
                                           const MLPredictionOptions& options = {}) const;
    MLDictionaryFeatureProvider prediction(const MLFeatureProvider& input, const MLState& state,
                                           const MLPredictionOptions& options = {}) const;
    // One batch over several providers, default options. Every provider is
    // checked first; the results are what the executor answers, which is
    // normally one per provider but may be another count.
    std::vector<MLDictionaryFeatureProvider> predictions(const std::vector<const MLFeatureProvider*>& inputs) const;

private:
    friend class DescribedMemory;  // counts what makeState allocates
    struct Impl;
    static MLModel load(const std::filesystem::path& path, const MLModelConfiguration& configuration,
                        MLCompiledModel temporary);
    MLDictionaryFeatureProvider predict(const MLFeatureProvider& input, const MLState* state,
                                        const MLPredictionOptions& options) const;
    std::map<std::string, MLFeatureValue> checkedInputs(const MLFeatureProvider& input) const;
    MLDictionaryFeatureProvider finishedOutputs(std::map<std::string, MLFeatureValue> produced,
                                                const MLPredictionOptions& options) const;
    const Impl& impl() const;
    std::shared_ptr<Impl> impl_;
};

// A bundle opened without choosing a function: lists what it offers.
class MLModelAsset {
public:
    // Throws MLModelBundleError.
    static MLModelAsset fromURL(const std::filesystem::path& path);
    // The bundle's functions (empty for a single-function bundle).
    std::vector<std::string> functionNames() const;
    const MLBundleDescription& bundleDescription() const { return description_; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    MLBundleDescription description_;
};

}  // namespace zov::platform::coreml
