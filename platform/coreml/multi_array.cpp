#include "platform/coreml/multi_array.hpp"

#include <sys/mman.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>

namespace zov::platform::coreml {

namespace {

constexpr std::size_t kAlignment = 64;

std::string listText(const std::vector<std::int64_t>& v) {
    std::string s = "[";
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) s += ", ";
        s += std::to_string(v[i]);
    }
    return s + "]";
}

void checkLayout(const Shape& shape, const Strides& strides) {
    if (shape.size() != strides.size())
        throw CoreMLError("MLMultiArray: shape " + listText(shape) + " and strides " + listText(strides) +
                          " differ in rank");
    for (auto d : shape)
        if (d < 0) throw CoreMLError("MLMultiArray: negative dimension in shape " + listText(shape));
    for (auto s : strides)
        if (s < 0) throw CoreMLError("MLMultiArray: negative stride in " + listText(strides));
}

// One past the largest offset, with overflow checks. 0 when any dimension is 0.
std::int64_t extentOf(const Shape& shape, const Strides& strides) {
    std::int64_t maxOffset = 0;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 0) return 0;
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        std::int64_t term;
        if (__builtin_mul_overflow(shape[i] - 1, strides[i], &term) ||
            __builtin_add_overflow(maxOffset, term, &maxOffset))
            throw CoreMLError("MLMultiArray: layout too large");
    }
    return maxOffset + 1;
}

std::size_t bytesFor(std::int64_t elements, MLMultiArrayDataType type) {
    std::size_t bytes;
    if (elements < 0 || __builtin_mul_overflow(static_cast<std::size_t>(elements), elementSize(type), &bytes))
        throw CoreMLError("MLMultiArray: layout too large");
    return bytes;
}

}  // namespace

std::size_t elementSize(MLMultiArrayDataType type) {
    switch (type) {
        case MLMultiArrayDataType::float16: return 2;
        case MLMultiArrayDataType::float64: return 8;
        default: return 4;
    }
}

std::string dataTypeName(MLMultiArrayDataType type) {
    switch (type) {
        case MLMultiArrayDataType::float16: return "float16";
        case MLMultiArrayDataType::float32: return "float32";
        case MLMultiArrayDataType::float64: return "float64";
        case MLMultiArrayDataType::int32: return "int32";
    }
    return "dataType(" + std::to_string(static_cast<std::int32_t>(type)) + ")";
}

std::optional<MLMultiArrayDataType> dataTypeFromName(const std::string& name) {
    if (name == "float16") return MLMultiArrayDataType::float16;
    if (name == "float32") return MLMultiArrayDataType::float32;
    if (name == "float64" || name == "double") return MLMultiArrayDataType::float64;
    if (name == "int32") return MLMultiArrayDataType::int32;
    return std::nullopt;
}

bool isKnownDataType(std::int32_t raw) {
    return raw == 65552 || raw == 65568 || raw == 65600 || raw == 131104;
}

Strides denseStrides(const Shape& shape) {
    Strides s(shape.size(), 1);
    std::int64_t acc = 1;
    for (std::size_t i = shape.size(); i-- > 0;) {
        s[i] = acc;
        std::int64_t d = shape[i] > 0 ? shape[i] : 1;
        if (__builtin_mul_overflow(acc, d, &acc)) throw CoreMLError("MLMultiArray: shape too large");
    }
    return s;
}

std::int64_t elementCount(const Shape& shape) {
    std::int64_t n = 1;
    for (auto d : shape) {
        if (d < 0) return 0;
        if (__builtin_mul_overflow(n, d, &n)) throw CoreMLError("MLMultiArray: shape too large");
    }
    return n;
}

struct MLMultiArray::Storage {
    void* bytes = nullptr;
    std::size_t length = 0;
    Deallocator deallocator;
    ~Storage() {
        if (deallocator) deallocator(bytes);
    }
};

