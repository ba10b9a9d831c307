#pragma once
// Typed, strided n-dimensional arrays shared by model inputs, outputs and states.
//
// `MLMultiArray` is a handle: copies share the same array object (and so the
// same memory); `isIdenticalTo` tells whether two handles are one object. A
// default-constructed handle is empty and may only be tested or assigned.
#include "platform/base/error.hpp"
#include "platform/coreml/float16.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zov::platform::coreml {

// Raw values are the platform's; error texts print them.
enum class MLMultiArrayDataType : std::int32_t {
    float16 = 65552,
    float32 = 65568,
    float64 = 65600,
    int32 = 131104,
};

// Every failure of this layer derives from CoreMLError.
class CoreMLError : public zov::Error {
public:
    using zov::Error::Error;
};

constexpr std::int32_t rawValue(MLMultiArrayDataType type) { return static_cast<std::int32_t>(type); }

// Bytes of one element: 2, 4, 8 or 4.
std::size_t elementSize(MLMultiArrayDataType type);
// "float16", "float32", "float64", "int32".
std::string dataTypeName(MLMultiArrayDataType type);
// Parses the names above ("double" is accepted for float64).
std::optional<MLMultiArrayDataType> dataTypeFromName(const std::string& name);
// True for the four raw values above.
bool isKnownDataType(std::int32_t raw);

using Shape = std::vector<std::int64_t>;
using Strides = std::vector<std::int64_t>;

// Row-major strides without padding.
Strides denseStrides(const Shape& shape);
// Product of the dimensions (1 for an empty shape).
std::int64_t elementCount(const Shape& shape);

class MLMultiArray {
public:
    using Deallocator = std::function<void(void* bytes)>;

    // Empty handle.
    MLMultiArray() = default;

    // Owned, zero-filled, 64-byte aligned memory with dense row-major strides.
    MLMultiArray(const Shape& shape, MLMultiArrayDataType dataType);

    // Owned, zero-filled, 64-byte aligned memory with the given strides (in
    // elements). Throws on rank mismatch or negative sizes.
    MLMultiArray(const Shape& shape, MLMultiArrayDataType dataType, const Strides& strides);

    // Memory the caller provides. `deallocator` (may be empty) runs once when
    // the last handle goes away. `byteLength` is how many bytes from
    // `dataPointer` the array may touch; by default the bytes its shape and
    // strides reach. Throws on rank mismatch, negative sizes, a null pointer
    // for a non-empty array, or a layout that reaches past `byteLength`; the
    // deallocator is not called when construction throws.
    MLMultiArray(void* dataPointer, const Shape& shape, MLMultiArrayDataType dataType, const Strides& strides,
                 Deallocator deallocator, std::optional<std::size_t> byteLength = std::nullopt);

    explicit operator bool() const { return impl_ != nullptr; }
    bool isIdenticalTo(const MLMultiArray& other) const { return impl_ == other.impl_; }
    // Stable for the array's life; usable as a hash of identity.
    const void* objectID() const { return impl_.get(); }

    const Shape& shape() const;
    const Strides& strides() const;
    MLMultiArrayDataType dataType() const;
    // Number of elements (product of the shape).
    std::int64_t count() const;
    void* dataPointer() const;
    template <class T> T* data() const { return static_cast<T*>(dataPointer()); }
    // Bytes from dataPointer the array may touch (its allocation when owned).
    std::size_t byteLength() const;
    // One past the largest element offset the layout reaches (0 when empty).
    std::int64_t extentElements() const;
    // True when the strides are row-major without gaps (dimensions of size 1 ignored).
    bool isDense() const;
    // True when the array's memory is shared with no other handle or array.
    bool isUniquelyReferenced() const;

    // Element offset (in elements from dataPointer) of a row-major linear index
    // or a multi-index. Throw CoreMLError when out of range.
    std::int64_t offsetOf(std::int64_t linearIndex) const;
    std::int64_t offsetOf(const std::vector<std::int64_t>& indices) const;

    // Element values, converted through double.
    // Writes go through a const handle too: constness is the handle's, not the memory's.
    double valueAtOffset(std::int64_t offset) const;
    void setValueAtOffset(std::int64_t offset, double value) const;

    class Element {
    public:
        operator double() const { return array_->valueAtOffset(offset_); }
        Element& operator=(double v) {
            array_->setValueAtOffset(offset_, v);
            return *this;
        }
        Element& operator=(const Element& other) { return *this = static_cast<double>(other); }
        Element(const Element&) = default;
        float floatValue() const { return static_cast<float>(static_cast<double>(*this)); }
        double doubleValue() const { return static_cast<double>(*this); }
        std::int32_t int32Value() const;

    private:
        friend class MLMultiArray;
        Element(const MLMultiArray* a, std::int64_t off) : array_(a), offset_(off) {}
        const MLMultiArray* array_;
        std::int64_t offset_;
    };

    // Linear subscript in row-major logical order, through the strides.
    Element operator[](std::int64_t linearIndex) const { return Element(this, offsetOf(linearIndex)); }
    Element operator[](const std::vector<std::int64_t>& indices) const { return Element(this, offsetOf(indices)); }

    // Debug text: "MLMultiArray(float32 [1, 3] strides [3, 1])".
    std::string description() const;

private:
    struct Storage;
    struct Impl;
    const Impl& impl() const;
    std::shared_ptr<Impl> impl_;
};

// Copies every element of `from` into `to` in logical order through both
// arrays' strides, converting the data type when it differs. Shapes must be
// equal (CoreMLError otherwise). Dense arrays of one type move as one block.
void copyMultiArray(const MLMultiArray& from, const MLMultiArray& to);

// Float/half conversions (round to nearest even).
inline Float16 toHalf(float v) { return static_cast<Float16>(v); }
inline float fromHalf(Float16 v) { return static_cast<float>(v); }

}  // namespace zov::platform::coreml
