#pragma once
// Executors: the code that computes a bundle's outputs on this platform.
//
// An executor is found by key (metadata.json "executor", else the bundle's
// file stem) and function name ("main" for single-function bundles); a
// registration under the function "*" serves every function of that key.
// Registrations come from this process (`registerExecutor`) or from plugins:
// shared libraries listed in ZOV_COREML_PLUGINS (colon-separated), loaded once
// on the first model load or lookup. Each plugin exports
//
//   extern "C" void zov_coreml_register_executors(zov::platform::coreml::MLExecutorRegistrar& registrar);
//
// (`ZOV_COREML_PLUGIN_ENTRY` below declares it) and calls `registrar.add` for
// each executor it brings. A plugin that cannot be loaded is reported once on
// standard error and skipped.
//
// An executor instance is made per loaded model and must allow predictions
// from several threads at once. It gets the declared inputs only (converted to
// the declared data types and checked against the constraints) and returns
// every declared output; arrays it returns must be its own fresh arrays (the
// layer copies any array still referenced elsewhere, so callers never see an
// array twice). Outputs of another data type than declared are converted.
#include "platform/coreml/features.hpp"
#include "platform/coreml/model.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zov::platform::coreml {

// What an executor is made from.
struct MLExecutorBundle {
    std::filesystem::path folder;        // the X.mlmodelc folder
    std::string key;                     // executor key
    MLBundleDescription bundle;          // every function
    MLModelDescription description;      // the chosen function
    MLModelConfiguration configuration;  // as loaded
};

class MLExecutor {
public:
    virtual ~MLExecutor() = default;
    // `inputs`: the declared inputs present. `state`: null unless the caller
    // predicts with a state; its buffers are `state->bufferUnlocked(name)`
    // (the layer holds the state's lock for the call).
    virtual std::map<std::string, MLFeatureValue> predict(const std::map<std::string, MLFeatureValue>& inputs,
                                                          const MLState* state) = 0;
    // A batch without state; one result per input by default (an executor
    // may answer another count, and the caller sees that count).
    virtual std::vector<std::map<std::string, MLFeatureValue>> predictBatch(
        const std::vector<std::map<std::string, MLFeatureValue>>& inputs);
    // False: predictions with output backings fail with MLOutputBackingsRefusedError.
    virtual bool acceptsOutputBackings() const { return true; }
};

using MLExecutorFactory = std::function<std::shared_ptr<MLExecutor>(const MLExecutorBundle& bundle)>;

// Registers (or replaces) the executor for key and function ("*": any function).
void registerExecutor(const std::string& key, const std::string& functionName, MLExecutorFactory factory);
void unregisterExecutor(const std::string& key, const std::string& functionName);
// Whether an executor is registered (plugins loaded first).
bool hasExecutor(const std::string& key, const std::string& functionName);

// Convenience for executors that are one function.
using MLPredictFunction =
    std::function<std::map<std::string, MLFeatureValue>(const std::map<std::string, MLFeatureValue>& inputs,
                                                        const MLState* state)>;
MLExecutorFactory makeFunctionExecutor(MLPredictFunction fn, bool acceptsOutputBackings = true);

// Handed to a plugin's registration function.
class MLExecutorRegistrar {
public:
    virtual ~MLExecutorRegistrar() = default;
    virtual void add(const std::string& key, const std::string& functionName, MLExecutorFactory factory) = 0;
};

// Loads the plugins named in ZOV_COREML_PLUGINS (once per process; later calls
// do nothing). Model loads call it; programs may call it at start.
void loadExecutorPlugins();
// Plugins that failed to load, with the reason ("path: reason").
std::vector<std::string> executorPluginErrors();

}  // namespace zov::platform::coreml

#define ZOV_COREML_PLUGIN_ENTRY                                                               \
    extern "C" __attribute__((visibility("default"))) void zov_coreml_register_executors( \
        zov::platform::coreml::MLExecutorRegistrar& registrar)
