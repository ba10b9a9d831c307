#include "platform/coreml/model.hpp"

#include "platform/base/util.hpp"
#include "platform/coreml/capabilities.hpp"
#include "platform/coreml/described_memory.hpp"
#include "platform/coreml/executor.hpp"

#include <exception>
#include <set>
#include <stdexcept>
#include <utility>

namespace zov::platform::coreml {

MLExecutorFactory findExecutorFactory(const std::string& key, const std::string& functionName);

namespace fs = std::filesystem;

namespace {

std::string shapeText(const Shape& s) {
    std::string t = "[";
    for (std::size_t i = 0; i < s.size(); ++i) t += (i ? ", " : "") + std::to_string(s[i]);
    return t + "]";
}

void checkCompiledBundle(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) throw MLModelBundleError("model bundle not found at " + path.string());
    if (!fs::is_regular_file(path / "coremldata.bin", ec))
        throw MLModelBundleError("incomplete model bundle at " + path.string() + " (no coremldata.bin)");
}

bool isPackage(const fs::path& path) { return path.extension() == ".mlpackage"; }

}  // namespace

MLNoExecutorError::MLNoExecutorError(const std::string& name)
    : CoreMLError("no executor for " + name + " on this platform"), name_(name) {}

bool isModelBundleError(const std::exception& e) {
    if (dynamic_cast<const MLModelBundleError*>(&e)) return true;
    if (auto* nested = dynamic_cast<const std::nested_exception*>(&e)) {
        if (auto p = nested->nested_ptr()) {
            try {
                std::rethrow_exception(p);
            } catch (const std::exception& inner) {
                return isModelBundleError(inner);
            } catch (...) {
                return false;
            }
        }
    }
    return false;
}

std::string computeUnitsName(MLComputeUnits units) {
    switch (units) {
        case MLComputeUnits::cpuOnly: return "cpuOnly";
        case MLComputeUnits::cpuAndGPU: return "cpuAndGPU";
        case MLComputeUnits::all: return "all";
        case MLComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
    }
    return "unknown";
}

// ---- MLState ----

struct MLState::Impl {
    std::recursive_mutex mutex;
    std::map<std::string, MLMultiArray> buffers;
};

std::vector<std::string> MLState::stateNames() const {
    std::vector<std::string> names;
    if (impl_)
        for (const auto& [name, _] : impl_->buffers) names.push_back(name);
    return names;
}

bool MLState::hasBuffer(const std::string& name) const { return impl_ && impl_->buffers.count(name) > 0; }

MLMultiArray MLState::bufferUnlocked(const std::string& name) const {
    if (!impl_) throw CoreMLError("MLState: empty state");
    auto it = impl_->buffers.find(name);
    if (it == impl_->buffers.end()) throw CoreMLError("MLState: no state buffer named \"" + name + "\"");
    return it->second;
}

std::recursive_mutex& MLState::mutex() const {
    if (!impl_) throw CoreMLError("MLState: empty state");
    return impl_->mutex;
}

// ---- MLCompiledModel ----

MLCompiledModel::MLCompiledModel(MLCompiledModel&& other) noexcept
    : path_(std::exchange(other.path_, {})), root_(std::exchange(other.root_, {})) {}

MLCompiledModel& MLCompiledModel::operator=(MLCompiledModel&& other) noexcept {
    if (this != &other) {
        MLCompiledModel old(std::move(*this));
        path_ = std::exchange(other.path_, {});
        root_ = std::exchange(other.root_, {});
    }
    return *this;
}

MLCompiledModel::~MLCompiledModel() {
    if (root_.empty()) return;
    std::error_code ec;
    fs::remove_all(root_, ec);
}

// ---- MLModel ----

struct MLModel::Impl {
    fs::path path;
    MLCompiledModel temporary;  // removed with the model when it was loaded from a compiled copy
    std::string key;
    std::string displayName;
    MLBundleDescription bundle;
    MLModelDescription description;
    MLModelConfiguration configuration;
    std::shared_ptr<MLExecutor> executor;

    ~Impl() { executor.reset(); }  // before its files go
};

const MLModel::Impl& MLModel::impl() const {
    if (!impl_) throw CoreMLError("MLModel: empty handle");
    return *impl_;
}

