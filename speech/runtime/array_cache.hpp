#pragma once
// Reusable model input arrays, keyed by shape and data type, so repeated
// predictions do not allocate. Holds at most `maxCacheSize` arrays per key
// (split evenly once there are two or more keys).
#include "speech/runtime/aligned_arrays.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace zov::speech {

class MLArrayCache {
public:
    struct CacheKey {
        std::vector<std::int64_t> shape;
        MLMultiArrayDataType dataType;
        auto operator<=>(const CacheKey&) const = default;
        bool operator==(const CacheKey&) const = default;
    };

    explicit MLArrayCache(int maxCacheSize = 100) : maxCacheSize_(maxCacheSize) {}

    // The most recently returned array of this shape and type (values as left),
    // else a new zero-filled aligned array.
    MLMultiArray getArray(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType);
    // Hands an array back for reuse; the caller must not touch it afterwards.
    void returnArray(const MLMultiArray& array);
    // Makes up to 5 arrays per entry (fewer when there are many entries) and
    // sets each entry's list to them; an entry that fails is skipped.
    void prewarm(const std::vector<std::pair<std::vector<std::int64_t>, MLMultiArrayDataType>>& shapes);
    // Drops every pool; arrays already handed out are unaffected.
    void clear();

    int maxCacheSize() const { return maxCacheSize_; }
    // Arrays waiting under a key (0 when absent) and the number of keys.
    std::size_t cachedCount(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType) const;
    std::size_t keyCount() const;

private:
    mutable std::mutex mutex_;
    std::map<CacheKey, std::vector<MLMultiArray>> cache_;
    const int maxCacheSize_;
};

// The process-wide cache (budget 100).
MLArrayCache& sharedMLArrayCache();

}  // namespace zov::speech
