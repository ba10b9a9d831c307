// The memory tests' measure (tests/peak_memory.hpp) in a sanitizer build,
// where it counts the allocator's bytes in use: a block taken and given back
// still counts, and only the highest point counts, not the sum.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

#include "tests/peak_memory.hpp"

namespace {

namespace ts = zov::test_support;

// Writes every byte, as code that uses its memory does.
std::unique_ptr<char[]> take(std::size_t bytes) {
    std::unique_ptr<char[]> block(new char[bytes]);
    for (std::size_t i = 0; i < bytes; i += 4096) block[i] = char(i);
    return block;
}

TEST(PeakMemoryTest, CountsTheHighestPointOfWhatACallTook) {
#ifndef ZOV_TEST_COUNTS_ALLOCATIONS
    GTEST_SKIP() << "resident memory is measured in a build without the address sanitizer";
#else
    constexpr std::int64_t kBlock = (24 << 20) + 12345;
    const auto taken = ts::peakGrowthDuring([] { take(kBlock); });
    EXPECT_GE(taken, kBlock);
    EXPECT_LT(taken, kBlock + (1 << 20));
    // Taken, given back, taken again: the peak is one block.
    const auto twice = ts::peakGrowthDuring([] {
        take(kBlock);
        take(kBlock);
    });
    EXPECT_GE(twice, kBlock);
    EXPECT_LT(twice, kBlock + (1 << 20));
    // Two at once are two blocks, and a refusal that threw counts what it took.
    const auto refused = ts::refusalOf([] {
        const auto a = take(kBlock), b = take(kBlock);
        throw std::runtime_error("too much");
    });
    EXPECT_EQ(refused.message, "too much");
    EXPECT_GE(refused.peakGrowth, 2 * kBlock);
    EXPECT_LT(refused.peakGrowth, 2 * kBlock + (1 << 20));
#endif
}

}  // namespace