MLCompiledModel MLModel::compileModel(const fs::path& packagePath) {
    std::error_code ec;
    if (!fs::is_directory(packagePath, ec))
        throw MLModelBundleError("model package not found at " + packagePath.string());
    readBundleDescription(packagePath);  // validates before copying
    MLCompiledModel compiled;
    compiled.root_ = fs::temp_directory_path(ec) / ("zov-coreml-" + uuidString());
    compiled.path_ = compiled.root_ / (packagePath.stem().string() + ".mlmodelc");
    try {
        fs::create_directories(compiled.path_);
        fs::copy(packagePath, compiled.path_, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        atomicWriteFile(compiled.path_ / "coremldata.bin", "compiled from " + packagePath.filename().string() + "\n");
    } catch (const std::exception& e) {
        throw CoreMLError("cannot compile model package " + packagePath.string() + ": " + e.what());
    }
    return compiled;
}

MLModel MLModel::load(const fs::path& path, const MLModelConfiguration& configuration) {
    if (isPackage(path)) return load(compileModel(path), configuration);
    return load(path, configuration, {});
}

MLModel MLModel::load(MLCompiledModel compiled, const MLModelConfiguration& configuration) {
    const fs::path path = compiled.path();
    return load(path, configuration, std::move(compiled));
}

MLModel MLModel::load(const fs::path& path, const MLModelConfiguration& configuration, MLCompiledModel temporary) {
    loadExecutorPlugins();
    auto impl = std::make_shared<Impl>();
    impl->configuration = configuration;
    impl->path = path;
    impl->temporary = std::move(temporary);
    checkCompiledBundle(impl->path);
    impl->bundle = readBundleDescription(impl->path);

    std::string functionName = configuration.functionName.value_or(impl->bundle.defaultFunctionName);
    const MLFunctionDescription* fn = impl->bundle.function(functionName);
    if (!fn) throw CoreMLError("model " + path.string() + " has no function \"" + functionName + "\"");

    impl->key = impl->bundle.executor.value_or(path.stem().string());
    impl->displayName = impl->bundle.isMultiFunction ? impl->key + "/" + functionName : impl->key;

    auto& d = impl->description;
    d.inputs = fn->inputs;
    d.outputs = fn->outputs;
    d.states = fn->states;
    d.metadata = impl->bundle.metadata;
    d.functionName = functionName;
    if (impl->bundle.isMultiFunction)
        for (const auto& f : impl->bundle.functions) d.functionNames.push_back(f.name);

    auto factory = findExecutorFactory(impl->key, functionName);
    if (!factory) throw MLNoExecutorError(impl->displayName);
    MLExecutorBundle eb{impl->path, impl->key, impl->bundle, impl->description, configuration};
    try {
        impl->executor = factory(eb);
    } catch (const zov::Error&) {
        throw;
    } catch (const std::exception& e) {
        // A bare library message says nothing of which model it came from.
        throw CoreMLError("model " + path.string() + ": executor " + impl->displayName + " cannot load it: " + e.what());
    }
    if (!impl->executor) throw MLNoExecutorError(impl->displayName);

    MLModel model;
    model.impl_ = std::move(impl);
    return model;
}

const MLModelDescription& MLModel::modelDescription() const { return impl().description; }
const MLModelConfiguration& MLModel::configuration() const { return impl().configuration; }
const fs::path& MLModel::bundlePath() const { return impl().path; }
const std::string& MLModel::executorKey() const { return impl().key; }

MLState MLModel::makeState() const {
    const auto& im = impl();
    if (!supportsState())
        throw CoreMLError("model states need macOS 15 or later (running " + operatingSystemVersion().text() + ")");
    auto state = std::make_shared<MLState::Impl>();
    // Every function of the bundle shares one state, so it holds the buffers of all of them.
    DescribedMemory memory((im.path / "metadata.json").string());
    for (const auto& fn : im.bundle.functions)
        for (const auto& s : fn.states)
            if (!state->buffers.count(s.name))
                state->buffers.emplace(s.name, memory.allocate("state \"" + s.name + "\"", s.stateConstraint->bufferShape,
                                                               s.stateConstraint->dataType));
    MLState out;
    out.impl_ = std::move(state);
    return out;
}

void DescribedMemory::addStates(const MLModel& model, std::int64_t copies) {
    chargeTo((model.bundlePath() / "metadata.json").string());
    std::set<std::string> seen;
    for (const auto& fn : model.impl().bundle.functions)
        for (const auto& s : fn.states)
            if (seen.insert(s.name).second)
                add("state \"" + s.name + "\"", s.stateConstraint->bufferShape, s.stateConstraint->dataType, copies);
}

MLDictionaryFeatureProvider MLModel::prediction(const MLFeatureProvider& input, const MLPredictionOptions& options) const {
    return predict(input, nullptr, options);
}

MLDictionaryFeatureProvider MLModel::prediction(const MLFeatureProvider& input, const MLState& state,
                                                const MLPredictionOptions& options) const {
    if (!state) throw CoreMLError("MLModel: empty state");
    return predict(input, &state, options);
}

namespace {

MLMultiArray convertedCopy(const MLMultiArray& a, MLMultiArrayDataType type) {
    MLMultiArray out(a.shape(), type);
    copyMultiArray(a, out);
    return out;
}

MLFeatureValue checkedInput(const MLFeatureDescription& d, const MLFeatureValue& v, const std::string& model) {
    auto wrongType = [&] {
        return CoreMLError("input \"" + d.name + "\" of " + model + " must be " + featureTypeName(d.type) + ", got " +
                           featureTypeName(v.type()));
    };
    switch (d.type) {
        case MLFeatureType::multiArray: {
            auto a = v.multiArrayValue();
            if (!a) throw wrongType();
            const auto& c = *d.multiArrayConstraint;
            if (!c.accepts(a->shape()))
                throw CoreMLError("input \"" + d.name + "\" of " + model + " has shape " + shapeText(a->shape()) +
                                  ", which the model does not accept (declared " + shapeText(c.shape) + ")");
            if (a->dataType() != c.dataType) return MLFeatureValue(convertedCopy(*a, c.dataType));
            return v;
        }
        case MLFeatureType::int64:
            if (v.type() == MLFeatureType::int64) return v;
            if (v.type() == MLFeatureType::double_) return MLFeatureValue::withInt64(v.int64Value());
            throw wrongType();
        case MLFeatureType::double_:
            if (v.type() == MLFeatureType::double_) return v;
            if (v.type() == MLFeatureType::int64) return MLFeatureValue::withDouble(v.doubleValue());
            throw wrongType();
        case MLFeatureType::string:
            if (v.type() == MLFeatureType::string) return v;
            throw wrongType();
        default: throw wrongType();
    }
}

}  // namespace

namespace {

// An executor that looks up a feature its inputs lack was handed what the
// bundle's description declares, and the description lacks it: say which
// file is at fault rather than pass on the bare lookup error.
template <typename Run>
auto describedRun(const fs::path& bundle, const std::string& model, Run&& run) {
    try {
        return run();
    } catch (const std::out_of_range& e) {
        throw MLModelDescriptionError("the model description " + (bundle / "metadata.json").string() + " of " + model +
                                      " lacks a feature the model needs (" + e.what() + ")");
    }
}

}  // namespace

std::map<std::string, MLFeatureValue> MLModel::checkedInputs(const MLFeatureProvider& input) const {
    const auto& im = impl();
    std::map<std::string, MLFeatureValue> inputs;
    for (const auto& in : im.description.inputs) {
        auto v = input.featureValue(in.name);
        if (!v || v->isUndefined()) {
            if (in.isOptional) continue;
            throw CoreMLError("Feature " + in.name + " is required but not specified.");
        }
        inputs.emplace(in.name, checkedInput(in, *v, im.displayName));
    }
    return inputs;
}

std::vector<MLDictionaryFeatureProvider> MLModel::predictions(const std::vector<const MLFeatureProvider*>& inputs) const {
    std::vector<std::map<std::string, MLFeatureValue>> checked;
    checked.reserve(inputs.size());
    for (const auto* input : inputs) {
        if (input == nullptr) throw CoreMLError("MLModel: empty provider in a batch");
        checked.push_back(checkedInputs(*input));
    }
    auto produced =
        describedRun(impl().path, impl().displayName, [&] { return impl().executor->predictBatch(checked); });
    checked.clear();  // as in predict: only the executor's references remain
    std::vector<MLDictionaryFeatureProvider> results;
    results.reserve(produced.size());
    for (auto& p : produced) results.push_back(finishedOutputs(std::move(p), {}));
    return results;
}

MLDictionaryFeatureProvider MLModel::predict(const MLFeatureProvider& input, const MLState* state,
                                             const MLPredictionOptions& options) const {
    const auto& im = impl();
    const auto& d = im.description;

    std::map<std::string, MLFeatureValue> inputs = checkedInputs(input);
    if (!options.outputBackings.empty()) {
        if (!im.executor->acceptsOutputBackings())
            throw MLOutputBackingsRefusedError("the executor for " + im.displayName + " does not take output backings");
        for (const auto& [name, array] : options.outputBackings) {
            const auto* out = d.output(name);
            if (!out || out->type != MLFeatureType::multiArray)
                throw CoreMLError("output backing \"" + name + "\" names no multi-array output of " + im.displayName);
            if (!array) throw CoreMLError("output backing \"" + name + "\" is empty");
        }
    }

    std::map<std::string, MLFeatureValue> produced;
    if (state) {
        for (const auto& s : d.states) {
            if (!state->hasBuffer(s.name))
                throw CoreMLError("the state has no buffer \"" + s.name + "\" that " + im.displayName + " needs");
            auto buffer = state->bufferUnlocked(s.name);
            if (buffer.shape() != s.stateConstraint->bufferShape || buffer.dataType() != s.stateConstraint->dataType)
                throw CoreMLError("state buffer \"" + s.name + "\" does not match " + im.displayName);
        }
        std::lock_guard lock(state->mutex());
        produced = describedRun(im.path, im.displayName, [&] { return im.executor->predict(inputs, state); });
    } else {
        produced = describedRun(im.path, im.displayName, [&] { return im.executor->predict(inputs, nullptr); });
    }
    inputs.clear();  // drop our references so uniqueness checks below see only the executor's
    return finishedOutputs(std::move(produced), options);
}

MLDictionaryFeatureProvider MLModel::finishedOutputs(std::map<std::string, MLFeatureValue> produced,
                                                     const MLPredictionOptions& options) const {
    const auto& im = impl();
    const auto& d = im.description;
    std::map<std::string, MLFeatureValue> result;
    for (const auto& out : d.outputs) {
        auto it = produced.find(out.name);
        if (it == produced.end() || it->second.isUndefined())
            throw CoreMLError("the executor for " + im.displayName + " produced no output \"" + out.name + "\"");
        if (out.type != MLFeatureType::multiArray) {
            result.emplace(out.name, it->second);
            continue;
        }
        auto array = it->second.multiArrayValue();
        if (!array)
            throw CoreMLError("the executor for " + im.displayName + " produced output \"" + out.name +
                              "\" that is not a multi-array");
        it->second = MLFeatureValue();
        if (auto b = options.outputBackings.find(out.name); b != options.outputBackings.end()) {
            if (b->second.shape() != array->shape())
                throw CoreMLError("output backing \"" + out.name + "\" has shape " + shapeText(b->second.shape()) +
                                  ", the output has " + shapeText(array->shape()));
            if (!b->second.isIdenticalTo(*array)) copyMultiArray(*array, b->second);
            result.emplace(out.name, MLFeatureValue(b->second));
            continue;
        }
        MLMultiArrayDataType type = out.multiArrayConstraint->dataType;
        if (array->dataType() != type || !array->isUniquelyReferenced())
            result.emplace(out.name, MLFeatureValue(convertedCopy(*array, type)));
        else
            result.emplace(out.name, MLFeatureValue(std::move(*array)));
    }
    return MLDictionaryFeatureProvider(std::move(result));
}

// ---- MLModelAsset ----

MLModelAsset MLModelAsset::fromURL(const fs::path& path) {
    if (!isPackage(path)) checkCompiledBundle(path);
    MLModelAsset asset;
    asset.path_ = path;
    asset.description_ = readBundleDescription(path);
    return asset;
}

std::vector<std::string> MLModelAsset::functionNames() const {
    std::vector<std::string> names;
    if (description_.isMultiFunction)
        for (const auto& f : description_.functions) names.push_back(f.name);
    return names;
}

}  // namespace zov::platform::coreml
