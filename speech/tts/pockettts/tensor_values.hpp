#pragma once
// Reading model outputs and filling model inputs for the PocketTTS models.
// Outputs are read through their strides and checked for type and size, so a
// model answering doubles, integers or too few values is an error, never a
// read past the end.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/coreml/features.hpp"
#include "platform/coreml/multi_array.hpp"

namespace zov::speech::PocketTtsTensors {

// The first `count` values of a 32-bit or 16-bit float array in row-major
// logical order. Throws PocketTTSError.processingFailed naming `what` for any
// other type or a shorter array.
std::vector<float> readFloats(const platform::coreml::MLMultiArray& array, std::int64_t count, const std::string& what);
// Element 0 as a float (any data type; position counters and logits).
float firstValue(const platform::coreml::MLMultiArray& array);

// A new zero-filled 32-bit float array of `shape` with `values` copied to its
// start (at most the array's size).
platform::coreml::MLMultiArray floats(const platform::coreml::Shape& shape, std::span<const float> values);
platform::coreml::MLMultiArray scalar(float value);
// The [1, 256, 1024] conditioning input of the prefill window starting at row
// `first` with `rows` real rows, zero-padded; rows the flat list lacks stay zero.
platform::coreml::MLMultiArray conditioningWindow(const std::vector<float>& flat, std::int64_t first,
                                                  std::int64_t rows);

// The multi-array output `name` of a prediction, if it is one.
std::optional<platform::coreml::MLMultiArray> output(const platform::coreml::MLDictionaryFeatureProvider& outputs,
                                                     const std::string& name);

}  // namespace zov::speech::PocketTtsTensors
