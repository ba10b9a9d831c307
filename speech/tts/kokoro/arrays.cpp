#include "speech/tts/kokoro/arrays.hpp"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace zov::speech::KokoroAneArrays {

using platform::coreml::Float16;

namespace {

void requireCount(const Shape& shape, std::size_t count) {
    if (platform::coreml::elementCount(shape) != static_cast<std::int64_t>(count))
        throw std::invalid_argument("element count does not match the shape");
}

void convertToHalf(const float* from, Float16* to, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) to[i] = static_cast<Float16>(from[i]);
}
void convertToFloat(const Float16* from, float* to, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) to[i] = static_cast<float>(from[i]);
}

// Element by element through both arrays' strides.
void genericCopy(const MLMultiArray& from, const MLMultiArray& into, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) into[i] = from[i].floatValue();
}

MLMultiArray copyOf(const Shape& shape, const MLMultiArray& source, MLMultiArrayDataType type) {
    if (source.count() != platform::coreml::elementCount(shape))
        throw std::invalid_argument("element count does not match the shape");
    MLMultiArray out = makeArray(shape, type);
    const auto n = static_cast<std::size_t>(out.count());
    if (n == 0) return out;
    if (isContiguous(source) && isContiguous(out)) {
        const auto from = source.dataType();
        if (from == type) {
            std::memcpy(out.dataPointer(), source.dataPointer(), n * platform::coreml::elementSize(type));
            return out;
        }
        if (from == MLMultiArrayDataType::float32 && type == MLMultiArrayDataType::float16) {
            convertToHalf(source.data<float>(), out.data<Float16>(), n);
            return out;
        }
        if (from == MLMultiArrayDataType::float16 && type == MLMultiArrayDataType::float32) {
            convertToFloat(source.data<Float16>(), out.data<float>(), n);
            return out;
        }
    }
    genericCopy(source, out, out.count());
    return out;
}

}  // namespace

MLMultiArray makeArray(const Shape& shape, MLMultiArrayDataType dataType) {
    for (auto d : shape)
        if (d < 0) return MLMultiArray(shape, dataType);  // the array's own error
    const std::size_t bytes =
        static_cast<std::size_t>(platform::coreml::elementCount(shape)) * platform::coreml::elementSize(dataType) +
        kSpareBytes;
    const std::size_t rounded = (bytes + 63) / 64 * 64;
    void* memory = std::aligned_alloc(64, rounded);
    if (!memory) throw std::bad_alloc();
    std::memset(memory, 0, rounded);
    return MLMultiArray(memory, shape, dataType, platform::coreml::denseStrides(shape), [](void* p) { std::free(p); },
                        rounded);
}

MLMultiArray int32Array(const Shape& shape, std::span<const std::int32_t> values) {
    requireCount(shape, values.size());
    MLMultiArray out = makeArray(shape, MLMultiArrayDataType::int32);
    if (!values.empty()) std::memcpy(out.dataPointer(), values.data(), values.size_bytes());
    return out;
}

MLMultiArray float32Array(const Shape& shape, std::span<const float> values) {
    requireCount(shape, values.size());
    MLMultiArray out = makeArray(shape, MLMultiArrayDataType::float32);
    if (!values.empty()) std::memcpy(out.dataPointer(), values.data(), values.size_bytes());
    return out;
}

MLMultiArray float16Array(const Shape& shape, std::span<const float> values) {
    requireCount(shape, values.size());
    MLMultiArray out = makeArray(shape, MLMultiArrayDataType::float16);
    convertToHalf(values.data(), out.data<Float16>(), values.size());
    return out;
}

MLMultiArray float32Array(const Shape& shape, const MLMultiArray& source) {
    return copyOf(shape, source, MLMultiArrayDataType::float32);
}
MLMultiArray float16Array(const Shape& shape, const MLMultiArray& source) {
    return copyOf(shape, source, MLMultiArrayDataType::float16);
}

std::vector<float> readFloats(const MLMultiArray& array) {
    const auto n = static_cast<std::size_t>(array.count());
    std::vector<float> out(n);
    if (n == 0) return out;
    if (isContiguous(array) && array.dataType() == MLMultiArrayDataType::float32) {
        std::memcpy(out.data(), array.dataPointer(), n * 4);
    } else if (isContiguous(array) && array.dataType() == MLMultiArrayDataType::float16) {
        convertToFloat(array.data<Float16>(), out.data(), n);
    } else {
        for (std::size_t i = 0; i < n; ++i) out[i] = array[static_cast<std::int64_t>(i)].floatValue();
    }
    return out;
}

bool isContiguous(const MLMultiArray& array) {
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    if (shape.size() != strides.size()) return false;
    std::int64_t expected = 1;
    for (std::size_t k = shape.size(); k-- > 0;) {
        if (shape[k] > 1 && strides[k] != expected) return false;
        expected *= shape[k] > 1 ? shape[k] : 1;
    }
    return true;
}

}  // namespace zov::speech::KokoroAneArrays
