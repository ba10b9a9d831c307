#pragma once
// Our Core AI runtime: model bundles ("X.aimodel" folders) exporting named
// inference functions with declared inputs, outputs and states. A run reads
// its inputs, updates the caller's state arrays in place and writes each named
// output into the array the caller hands in.
//
// Computation comes from an executor, found by the key in the bundle's
// metadata.json ("executor", else the bundle's file stem), like the CoreML
// layer. metadata.json holds {"executor": key, "functions": [{"name",
// "inputs", "outputs", "states"}]}, each value {"name", "type": "ndArray"
// (or another kind), "scalarType": "float16" | "float32" | "int32",
// "shape": [...]} where -1 leaves a dimension open. A bundle without
// metadata.json, or without an executor on this platform, fails to load.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/error.hpp"

namespace zov::platform::coreai {

class AIError : public zov::Error {
public:
    using zov::Error::Error;
};

enum class ScalarType { float16, float32, int32 };
std::size_t scalarSize(ScalarType type);

struct NDArrayDescriptor {
    ScalarType scalarType = ScalarType::float32;
    std::vector<std::int64_t> shape;  // negative: open
    // The descriptor with each open dimension taken from `full` (same rank);
    // a fixed dimension that `full` contradicts is an AIError.
    NDArrayDescriptor resolvingDynamicDimensions(const std::vector<std::int64_t>& full) const;
};

// A value's declared kind: an n-dimensional array or something else.
struct ValueDescriptor {
    std::string kind = "ndArray";
    std::optional<NDArrayDescriptor> ndArray;
};

// Dense row-major storage, shared by copies.
class NDArray {
public:
    NDArray() = default;
    // Zero-filled; every dimension must be fixed.
    explicit NDArray(const NDArrayDescriptor& descriptor);

    ScalarType scalarType() const { return descriptor_.scalarType; }
    const std::vector<std::int64_t>& shape() const { return descriptor_.shape; }
    std::vector<std::int64_t> strides() const;  // in elements
    std::int64_t count() const { return count_; }
    void* mutableRawView() const { return data_.get(); }
    template <typename T>
    T* mutableView() const {
        return static_cast<T*>(static_cast<void*>(data_.get()));
    }
    template <typename T>
    const T* view() const {
        return static_cast<const T*>(static_cast<const void*>(data_.get()));
    }
    bool isIdenticalTo(const NDArray& other) const { return data_ == other.data_; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    NDArrayDescriptor descriptor_;
    std::int64_t count_ = 0;
    std::shared_ptr<std::byte[]> data_;
};

struct InferenceFunctionDescriptor {
    std::string name;
    std::vector<std::string> inputNames, outputNames, stateNames;
    std::map<std::string, ValueDescriptor> inputs, outputs, states;
    std::optional<ValueDescriptor> inputDescriptor(const std::string& n) const;
    std::optional<ValueDescriptor> outputDescriptor(const std::string& n) const;
    std::optional<ValueDescriptor> stateDescriptor(const std::string& n) const;
};

// Named arrays handed to a run (states, outputs).
class MutableViews {
public:
    void insert(const NDArray& array, const std::string& name) { views_[name] = array; }
    const std::map<std::string, NDArray>& views() const { return views_; }
    std::optional<NDArray> find(const std::string& name) const;

private:
    std::map<std::string, NDArray> views_;
};

// What a bundle's executor computes. Runs may come from several threads.
class AIExecutor {
public:
    virtual ~AIExecutor() = default;
    // Reads `inputs`, updates `states` in place, writes every array of `outputs`.
    virtual void run(const std::string& function, const std::map<std::string, NDArray>& inputs,
                     const std::map<std::string, NDArray>& states, const std::map<std::string, NDArray>& outputs) = 0;
};

struct AIExecutorBundle {
    std::filesystem::path folder;
    std::string key;
    std::vector<InferenceFunctionDescriptor> functions;
};
using AIExecutorFactory = std::function<std::shared_ptr<AIExecutor>(const AIExecutorBundle& bundle)>;
void registerExecutor(const std::string& key, AIExecutorFactory factory);
void unregisterExecutor(const std::string& key);

class InferenceFunction {
public:
    const std::string& name() const { return descriptor_.name; }
    const InferenceFunctionDescriptor& descriptor() const { return descriptor_; }
    // Every declared input must be present and of its declared type and rank,
    // every state present; outputs are those the caller wants written.
    void run(const std::map<std::string, NDArray>& inputs, const MutableViews& states,
             const MutableViews& outputViews) const;

private:
    friend class AIModel;
    InferenceFunctionDescriptor descriptor_;
    std::shared_ptr<AIExecutor> executor_;
};

enum class ComputeUnitKind { cpu, gpu, neuralEngine };
struct SpecializationOptions {
    ComputeUnitKind preferredComputeUnitKind = ComputeUnitKind::gpu;
    bool expectFrequentReshapes = false;
};

class AIModel {
public:
    AIModel() = default;
    // Throws AIError for a missing or unreadable bundle, or one without an executor.
    AIModel(const std::filesystem::path& contentsOf, const SpecializationOptions& options);

    std::vector<std::string> functionNames() const;
    std::optional<InferenceFunctionDescriptor> functionDescriptor(const std::string& name) const;
    std::optional<InferenceFunction> loadFunction(const std::string& name) const;
    const SpecializationOptions& options() const { return options_; }
    const std::filesystem::path& url() const { return url_; }

private:
    std::filesystem::path url_;
    SpecializationOptions options_;
    std::vector<InferenceFunctionDescriptor> functions_;
    std::shared_ptr<AIExecutor> executor_;
};

// The runtime's compiled-model cache: a load leaves an entry per bundle.
class AIModelCache {
public:
    static AIModelCache& defaultCache();
    void deleteEntries(const std::filesystem::path& bundle);
    bool hasEntries(const std::filesystem::path& bundle) const;
    void add(const std::filesystem::path& bundle);

private:
    AIModelCache() = default;
    mutable std::mutex mutex_;
    std::set<std::string> entries_;
};

}  // namespace zov::platform::coreai
