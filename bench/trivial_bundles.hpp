#pragma once
// Compiled-bundle folders for benchmarks whose models only answer arrays of
// the real sizes: a feature description, a bundle folder, a filled array.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/coreml/coreml.hpp"

namespace zov::bench {

// A multi-array feature of the given rank, every extent 1 or more.
inline std::string feature(const std::string& name, int rank, const std::string& type = "float32") {
    std::string shape = "[", ranges = "[";
    for (int i = 0; i < rank; ++i) shape += std::string(i ? "," : "") + "1", ranges += std::string(i ? "," : "") + "[1,-1]";
    return "{\"name\":\"" + name + "\",\"type\":\"multiArray\",\"dataType\":\"" + type + "\",\"shape\":" + shape +
           "],\"shapeConstraint\":{\"ranges\":" + ranges + "]}}";
}

// `inputs` and `outputs`: comma-separated feature descriptions.
inline void bundle(const std::filesystem::path& folder, const std::string& executor, const std::string& inputs,
                   const std::string& outputs) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "coremldata.bin") << "bench";
    std::ofstream(folder / "metadata.json")
        << "{\"executor\":\"" + executor + "\",\"inputs\":[" + inputs + "],\"outputs\":[" + outputs + "]}";
}

inline platform::coreml::MLFeatureValue filled(const platform::coreml::Shape& shape, float value) {
    platform::coreml::MLMultiArray a(shape, platform::coreml::MLMultiArrayDataType::float32);
    std::fill_n(a.data<float>(), a.count(), value);
    return platform::coreml::MLFeatureValue(a);
}

}  // namespace zov::bench
