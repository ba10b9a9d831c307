#include "speech/runtime/aligned_arrays.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace zov::speech {

using platform::coreml::CoreMLError;
using platform::coreml::Float16;

namespace ANEMemoryUtils {

ANEMemoryError::ANEMemoryError(Kind kind) : zov::Error(description(kind)), kind_(kind) {}

const char* ANEMemoryError::description(Kind kind) {
    switch (kind) {
        case Kind::allocationFailed: return "Failed to allocate ANE-aligned memory.";
        case Kind::invalidShape: return "Invalid shape for ANE-aligned array.";
        case Kind::unsupportedDataType: return "Unsupported MLMultiArray data type for ANE memory operation.";
        case Kind::invalidArrayBounds: return "Array bounds exceeded for zero-copy view.";
    }
    return "";
}

int getElementSize(MLMultiArrayDataType dataType) {
    switch (dataType) {
        case MLMultiArrayDataType::float16: return 2;
        case MLMultiArrayDataType::float64: return 8;
        default: return 4;
    }
}

std::vector<std::int64_t> calculateOptimalStrides(const std::vector<std::int64_t>& shape) {
    const std::size_t n = shape.size();
    std::vector<std::int64_t> strides(n, 1);
    if (n == 0) return strides;
    if (n >= 2) {
        std::int64_t inner = shape[n - 1];
        strides[n - 2] = (inner + aneTileSize - 1) / aneTileSize * aneTileSize;
        for (std::size_t i = n - 2; i-- > 0;) strides[i] = strides[i + 1] * shape[i + 1];
    }
    return strides;
}

std::int64_t elementSpan(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides) {
    if (shape.empty() || strides.empty()) return 0;
    std::int64_t span;
    if (__builtin_mul_overflow(strides[0], shape[0], &span)) throw ANEMemoryError(ANEMemoryError::Kind::invalidShape);
    return span;
}

MLMultiArray createAlignedArray(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType, bool zeroClear) {
    auto strides = calculateOptimalStrides(shape);
    std::int64_t span = shape.empty() ? 0 : strides[0] * shape[0];
    std::int64_t bytes = 0;
    if (__builtin_mul_overflow(span, static_cast<std::int64_t>(getElementSize(dataType)), &bytes) ||
        bytes > (std::int64_t{1} << 46))
        throw ANEMemoryError(ANEMemoryError::Kind::allocationFailed);
    std::size_t size = bytes <= 0 ? aneAlignment : static_cast<std::size_t>((bytes + aneAlignment - 1) / aneAlignment * aneAlignment);
    void* memory = std::aligned_alloc(aneAlignment, size);
    if (!memory) throw ANEMemoryError(ANEMemoryError::Kind::allocationFailed);
    if (zeroClear) std::memset(memory, 0, size);
    try {
        return MLMultiArray(memory, shape, dataType, strides, [](void* p) { std::free(p); }, size);
    } catch (...) {
        std::free(memory);  // the array never took ownership
        throw;
    }
}

namespace {

// Calls fn(fromOffset, toOffset) for the first element of every innermost row,
// outer indices in row-major order.
template <class Fn>
void forEachRow(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& a,
                const std::vector<std::int64_t>& b, Fn&& fn) {
    const std::size_t rank = shape.size();
    for (auto d : shape)
        if (d <= 0) return;
    if (rank <= 1) {
        fn(0, 0);
        return;
    }
    std::vector<std::int64_t> idx(rank - 1, 0);
    std::int64_t oa = 0, ob = 0;
    while (true) {
        fn(oa, ob);
        std::size_t dim = rank - 1;
        while (true) {
            if (dim == 0) return;
            --dim;
            ++idx[dim];
            oa += a[dim];
            ob += b[dim];
            if (idx[dim] < shape[dim]) break;
            oa -= a[dim] * shape[dim];
            ob -= b[dim] * shape[dim];
            idx[dim] = 0;
        }
    }
}

using Kind = ANEMemoryError::Kind;

}  // namespace

void forEachRowOf(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides,
                  const std::function<void(std::int64_t)>& fn) {
    forEachRow(shape, strides, strides, [&](std::int64_t a, std::int64_t) { fn(a); });
}

MLMultiArray createZeroCopyView(const MLMultiArray& from, std::int64_t offset, const std::vector<std::int64_t>& shape,
                                std::optional<std::vector<std::int64_t>> strides) {
    auto viewStrides = strides ? *strides : calculateOptimalStrides(shape);
    if (viewStrides.size() != shape.size() || offset < 0) throw ANEMemoryError(Kind::invalidShape);
    const std::int64_t size = getElementSize(from.dataType());
    const std::int64_t viewSpan = elementSpan(shape, viewStrides);
    const std::int64_t sourceSpan = elementSpan(from.shape(), from.strides());
    if ((offset + viewSpan) * size > sourceSpan * size) throw ANEMemoryError(Kind::invalidShape);
    const std::int64_t available = static_cast<std::int64_t>(from.byteLength()) - offset * size;
    if (available < 0) throw ANEMemoryError(Kind::invalidShape);
    char* base = static_cast<char*>(from.dataPointer()) + offset * size;
    // The view's own layout must also stay inside the source's memory (the
    // array constructor refuses it otherwise).
    MLMultiArray keepAlive = from;
    try {
        return MLMultiArray(base, shape, from.dataType(), viewStrides, [keepAlive](void*) mutable { keepAlive = {}; },
                            static_cast<std::size_t>(available));
    } catch (const CoreMLError&) {
        throw ANEMemoryError(Kind::invalidShape);
    }
}

void strideAwareCopy(const MLMultiArray& from, const MLMultiArray& to) {
    if (from.shape().empty()) return;
    if (from.shape() != to.shape()) throw ANEMemoryError(Kind::invalidShape);
    if (from.dataType() != to.dataType()) throw ANEMemoryError(Kind::unsupportedDataType);
    if (from.count() == 0) return;
    const std::size_t size = static_cast<std::size_t>(getElementSize(from.dataType()));
    if (from.isDense() && to.isDense()) {
        std::memmove(to.dataPointer(), from.dataPointer(), static_cast<std::size_t>(from.count()) * size);
        return;
    }
    const auto& shape = from.shape();
    const std::int64_t inner = shape.back();
    const std::int64_t sa = from.strides().back(), sb = to.strides().back();
    const char* src = static_cast<const char*>(from.dataPointer());
    char* dst = static_cast<char*>(to.dataPointer());
    forEachRow(shape, from.strides(), to.strides(), [&](std::int64_t oa, std::int64_t ob) {
        if (sa == 1 && sb == 1) {
            std::memmove(dst + ob * size, src + oa * size, static_cast<std::size_t>(inner) * size);
        } else {
            for (std::int64_t i = 0; i < inner; ++i)
                std::memmove(dst + (ob + i * sb) * size, src + (oa + i * sa) * size, size);
        }
    });
}

MLMultiArray convertToFloat16(const MLMultiArray& source) {
    if (source.dataType() != MLMultiArrayDataType::float32) throw ANEMemoryError(Kind::unsupportedDataType);
    MLMultiArray out = createAlignedArray(source.shape(), MLMultiArrayDataType::float16, false);
    if (source.count() == 0) return out;
    const auto& shape = source.shape();
    const std::int64_t inner = shape.empty() ? 1 : shape.back();
    const std::int64_t sa = shape.empty() ? 1 : source.strides().back();
    const std::int64_t sb = shape.empty() ? 1 : out.strides().back();
    const float* src = source.data<const float>();
    Float16* dst = out.data<Float16>();
    forEachRow(shape, source.strides(), out.strides(), [&](std::int64_t oa, std::int64_t ob) {
        for (std::int64_t i = 0; i < inner; ++i) dst[ob + i * sb] = static_cast<Float16>(src[oa + i * sa]);
    });
    return out;
}

}  // namespace ANEMemoryUtils

