#include "speech/runtime/array_cache.hpp"

namespace zov::speech {

MLMultiArray MLArrayCache::getArray(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType) {
    std::lock_guard lock(mutex_);
    if (auto it = cache_.find(CacheKey{shape, dataType}); it != cache_.end() && !it->second.empty()) {
        MLMultiArray a = std::move(it->second.back());
        it->second.pop_back();
        return a;
    }
    return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
}

void MLArrayCache::returnArray(const MLMultiArray& array) {
    if (!array) return;
    std::lock_guard lock(mutex_);
    CacheKey key{array.shape(), array.dataType()};
    const std::size_t k = cache_.size();
    const std::size_t limit = k >= 2 ? static_cast<std::size_t>(maxCacheSize_) / k : static_cast<std::size_t>(maxCacheSize_);
    auto it = cache_.find(key);
    const std::size_t held = it == cache_.end() ? 0 : it->second.size();
    if (held < limit) cache_[key].push_back(array);
}

void MLArrayCache::prewarm(const std::vector<std::pair<std::vector<std::int64_t>, MLMultiArrayDataType>>& shapes) {
    if (shapes.empty()) return;
    std::lock_guard lock(mutex_);
    const std::size_t perEntry = std::min<std::size_t>(5, static_cast<std::size_t>(maxCacheSize_) / shapes.size());
    for (const auto& [shape, dataType] : shapes) {
        std::vector<MLMultiArray> made;
        try {
            for (std::size_t i = 0; i < perEntry; ++i) made.push_back(ANEMemoryUtils::createAlignedArray(shape, dataType, true));
        } catch (const std::exception&) {
            continue;  // this entry keeps what it had
        }
        cache_[CacheKey{shape, dataType}] = std::move(made);
    }
}

void MLArrayCache::clear() {
    std::lock_guard lock(mutex_);
    cache_.clear();
}

std::size_t MLArrayCache::cachedCount(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType) const {
    std::lock_guard lock(mutex_);
    auto it = cache_.find(CacheKey{shape, dataType});
    return it == cache_.end() ? 0 : it->second.size();
}

std::size_t MLArrayCache::keyCount() const {
    std::lock_guard lock(mutex_);
    return cache_.size();
}

MLArrayCache& sharedMLArrayCache() {
    static MLArrayCache cache(100);
    return cache;
}

}  // namespace zov::speech
