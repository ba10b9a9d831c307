#include "speech/asr/lfm3/prefill.hpp"

#include <algorithm>
#include <cmath>

#include "platform/coreml/multi_array.hpp"

namespace zov::speech {

namespace LFM3AudioPrefill {

std::vector<LFM3AudioChunk> plan(std::int64_t n, const std::vector<std::int64_t>& buckets, bool padFirst,
                                 std::int64_t startSlot) {
    std::vector<std::int64_t> b;
    for (auto x : buckets)
        if (x > 0) b.push_back(x);
    std::sort(b.begin(), b.end(), std::greater<>());
    b.erase(std::unique(b.begin(), b.end()), b.end());
    std::vector<LFM3AudioChunk> out;
    if (b.empty() || n <= 0) return out;
    const std::int64_t largest = b.front();
    std::int64_t slot = startSlot;
    if (padFirst && startSlot == 0) {
        const std::int64_t r = n % largest;
        slot = 0;
        if (r != 0) {
            std::int64_t p = largest;
            for (auto x : b)
                if (x >= r) p = x;  // descending: the last that fits is the smallest
            out.push_back({0, p, p - r});
            slot = p;
        }
        for (std::int64_t i = 0; i < n / largest; ++i, slot += largest) out.push_back({slot, largest, 0});
        return out;
    }
    std::int64_t left = n;
    for (auto x : b)
        while (left >= x) {
            out.push_back({slot, x, 0});
            slot += x;
            left -= x;
        }
    for (; left > 0; --left, ++slot) out.push_back({slot, 1, 0});
    return out;
}

}  // namespace LFM3AudioPrefill

LFM3AudioRope::LFM3AudioRope(double theta, std::int64_t pairs, std::int64_t headDim_,
                             platform::coreml::HeldAllocator<float> allocator)
    : headDim(headDim_), invFreq(std::move(allocator)) {
    if (headDim < 2) return;
    const float t = static_cast<float>(theta);
    const float d = static_cast<float>(headDim);
    invFreq.resize(static_cast<std::size_t>(headDim / 2), 0.0f);
    for (std::int64_t i = 0; i < headDim / 2; ++i)
        if (i < pairs) invFreq[static_cast<std::size_t>(i)] = 1.0f / powf(t, static_cast<float>(2 * i) / d);
}

template <class T>
void LFM3AudioRope::fillRow(std::int64_t position, T* cos, T* sin) const {
    const std::size_t half = invFreq.size();
    const float p = static_cast<float>(position);
    for (std::size_t j = 0; j < half; ++j) {
        const float angle = invFreq[j] * p;
        const T c = static_cast<T>(std::cos(angle));
        const T s = static_cast<T>(std::sin(angle));
        cos[j] = c;
        cos[j + half] = c;
        sin[j] = s;
        sin[j + half] = s;
    }
}

template void LFM3AudioRope::fillRow<float>(std::int64_t, float*, float*) const;
template void LFM3AudioRope::fillRow<platform::coreml::Float16>(std::int64_t, platform::coreml::Float16*,
                                                                  platform::coreml::Float16*) const;

}  // namespace zov::speech
