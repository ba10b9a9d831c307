#pragma once
// The memory a model description makes the program allocate.
#include <cstdint>
#include <string>
#include <utility>

#include "platform/coreml/multi_array.hpp"

namespace zov::platform::coreml {

// Adds up the memory a description makes the program allocate for states and
// carried buffers. A shape whose size leaves 64 bits, or a total past
// kMaxDescribedBytes, throws MLModelDescriptionError naming the description's
// file; so does an allocation that fails (`allocate`).
class DescribedMemory {
public:
    explicit DescribedMemory(std::string origin) : origin_(std::move(origin)) {}
    void add(const std::string& name, const Shape& shape, MLMultiArrayDataType type);
    // A zeroed array of `shape`, after adding it.
    MLMultiArray allocate(const std::string& name, const Shape& shape, MLMultiArrayDataType type);
    std::int64_t bytes() const { return bytes_; }
    const std::string& origin() const { return origin_; }

private:
    std::string origin_;
    std::int64_t bytes_ = 0;
};

}  // namespace zov::platform::coreml