struct MLMultiArray::Impl {
    Shape shape;
    Strides strides;
    MLMultiArrayDataType dataType{};
    std::int64_t count = 0;
    std::int64_t extent = 0;
    std::shared_ptr<Storage> storage;

    // The validated layout of a new array; the caller attaches the storage.
    static std::shared_ptr<Impl> checked(const Shape& shape, MLMultiArrayDataType dataType, const Strides& strides) {
        if (!isKnownDataType(static_cast<std::int32_t>(dataType)))
            throw CoreMLError("MLMultiArray: unsupported data type " +
                              std::to_string(static_cast<std::int32_t>(dataType)));
        checkLayout(shape, strides);
        auto impl = std::make_shared<Impl>();
        impl->shape = shape;
        impl->strides = strides;
        impl->dataType = dataType;
        impl->count = elementCount(shape);
        impl->extent = extentOf(shape, strides);
        return impl;
    }
};

namespace {
std::size_t roundedSize(std::size_t bytes) {
    return bytes == 0 ? kAlignment : (bytes + kAlignment - 1) / kAlignment * kAlignment;
}
// Large arrays (model caches and states of hundreds of megabytes) take fresh
// pages from the system, which come zeroed: pages never touched cost nothing.
constexpr std::size_t kMappedBytes = std::size_t(1) << 20;

void* allocateAligned(std::size_t bytes) {
    std::size_t rounded = roundedSize(bytes);
    if (rounded >= kMappedBytes) {
        void* p = ::mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw CoreMLError("MLMultiArray: cannot allocate " + std::to_string(rounded) + " bytes");
        // Large pages: a few faults instead of one every 4 KB (only a hint).
        ::madvise(p, rounded, MADV_HUGEPAGE);
        return p;
    }
    void* p = std::aligned_alloc(kAlignment, rounded);
    if (!p) throw CoreMLError("MLMultiArray: cannot allocate " + std::to_string(rounded) + " bytes");
    std::memset(p, 0, rounded);
    return p;
}
void releaseAligned(void* p, std::size_t rounded) {
    if (rounded >= kMappedBytes) ::munmap(p, rounded);
    else std::free(p);
}
}  // namespace

MLMultiArray::MLMultiArray(const Shape& shape, MLMultiArrayDataType dataType)
    : MLMultiArray(shape, dataType, (checkLayout(shape, Strides(shape.size(), 0)), denseStrides(shape))) {}

MLMultiArray::MLMultiArray(const Shape& shape, MLMultiArrayDataType dataType, const Strides& strides) {
    auto impl = Impl::checked(shape, dataType, strides);
    std::size_t bytes = bytesFor(impl->extent, dataType);
    auto storage = std::make_shared<Storage>();
    storage->bytes = allocateAligned(bytes);
    storage->length = roundedSize(bytes);
    storage->deallocator = [rounded = storage->length](void* p) { releaseAligned(p, rounded); };
    impl->storage = std::move(storage);
    impl_ = std::move(impl);
}

MLMultiArray::MLMultiArray(void* dataPointer, const Shape& shape, MLMultiArrayDataType dataType,
                           const Strides& strides, Deallocator deallocator, std::optional<std::size_t> byteLength) {
    auto impl = Impl::checked(shape, dataType, strides);
    std::size_t needed = bytesFor(impl->extent, dataType);
    if (needed > 0 && dataPointer == nullptr) throw CoreMLError("MLMultiArray: null data pointer");
    std::size_t length = byteLength.value_or(needed);
    if (length < needed)
        throw CoreMLError("MLMultiArray: shape " + listText(shape) + " with strides " + listText(strides) +
                          " reaches past the " + std::to_string(length) + " bytes given");
    auto storage = std::make_shared<Storage>();
    storage->bytes = dataPointer;
    storage->length = length;
    storage->deallocator = std::move(deallocator);
    impl->storage = std::move(storage);
    impl_ = std::move(impl);
}

const MLMultiArray::Impl& MLMultiArray::impl() const {
    if (!impl_) throw CoreMLError("MLMultiArray: empty handle");
    return *impl_;
}

