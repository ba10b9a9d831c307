#pragma once
// What the English and multilingual G2P models share: the registry of live
// models keyed by the link-resolved models folder, the greedy choice over
// decoder logits, and the CI switch.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/coreml/features.hpp"
#include "platform/coreml/model.hpp"
#include "platform/coreml/multi_array.hpp"

namespace zov::speech::g2p {

// The standardised, link-resolved path of `directory` (else the cache root's
// "Models" folder); "" when the cache root cannot be created.
std::string registryKey(const std::optional<std::filesystem::path>& directory);

// The models folder: `directory`, else the cache root's "Models" (creating the root).
std::filesystem::path modelsFolder(const std::optional<std::filesystem::path>& directory);

// One process-wide map of weakly held models of one kind.
template <class Model>
class WeakRegistry {
public:
    std::shared_ptr<Model> shared(const std::optional<std::filesystem::path>& directory) {
        const std::string key = registryKey(directory);  // may touch the disk: outside the lock
        std::lock_guard lock(mutex_);
        if (auto it = models_.find(key); it != models_.end())
            if (auto live = it->second.lock()) return live;
        std::erase_if(models_, [](const auto& entry) { return entry.second.expired(); });
        auto model = std::make_shared<Model>(directory);
        models_[key] = model;
        return model;
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::weak_ptr<Model>> models_;
};

// The id with the highest score at [0, n - 1, k], lowest id on ties; 0 for an
// empty last dimension. Nullopt when the logits are not rank 3 with at least
// n positions, or cannot be read.
std::optional<std::int64_t> greedyChoice(const platform::coreml::MLMultiArray& logits, std::int64_t n);

// A [1, n] int32 array of the ids.
platform::coreml::MLMultiArray int32Row(const std::vector<std::int32_t>& ids);

// The named multi-array output of one prediction; none when the prediction
// fails or lacks it (cancellation passes through).
std::optional<platform::coreml::MLMultiArray> predictArray(const platform::coreml::MLModel& model,
                                                           const platform::coreml::MLDictionaryFeatureProvider& input,
                                                           const std::string& output);

// True when the variable CI is set (any value, also empty).
bool runningInCI();

}  // namespace zov::speech::g2p
