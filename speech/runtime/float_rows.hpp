#pragma once
// The one reader of model outputs as 32-bit floats for every decoder: a run
// of elements at a given offset and step (through the array's strides), of
// any data type (float16 widened, float64 narrowed, int32 converted).
#include <cstdint>
#include <span>
#include <vector>

#include "platform/coreml/multi_array.hpp"

namespace zov::speech::FloatRows {

// out[i] = element at `offset + i * step` (in elements from the data
// pointer), for i below out.size(). Throws CoreMLError when the run reaches
// outside the array.
void read(const platform::coreml::MLMultiArray& array, std::int64_t offset, std::int64_t step, std::span<float> out);

// Every element in row-major logical order.
std::vector<float> all(const platform::coreml::MLMultiArray& array);

// Element (0, i, j) of a rank-3 array for i below out.size(): the run along
// dimension 1 at index j of dimension 2 (`alongDimension` 1), or along
// dimension 2 at index j of dimension 1 (`alongDimension` 2).
void readRank3(const platform::coreml::MLMultiArray& array, int alongDimension, std::int64_t j, std::span<float> out);

}  // namespace zov::speech::FloatRows