const Shape& MLMultiArray::shape() const { return impl().shape; }
const Strides& MLMultiArray::strides() const { return impl().strides; }
MLMultiArrayDataType MLMultiArray::dataType() const { return impl().dataType; }
std::int64_t MLMultiArray::count() const { return impl().count; }
void* MLMultiArray::dataPointer() const { return impl().storage->bytes; }
std::size_t MLMultiArray::byteLength() const { return impl().storage->length; }
std::int64_t MLMultiArray::extentElements() const { return impl().extent; }

bool MLMultiArray::isDense() const {
    const auto& im = impl();
    std::int64_t expected = 1;
    for (std::size_t i = im.shape.size(); i-- > 0;) {
        if (im.shape[i] == 0) return true;
        if (im.shape[i] != 1 && im.strides[i] != expected) return false;
        expected *= im.shape[i];
    }
    return true;
}

bool MLMultiArray::isUniquelyReferenced() const {
    return impl_ && impl_.use_count() == 1 && impl_->storage.use_count() == 1;
}

std::int64_t MLMultiArray::offsetOf(std::int64_t linearIndex) const {
    const auto& im = impl();
    if (linearIndex < 0 || linearIndex >= im.count)
        throw CoreMLError("MLMultiArray: index " + std::to_string(linearIndex) + " out of range for " +
                          std::to_string(im.count) + " elements");
    std::int64_t offset = 0;
    std::int64_t rest = linearIndex;
    for (std::size_t i = im.shape.size(); i-- > 0;) {
        std::int64_t d = im.shape[i];
        offset += (rest % d) * im.strides[i];
        rest /= d;
    }
    return offset;
}

std::int64_t MLMultiArray::offsetOf(const std::vector<std::int64_t>& indices) const {
    const auto& im = impl();
    if (indices.size() != im.shape.size())
        throw CoreMLError("MLMultiArray: " + std::to_string(indices.size()) + " indices for rank " +
                          std::to_string(im.shape.size()));
    std::int64_t offset = 0;
    for (std::size_t i = 0; i < indices.size(); ++i) {
        if (indices[i] < 0 || indices[i] >= im.shape[i])
            throw CoreMLError("MLMultiArray: index " + listText(indices) + " out of range for shape " +
                              listText(im.shape));
        offset += indices[i] * im.strides[i];
    }
    return offset;
}

double MLMultiArray::valueAtOffset(std::int64_t offset) const {
    const auto& im = impl();
    if (offset < 0 || offset >= im.extent) throw CoreMLError("MLMultiArray: offset out of range");
    const char* base = static_cast<const char*>(im.storage->bytes);
    switch (im.dataType) {
        case MLMultiArrayDataType::float16: return static_cast<double>(reinterpret_cast<const Float16*>(base)[offset]);
        case MLMultiArrayDataType::float32: return reinterpret_cast<const float*>(base)[offset];
        case MLMultiArrayDataType::float64: return reinterpret_cast<const double*>(base)[offset];
        case MLMultiArrayDataType::int32: return reinterpret_cast<const std::int32_t*>(base)[offset];
    }
    return 0;
}

namespace {
std::int32_t saturatingInt32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}
}  // namespace

void MLMultiArray::setValueAtOffset(std::int64_t offset, double value) const {
    const auto& im = impl();
    if (offset < 0 || offset >= im.extent) throw CoreMLError("MLMultiArray: offset out of range");
    char* base = static_cast<char*>(im.storage->bytes);
    switch (im.dataType) {
        case MLMultiArrayDataType::float16:
            reinterpret_cast<Float16*>(base)[offset] = static_cast<Float16>(static_cast<float>(value));
            break;
        case MLMultiArrayDataType::float32: reinterpret_cast<float*>(base)[offset] = static_cast<float>(value); break;
        case MLMultiArrayDataType::float64: reinterpret_cast<double*>(base)[offset] = value; break;
        case MLMultiArrayDataType::int32: reinterpret_cast<std::int32_t*>(base)[offset] = saturatingInt32(value); break;
    }
}