// ---- ANEMemoryOptimizer ----

using ANEMemoryUtils::ANEMemoryError;
using Kind = ANEMemoryError::Kind;

MLMultiArray ANEMemoryOptimizer::createAlignedArray(const std::vector<std::int64_t>& shape,
                                                    MLMultiArrayDataType dataType) {
    try {
        return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
    } catch (const ANEMemoryError&) {
        throw;
    } catch (const std::exception&) {
        throw ANEMemoryError(Kind::allocationFailed);
    }
}

MLMultiArray ANEMemoryOptimizer::getPooledBuffer(const std::string& key, const std::vector<std::int64_t>& shape,
                                                 MLMultiArrayDataType dataType) {
    std::lock_guard lock(bufferLock_);
    if (auto it = bufferPool_.find(key);
        it != bufferPool_.end() && it->second.shape() == shape && it->second.dataType() == dataType)
        return it->second;
    MLMultiArray fresh = createAlignedArray(shape, dataType);
    bufferPool_[key] = fresh;
    return fresh;
}

void ANEMemoryOptimizer::initializePooledBuffer(const std::string& key, const std::vector<std::int64_t>& shape,
                                                MLMultiArrayDataType dataType) {
    std::lock_guard lock(bufferLock_);
    MLMultiArray fresh = createAlignedArray(shape, dataType);
    bufferPool_[key] = fresh;
}

void ANEMemoryOptimizer::clearBufferPool() {
    std::lock_guard lock(bufferLock_);
    bufferPool_.clear();
}

std::size_t ANEMemoryOptimizer::pooledBufferCount() const {
    std::lock_guard lock(bufferLock_);
    return bufferPool_.size();
}

