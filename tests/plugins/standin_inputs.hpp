#pragma once
// Small pieces the header-only stand-in executors share: a bundle's
// user-defined knob, a named multi-array input, fresh outputs, flexible
// feature descriptions and bundle folders.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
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
    auto a = inputs.at(name).multiArrayValue();
    if (!a) throw platform::coreml::CoreMLError("stand-in: input \"" + name + "\" is not a multi-array");
    return *a;
}

// The same of `rank` dimensions, as the stand-in indexes it.
inline platform::coreml::MLMultiArray in(const std::map<std::string, platform::coreml::MLFeatureValue>& inputs,
                                         const std::string& name, std::size_t rank) {
    auto a = in(inputs, name);
    if (a.shape().size() != rank)
        throw platform::coreml::CoreMLError("stand-in: input \"" + name + "\" is not of rank " + std::to_string(rank));
    return a;
}

// A fresh float32 output, or with `halfPadded` half floats with one padding
// element per innermost row (so readers must go through the strides).
inline platform::coreml::MLMultiArray freshOutput(const platform::coreml::Shape& shape, bool halfPadded) {
    using platform::coreml::MLMultiArrayDataType;
    if (!halfPadded) return platform::coreml::MLMultiArray(shape, MLMultiArrayDataType::float32);
    platform::coreml::Strides strides(shape.size(), 1);
    std::int64_t step = 1;
    for (std::size_t d = shape.size(); d-- > 0;) {
        strides[d] = step;
        step *= shape[d] + (d + 1 == shape.size() ? 1 : 0);
    }
    return platform::coreml::MLMultiArray(shape, MLMultiArrayDataType::float16, strides);
}

// A multi-array feature of the given rank, every extent 1 or more.
inline nlohmann::json feature(const std::string& name, std::size_t rank, const std::string& dataType = "float32") {
    nlohmann::json shape = nlohmann::json::array(), ranges = nlohmann::json::array();
    for (std::size_t i = 0; i < rank; ++i) {
        shape.push_back(1);
        ranges.push_back(nlohmann::json::array({1, -1}));
    }
    return {{"name", name}, {"type", "multiArray"}, {"dataType", dataType}, {"shape", shape},
            {"shapeConstraint", {{"ranges", ranges}}}};
}

inline void writeBundle(const std::filesystem::path& folder, const std::string& metadataText) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "coremldata.bin") << "stand-in";
    std::ofstream(folder / "metadata.json") << metadataText;
}

}  // namespace zov::testing::standin
