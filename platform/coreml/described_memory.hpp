#pragma once
// The memory a model description makes the program allocate.
#include <cstdint>
#include <string>
#include <utility>

#include "platform/coreml/multi_array.hpp"

namespace zov::platform::coreml {

class MLModel;

// One loaded model's account of the memory its downloaded files make the
// program allocate: states, inputs, outputs, caches, snapshots, tables, pads
// and scratch, each counted as many times as copies of it are kept at once.
// Every such allocation is added before it is made. A shape whose size leaves
// 64 bits, or a total past kMaxDescribedBytes, throws MLModelDescriptionError
// naming the file that sized it; so does an allocation that fails
// (`allocate`). A model of several files keeps one account that each file
// charges in turn, so together they stay within the bound too.
class DescribedMemory {
public:
    explicit DescribedMemory(std::string origin) : origin_(std::move(origin)) {}
    void add(const std::string& name, const Shape& shape, MLMultiArrayDataType type, std::int64_t copies = 1);
    // `copies` buffers of `shape` values of `elementBytes` bytes each.
    void addBytes(const std::string& name, const Shape& shape, std::int64_t elementBytes, std::int64_t copies = 1);
    // Every state `model.makeState()` makes, charged to its description.
    void addStates(const MLModel& model, std::int64_t copies = 1);
    // A zeroed array of `shape`, after adding it.
    MLMultiArray allocate(const std::string& name, const Shape& shape, MLMultiArrayDataType type);
    // What is added from now on was sized by `origin`, which refusals name.
    void chargeTo(std::string origin) { origin_ = std::move(origin); }
    std::int64_t bytes() const { return bytes_; }
    const std::string& origin() const { return origin_; }

private:
    std::string origin_;
    std::int64_t bytes_ = 0;
};

}  // namespace zov::platform::coreml