void ANEMemoryOptimizer::optimizedCopy(std::span<const float> from, const MLMultiArray& to, std::int64_t offset,
                                       bool pad) {
    if (to.dataType() != MLMultiArrayDataType::float32) return;
    const std::int64_t count = to.count();
    if (offset < 0 || offset > count) throw ANEMemoryError(Kind::invalidArrayBounds);
    const std::int64_t n = std::min<std::int64_t>(static_cast<std::int64_t>(from.size()), count - offset);
    float* dst = to.data<float>();
    if (to.isDense()) {
        if (n > 0) std::memmove(dst + offset, from.data(), static_cast<std::size_t>(n) * sizeof(float));
        if (pad && offset + n < count)
            std::fill(dst + offset + n, dst + count, 0.0f);
        return;
    }
    // Padded or otherwise strided: walk the destination row by row in logical
    // order, writing only the part of each row inside [offset, end).
    const std::int64_t end = pad ? count : offset + n;
    const auto& shape = to.shape();
    const std::int64_t inner = shape.empty() ? 1 : shape.back();
    const std::int64_t step = shape.empty() ? 1 : to.strides().back();
    std::int64_t rowStart = 0;
    ANEMemoryUtils::forEachRowOf(shape, to.strides(), [&](std::int64_t rowOffset) {
        const std::int64_t lo = std::max(offset, rowStart), hi = std::min(end, rowStart + inner);
        for (std::int64_t i = lo; i < hi; ++i) {
            const std::int64_t k = i - offset;
            dst[rowOffset + (i - rowStart) * step] = k < n ? from[static_cast<std::size_t>(k)] : 0.0f;
        }
        rowStart += inner;
    });
}

MLMultiArray ANEMemoryOptimizer::createZeroCopyView(const MLMultiArray& from, const std::vector<std::int64_t>& shape,
                                                    std::int64_t offset) {
    auto strides = ANEMemoryUtils::calculateOptimalStrides(shape);
    if (offset < 0) throw ANEMemoryError(Kind::invalidArrayBounds);
    const std::int64_t viewSpan = ANEMemoryUtils::elementSpan(shape, strides);
    const std::int64_t sourceSpan = ANEMemoryUtils::elementSpan(from.shape(), from.strides());
    if (offset + viewSpan > sourceSpan) throw ANEMemoryError(Kind::invalidArrayBounds);
    try {
        return ANEMemoryUtils::createZeroCopyView(from, offset, shape, strides);
    } catch (const ANEMemoryError&) {
        throw ANEMemoryError(Kind::invalidArrayBounds);
    }
}

// ---- additions to multi-arrays ----

void prefetchToNeuralEngine(const MLMultiArray& array) {
    const std::int64_t n = array.count();
    if (n == 0) return;
    volatile double first = array[0];
    volatile double last = array[n - 1];
    (void)first;
    (void)last;
}

void resetData(const MLMultiArray& array, double value) {
    const std::int64_t n = array.count();
    if (n == 0) return;
    if (array.isDense()) {
        void* p = array.dataPointer();
        if (value == 0) {
            std::memset(p, 0, static_cast<std::size_t>(n) * static_cast<std::size_t>(ANEMemoryUtils::getElementSize(array.dataType())));
            return;
        }
        switch (array.dataType()) {
            case MLMultiArrayDataType::int32: {
                // Through one element so the conversion matches the indexed setter.
                array[0] = value;
                std::fill_n(static_cast<std::int32_t*>(p), n, array[0].int32Value());
                return;
            }
            case MLMultiArrayDataType::float64: std::fill_n(static_cast<double*>(p), n, value); return;
            case MLMultiArrayDataType::float32: std::fill_n(static_cast<float*>(p), n, static_cast<float>(value)); return;
            default: break;
        }
    }
    for (std::int64_t i = 0; i < n; ++i) array[i] = value;
}

void copyData(const MLMultiArray& destination, const MLMultiArray& source) {
    if (source.dataType() == destination.dataType() && source.shape() == destination.shape() &&
        source.strides() == destination.strides() && destination.isDense()) {
        std::memmove(destination.dataPointer(), source.dataPointer(),
                     static_cast<std::size_t>(destination.count()) *
                         static_cast<std::size_t>(ANEMemoryUtils::getElementSize(destination.dataType())));
        return;
    }
    const std::int64_t n = destination.count();
    if (source.count() < n) throw ANEMemoryError(Kind::invalidShape);
    // Read everything first: source and destination may share memory.
    std::vector<double> values(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) values[static_cast<std::size_t>(i)] = source[i];
    for (std::int64_t i = 0; i < n; ++i) destination[i] = values[static_cast<std::size_t>(i)];
}

}  // namespace zov::speech