std::int32_t MLMultiArray::Element::int32Value() const { return saturatingInt32(static_cast<double>(*this)); }

std::string MLMultiArray::description() const {
    if (!impl_) return "MLMultiArray(empty)";
    return "MLMultiArray(" + dataTypeName(impl_->dataType) + " " + listText(impl_->shape) + " strides " +
           listText(impl_->strides) + ")";
}

namespace {

template <class To, class From>
To convertValue(From v) {
    if constexpr (std::is_same_v<To, std::int32_t>) {
        return saturatingInt32(static_cast<double>(v));
    } else if constexpr (std::is_same_v<To, Float16>) {
        return static_cast<Float16>(static_cast<float>(v));
    } else {
        return static_cast<To>(v);
    }
}

// Walks every element in row-major logical order, calling fn(srcOffset, dstOffset).
template <class Fn>
void forEachOffsetPair(const Shape& shape, const Strides& a, const Strides& b, Fn&& fn) {
    const std::size_t rank = shape.size();
    for (auto d : shape)
        if (d == 0) return;
    if (rank == 0) {
        fn(0, 0);
        return;
    }
    std::vector<std::int64_t> idx(rank, 0);
    const std::int64_t inner = shape[rank - 1];
    const std::int64_t sa = a[rank - 1], sb = b[rank - 1];
    std::int64_t oa = 0, ob = 0;
    while (true) {
        for (std::int64_t i = 0; i < inner; ++i) fn(oa + i * sa, ob + i * sb);
        // Advance the outer digits like an odometer.
        std::size_t dim = rank - 1;
        while (dim-- > 0) {
            ++idx[dim];
            oa += a[dim];
            ob += b[dim];
            if (idx[dim] < shape[dim]) break;
            oa -= a[dim] * shape[dim];
            ob -= b[dim] * shape[dim];
            idx[dim] = 0;
            if (dim == 0) return;
        }
        if (rank == 1) return;
    }
}

template <class To, class From>
void copyTyped(const MLMultiArray& from, const MLMultiArray& to) {
    const From* src = from.data<const From>();
    To* dst = to.data<To>();
    forEachOffsetPair(from.shape(), from.strides(), to.strides(),
                      [&](std::int64_t so, std::int64_t dO) { dst[dO] = convertValue<To>(src[so]); });
}

template <class To>
void copyFrom(const MLMultiArray& from, const MLMultiArray& to) {
    switch (from.dataType()) {
        case MLMultiArrayDataType::float16: copyTyped<To, Float16>(from, to); break;
        case MLMultiArrayDataType::float32: copyTyped<To, float>(from, to); break;
        case MLMultiArrayDataType::float64: copyTyped<To, double>(from, to); break;
        case MLMultiArrayDataType::int32: copyTyped<To, std::int32_t>(from, to); break;
    }
}

}  // namespace

void copyMultiArray(const MLMultiArray& from, const MLMultiArray& to) {
    if (from.shape() != to.shape())
        throw CoreMLError("MLMultiArray: cannot copy shape " + listText(from.shape()) + " into " +
                          listText(to.shape()));
    if (from.count() == 0) return;
    if (from.dataType() == to.dataType() && from.isDense() && to.isDense()) {
        std::memmove(to.dataPointer(), from.dataPointer(),
                     static_cast<std::size_t>(from.count()) * elementSize(from.dataType()));
        return;
    }
    switch (to.dataType()) {
        case MLMultiArrayDataType::float16: copyFrom<Float16>(from, to); break;
        case MLMultiArrayDataType::float32: copyFrom<float>(from, to); break;
        case MLMultiArrayDataType::float64: copyFrom<double>(from, to); break;
        case MLMultiArrayDataType::int32: copyFrom<std::int32_t>(from, to); break;
    }
}

}  // namespace zov::platform::coreml
