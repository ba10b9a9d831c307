#include "platform/coreml/executor.hpp"

#include "platform/base/util.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>

namespace zov::platform::coreml {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, MLExecutorFactory> factories;
    std::vector<std::string> pluginErrors;
};

Registry& registry() {
    static Registry r;
    return r;
}

class RegistryRegistrar : public MLExecutorRegistrar {
public:
    void add(const std::string& key, const std::string& functionName, MLExecutorFactory factory) override {
        registerExecutor(key, functionName, std::move(factory));
    }
};

using EntryPoint = void (*)(MLExecutorRegistrar&);

void loadPlugin(const std::string& path) {
    auto fail = [&](const std::string& why) {
        std::string line = path + ": " + why;
        {
            std::lock_guard lock(registry().mutex);
            registry().pluginErrors.push_back(line);
        }
        std::fprintf(stderr, "model executor plugin not loaded: %s\n", line.c_str());
    };
    // Kept loaded for the life of the process: executors live in it.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* err = dlerror();
        fail(err ? err : "cannot open");
        return;
    }
    auto entry = reinterpret_cast<EntryPoint>(dlsym(handle, "zov_coreml_register_executors"));
    if (!entry) {
        fail("no zov_coreml_register_executors");
        return;
    }
    RegistryRegistrar registrar;
    try {
        entry(registrar);
    } catch (const std::exception& e) {
        fail(std::string("registration failed: ") + e.what());
    }
}

}  // namespace

void registerExecutor(const std::string& key, const std::string& functionName, MLExecutorFactory factory) {
    std::lock_guard lock(registry().mutex);
    registry().factories[{key, functionName}] = std::move(factory);
}

void unregisterExecutor(const std::string& key, const std::string& functionName) {
    std::lock_guard lock(registry().mutex);
    registry().factories.erase({key, functionName});
}

MLExecutorFactory findExecutorFactory(const std::string& key, const std::string& functionName) {
    loadExecutorPlugins();
    std::lock_guard lock(registry().mutex);
    auto& f = registry().factories;
    if (auto it = f.find({key, functionName}); it != f.end()) return it->second;
    if (auto it = f.find({key, "*"}); it != f.end()) return it->second;
    return {};
}

bool hasExecutor(const std::string& key, const std::string& functionName) {
    return static_cast<bool>(findExecutorFactory(key, functionName));
}

void loadExecutorPlugins() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto list = envString("ZOV_COREML_PLUGINS");
        if (!list) return;
        std::size_t start = 0;
        while (start <= list->size()) {
            std::size_t colon = list->find(':', start);
            std::string path = list->substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            if (!path.empty()) loadPlugin(path);
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
    });
}

std::vector<std::string> executorPluginErrors() {
    loadExecutorPlugins();
    std::lock_guard lock(registry().mutex);
    return registry().pluginErrors;
}

std::vector<std::map<std::string, MLFeatureValue>> MLExecutor::predictBatch(
    const std::vector<std::map<std::string, MLFeatureValue>>& inputs) {
    std::vector<std::map<std::string, MLFeatureValue>> outputs;
    outputs.reserve(inputs.size());
    for (const auto& in : inputs) outputs.push_back(predict(in, nullptr));
    return outputs;
}

namespace {
class FunctionExecutor : public MLExecutor {
public:
    FunctionExecutor(MLPredictFunction fn, bool backings) : fn_(std::move(fn)), backings_(backings) {}
    std::map<std::string, MLFeatureValue> predict(const std::map<std::string, MLFeatureValue>& inputs,
                                                  const MLState* state) override {
        return fn_(inputs, state);
    }
    bool acceptsOutputBackings() const override { return backings_; }

private:
    MLPredictFunction fn_;
    bool backings_;
};
}  // namespace

MLExecutorFactory makeFunctionExecutor(MLPredictFunction fn, bool acceptsOutputBackings) {
    return [fn = std::move(fn), acceptsOutputBackings](const MLExecutorBundle&) -> std::shared_ptr<MLExecutor> {
        return std::make_shared<FunctionExecutor>(fn, acceptsOutputBackings);
    };
}

}  // namespace zov::platform::coreml
