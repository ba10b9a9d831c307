#pragma once
// The memory a model description makes the program allocate.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/coreml/multi_array.hpp"

namespace zov::platform::coreml {

class MLModel;

// What a model's buffers hold right now, shared by every copy of its account
// and by the buffers themselves, which give their bytes back when they go.
class HeldMemory {
public:
    // Holds `bytes` more for `name` (sized by `origin`), or throws
    // MLModelDescriptionError naming both when that would pass the bound.
    void take(const std::string& origin, const std::string& name, std::int64_t bytes);
    void give(std::int64_t bytes) { bytes_.fetch_sub(bytes, std::memory_order_relaxed); }
    std::int64_t bytes() const { return bytes_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::int64_t> bytes_{0};
};

// An allocator whose allocations are held against the model's bound while
// they live. A default-made one (for buffers no file sizes) holds nothing.
template <class T>
class HeldAllocator {
public:
    using value_type = T;
    // A buffer moved or swapped keeps the account it was made through.
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    struct Tag {
        std::shared_ptr<HeldMemory> held;
        std::string origin;
        std::string name;
    };

    HeldAllocator() = default;
    explicit HeldAllocator(std::shared_ptr<const Tag> tag) : tag_(std::move(tag)) {}
    template <class U>
    HeldAllocator(const HeldAllocator<U>& other) : tag_(other.tag()) {}  // NOLINT: rebinding

    T* allocate(std::size_t n) {
        const auto bytes = n > static_cast<std::size_t>(INT64_MAX) / sizeof(T)
                               ? INT64_MAX
                               : static_cast<std::int64_t>(n * sizeof(T));
        if (tag_) tag_->held->take(tag_->origin, tag_->name, bytes);
        try {
            return std::allocator<T>().allocate(n);
        } catch (...) {
            if (tag_) tag_->held->give(bytes);
            throw;
        }
    }
    void deallocate(T* p, std::size_t n) {
        std::allocator<T>().deallocate(p, n);
        if (tag_) tag_->held->give(static_cast<std::int64_t>(n * sizeof(T)));
    }
    const std::shared_ptr<const Tag>& tag() const { return tag_; }
    template <class U>
    bool operator==(const HeldAllocator<U>& other) const {
        return tag_ == other.tag();
    }

private:
    std::shared_ptr<const Tag> tag_;
};

template <class T>
using HeldVector = std::vector<T, HeldAllocator<T>>;

// One loaded model's account of the memory its downloaded files make the
// program allocate: states, inputs, outputs, caches, snapshots, tables, pads
// and scratch, each counted as many times as copies of it are kept at once.
// Every such allocation is added before it is made, so a file asking for too
// much is refused early. A shape whose size leaves 64 bits, or a total past
// kMaxDescribedBytes, throws MLModelDescriptionError naming the file that
// sized it; so does an allocation that fails (`allocate`). A model of several
// files keeps one account that each file charges in turn, so together they
// stay within the bound too.
//
// Buffers made while the model runs (per frame, per chunk) are made through
// the account too (`hold`, `allocator`): what they hold at once is kept
// within the bound as they are made, so a buffer the list above forgot is
// still refused rather than taken.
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
    // A zeroed array of `shape` held against the bound until its last handle goes.
    MLMultiArray hold(const std::string& name, const Shape& shape, MLMultiArrayDataType type) const;
    // An allocator holding what it allocates for `name` against the bound.
    template <class T>
    HeldAllocator<T> allocator(std::string name) const {
        return HeldAllocator<T>(std::make_shared<const typename HeldAllocator<T>::Tag>(
            typename HeldAllocator<T>::Tag{held_, origin_, std::move(name)}));
    }
    // What is added from now on was sized by `origin`, which refusals name.
    void chargeTo(std::string origin) { origin_ = std::move(origin); }
    std::int64_t bytes() const { return bytes_; }
    // What the buffers made through the account hold now.
    std::int64_t heldBytes() const { return held_->bytes(); }
    const std::string& origin() const { return origin_; }

private:
    std::string origin_;
    std::int64_t bytes_ = 0;
    std::shared_ptr<HeldMemory> held_ = std::make_shared<HeldMemory>();
};

}  // namespace zov::platform::coreml
