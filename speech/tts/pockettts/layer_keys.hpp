#pragma once
// Names of the cache, position and state tensors of the loaded models, found
// from their shapes once after loading.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/coreml/described_memory.hpp"
#include "platform/coreml/model.hpp"

namespace zov::speech {

struct PocketTtsLayerKeys {
    enum class ModelKind { cond, flowlm };

    class DiscoveryError : public zov::Error {
    public:
        using zov::Error::Error;
    };

    std::vector<std::string> cacheKeys;
    std::optional<std::vector<std::string>> vCacheKeys;  // split K/V layout only
    std::vector<std::string> positionKeys;
    std::optional<std::string> transformerOut;
    std::optional<std::string> eosLogit;

    bool isSplit() const { return vCacheKeys.has_value(); }

    static PocketTtsLayerKeys discover(const platform::coreml::MLModelDescription& description, ModelKind kind,
                                       int expectedLayers, const std::string& modelName);
    static PocketTtsLayerKeys discover(const platform::coreml::MLModel& model, ModelKind kind, int expectedLayers,
                                       const std::string& modelName) {
        return discover(model.modelDescription(), kind, expectedLayers, modelName);
    }
    // The fixed names of the split-layout models.
    static PocketTtsLayerKeys aneKeys(int layers, ModelKind kind);

    bool operator==(const PocketTtsLayerKeys&) const = default;
};

struct PocketTtsMimiKeys {
    class DiscoveryError : public zov::Error {
    public:
        using zov::Error::Error;
    };

    std::string audioOutput;
    std::vector<std::pair<std::string, std::string>> stateMapping;  // input -> output carrying its next value
    std::map<std::string, std::vector<std::int64_t>> stateShapes;

    static PocketTtsMimiKeys discover(const platform::coreml::MLModelDescription& description);
    // Also counts the Mimi state (the initial arrays and each step's next
    // ones, float32) in the model's account, charged to the decoder's file.
    static PocketTtsMimiKeys discover(const platform::coreml::MLModel& model,
                                      platform::coreml::DescribedMemory& memory);
};

namespace PocketTtsKeyNames {
// Layer of a "new_cache_<n>" output: (n - 1) / 2.
std::optional<std::int64_t> cacheLayerIndex(const std::string& name);
std::optional<std::int64_t> trailingNumber(const std::string& name);
}  // namespace PocketTtsKeyNames

}  // namespace zov::speech
