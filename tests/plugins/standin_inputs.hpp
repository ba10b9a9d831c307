#pragma once
// Small pieces the header-only stand-in executors share: a bundle's
// user-defined knob, and a named multi-array input.
#include <map>
#include <string>

#include "platform/coreml/executor.hpp"

namespace zov::testing::standin {

inline std::string knob(const platform::coreml::MLExecutorBundle& b, const std::string& key, const std::string& fallback) {
    const auto& m = b.description.metadata.creatorDefined;
    auto it = m.find(key);
    return it == m.end() ? fallback : it->second;
}

inline platform::coreml::MLMultiArray in(const std::map<std::string, platform::coreml::MLFeatureValue>& inputs,
                                         const std::string& name) {
    return *inputs.at(name).multiArrayValue();
}

}  // namespace zov::testing::standin
