#pragma once
// Multi-arrays laid out for the Neural Engine: 64-byte aligned memory, inner
// rows padded to 16 elements, zero-copy views, stride-aware copies, float16
// conversion and a keyed pool of reusable buffers.
//
// Every copy and conversion walks both arrays through their strides, so a
// padded array is never treated as dense. Offsets, shapes and views that would
// read or write outside an array throw `ANEMemoryUtils::ANEMemoryError`.
#include "platform/coreml/multi_array.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zov::speech {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace ANEMemoryUtils {

inline constexpr int aneAlignment = 64;
inline constexpr int aneTileSize = 16;

class ANEMemoryError : public zov::Error {
public:
    enum class Kind { allocationFailed, invalidShape, unsupportedDataType, invalidArrayBounds };
    explicit ANEMemoryError(Kind kind);
    Kind kind() const { return kind_; }
    bool operator==(const ANEMemoryError& other) const { return kind_ == other.kind_; }
    static const char* description(Kind kind);

private:
    Kind kind_;
};

// Padded layout, 64-byte aligned memory owned by the array. Never rejects a
// shape itself; the array's own errors (negative sizes) pass unchanged.
MLMultiArray createAlignedArray(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType,
                                bool zeroClear);
// Innermost 1, the next the innermost dimension rounded up to 16, earlier ones
// the product of the following stride and dimension. [1, 80, 3] -> [1280, 16, 1].
std::vector<std::int64_t> calculateOptimalStrides(const std::vector<std::int64_t>& shape);
// 2 for float16, 8 for float64, 4 otherwise.
int getElementSize(MLMultiArrayDataType dataType);
// strides[0] * shape[0], 0 for an empty shape.
std::int64_t elementSpan(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides);

// Calls `fn` with the element offset of the first element of every innermost
// row, rows in row-major order (once for a scalar; never for an empty array).
void forEachRowOf(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides,
                  const std::function<void(std::int64_t rowOffset)>& fn);

// A view sharing the source's memory from `offset` elements on; strides default
// to the padded ones. Throws invalidShape when it would reach past the source
// or the offset is negative. The view keeps the source's memory alive.
MLMultiArray createZeroCopyView(const MLMultiArray& from, std::int64_t offset, const std::vector<std::int64_t>& shape,
                                std::optional<std::vector<std::int64_t>> strides = std::nullopt);

// Copies between arrays of equal shape and type, through both arrays' strides.
// Throws invalidShape for unequal shapes, unsupportedDataType for unequal types.
void strideAwareCopy(const MLMultiArray& from, const MLMultiArray& to);

// A new padded float16 array with the values of a float32 array (any strides).
// Throws unsupportedDataType for other sources.
MLMultiArray convertToFloat16(const MLMultiArray& source);

}  // namespace ANEMemoryUtils

// Owns a pool of reusable buffers, one per key. Safe to share between threads;
// the arrays themselves are not guarded.
class ANEMemoryOptimizer {
public:
    static constexpr int aneAlignment = ANEMemoryUtils::aneAlignment;
    static constexpr int aneTileSize = ANEMemoryUtils::aneTileSize;
    using ANEMemoryError = ANEMemoryUtils::ANEMemoryError;

    // Zero-filled padded array; failures other than ANEMemoryError become allocationFailed.
    MLMultiArray createAlignedArray(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType);
    // The pooled array of `key` when its shape and type match, else a new one
    // that replaces it in the pool.
    MLMultiArray getPooledBuffer(const std::string& key, const std::vector<std::int64_t>& shape,
                                 MLMultiArrayDataType dataType);
    // Always makes a new buffer for `key`.
    void initializePooledBuffer(const std::string& key, const std::vector<std::int64_t>& shape,
                                MLMultiArrayDataType dataType);
    void clearBufferPool();
    std::size_t pooledBufferCount() const;

    // Copies up to (count - offset) floats into a float32 array from logical
    // element `offset` on, through its strides; with `pad`, the rest up to the
    // end becomes zero. Other data types: nothing happens. Throws
    // invalidArrayBounds for an offset outside 0...count.
    void optimizedCopy(std::span<const float> from, const MLMultiArray& to, std::int64_t offset = 0, bool pad = false);

    // A view with padded strides; throws invalidArrayBounds when it would reach
    // past the source or the offset is negative.
    MLMultiArray createZeroCopyView(const MLMultiArray& from, const std::vector<std::int64_t>& shape,
                                    std::int64_t offset);

private:
    std::map<std::string, MLMultiArray> bufferPool_;
    mutable std::mutex bufferLock_;
};

// Reads the first and last element (warms the memory); empty arrays untouched.
void prefetchToNeuralEngine(const MLMultiArray& array);
// Sets every element to `value` (zero bytes for 0), through the strides.
void resetData(const MLMultiArray& array, double value);
// Copies `source` into `destination` element by element in row-major order
// (one block move when both share type, shape and dense strides), converting
// types. Throws invalidShape when the source has fewer elements.
void copyData(const MLMultiArray& destination, const MLMultiArray& source);

}  // namespace zov::speech
