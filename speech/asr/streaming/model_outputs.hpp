#pragma once
// Checked reads of model outputs for the streaming decoders: an output of the
// wrong rank, an empty array or an unexpected data type is reported as
// missing rather than read out of bounds. Elements are read in logical order
// through the array's strides whatever its data type.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/coreml/features.hpp"
#include "platform/coreml/multi_array.hpp"

namespace zov::speech::StreamingOutputs {

// The named multi-array output, when present, non-empty and of `rank` (any rank when 0).
std::optional<platform::coreml::MLMultiArray> array(const platform::coreml::MLFeatureProvider& output,
                                                    const std::string& name, std::size_t rank = 0);

// Every element in row-major logical order, as 32-bit floats.
std::vector<float> floats(const platform::coreml::MLMultiArray& array);

// Element 0 as an integer; none when the array is empty or the value is not
// a finite number within 64 bits.
std::optional<std::int64_t> firstInteger(const platform::coreml::MLMultiArray& array);

// [1, D, 1] float32 copy of column `t` of a rank-3 [1, D, T] array (batch 0).
platform::coreml::MLMultiArray column(const platform::coreml::MLMultiArray& array, std::int64_t t);

// 32-bit integer arrays of one value.
platform::coreml::MLMultiArray int32Array(const std::vector<std::int64_t>& shape, std::int32_t value);

}  // namespace zov::speech::StreamingOutputs
