#pragma once
// Cutting a run of backbone rows into calls of the compiled row counts, and
// the rotary position tables' inverse frequencies.
#include <cstdint>
#include <vector>

#include "platform/coreml/described_memory.hpp"

namespace zov::speech {

struct LFM3AudioChunk {
    std::int64_t slotStart = 0;  // cache slot of the call's first row (padding included)
    std::int64_t q = 0;          // rows in the call, padding included
    std::int64_t nPad = 0;       // padding rows at the front
    bool operator==(const LFM3AudioChunk&) const = default;
};

namespace LFM3AudioPrefill {
// Buckets that are not positive are skipped (they could never finish a call).
std::vector<LFM3AudioChunk> plan(std::int64_t n, const std::vector<std::int64_t>& buckets, bool padFirst,
                                 std::int64_t startSlot);
}

struct LFM3AudioRope {
    // The table is made through `allocator`, the model's account when a file sizes it.
    LFM3AudioRope(double theta, std::int64_t pairs, std::int64_t headDim,
                  platform::coreml::HeldAllocator<float> allocator = {});
    std::int64_t headDim = 0;
    // headDim / 2 entries; pairs past `pairs` do not rotate
    platform::coreml::HeldVector<float> invFreq;

    // Cosine and sine of one row at rotary position `position` into
    // `cos`/`sin` (headDim values each: pair j at columns j and j + headDim/2).
    template <class T>
    void fillRow(std::int64_t position, T* cos, T* sin) const;
};

}  // namespace zov::speech
