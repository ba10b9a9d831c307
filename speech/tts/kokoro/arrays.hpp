#pragma once
// Owned model tensors for both Kokoro chains: 64-byte aligned, zero-filled,
// with 16,384 spare zero bytes after the elements; copies and conversions
// that take the single-copy path whenever both sides are contiguous.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/coreml/multi_array.hpp"

namespace zov::speech::KokoroAneArrays {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::Shape;

inline constexpr std::size_t kSpareBytes = 16384;

MLMultiArray makeArray(const Shape& shape, MLMultiArrayDataType dataType);

// Flat values in row-major order; the count must equal the shape's product.
MLMultiArray int32Array(const Shape& shape, std::span<const std::int32_t> values);
MLMultiArray float32Array(const Shape& shape, std::span<const float> values);
MLMultiArray float16Array(const Shape& shape, std::span<const float> values);

// The source's elements in logical row-major order, in a new array of the
// given shape (element counts must agree).
MLMultiArray float32Array(const Shape& shape, const MLMultiArray& source);
MLMultiArray float16Array(const Shape& shape, const MLMultiArray& source);

// Every element as a 32-bit float, logical row-major order.
std::vector<float> readFloats(const MLMultiArray& array);

bool isContiguous(const MLMultiArray& array);

}  // namespace zov::speech::KokoroAneArrays
