// The replay's memory limit sees every way the programs allocate, and stops
// a replay past it naming the input.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "tests/fuzz/memory_limit.hpp"

namespace {

using zov::fuzz::bytesInUse;
using zov::fuzz::MemoryLimit;

// Kept where the compiler cannot drop the allocation.
void* volatile sink = nullptr;

constexpr std::size_t kOdd = (std::size_t{5} << 20) + 77;

TEST(ReplayMemoryLimit, CountsEveryKindOfAllocationUntilFreed) {
    struct Kind {
        const char* what;
        std::function<void*()> make;
        std::function<void(void*)> release;
    };
    const Kind kinds[] = {
        {"malloc", [] { return std::malloc(kOdd); }, [](void* p) { std::free(p); }},
        {"calloc", [] { return std::calloc(kOdd / 8, 8); }, [](void* p) { std::free(p); }},
        {"realloc grown", [] { return std::realloc(std::malloc(16), kOdd); }, [](void* p) { std::free(p); }},
        // How small model arrays are made.
        {"aligned_alloc", [] { return std::aligned_alloc(64, (kOdd + 63) / 64 * 64); }, [](void* p) { std::free(p); }},
        {"posix_memalign",
         [] {
             void* p = nullptr;
             return ::posix_memalign(&p, 4096, kOdd) == 0 ? p : nullptr;
         },
         [](void* p) { std::free(p); }},
        // How large model arrays are made.
        {"anonymous mapping",
         [] {
             void* p = ::mmap(nullptr, kOdd, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
             return p == MAP_FAILED ? nullptr : p;
         },
         [](void* p) { ::munmap(p, kOdd); }},
        {"new[]", [] { return static_cast<void*>(new char[kOdd]); }, [](void* p) { delete[] static_cast<char*>(p); }},
        {"aligned new", [] { return ::operator new(kOdd, std::align_val_t{256}); },
         [](void* p) { ::operator delete(p, std::align_val_t{256}); }},
        {"vector", [] { return static_cast<void*>(new std::vector<float>(kOdd / 4)); },
         [](void* p) { delete static_cast<std::vector<float>*>(p); }},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.what);
        const std::int64_t before = bytesInUse();
        void* p = kind.make();
        ASSERT_NE(p, nullptr);
        sink = p;
        EXPECT_GE(bytesInUse() - before, std::int64_t(kOdd) - 64);
        EXPECT_LT(bytesInUse() - before, std::int64_t(kOdd) + (1 << 20));
        kind.release(p);
        EXPECT_LT(bytesInUse() - before, 1 << 20);
    }
}

TEST(ReplayMemoryLimit, AllowsWhatStaysUnderItAndCountsOnlyTheRise) {
    std::vector<std::unique_ptr<char[]>> held;
    for (int i = 0; i < 3; ++i) held.emplace_back(new char[kOdd]);  // held before: not the input's
    const MemoryLimit limit("corpus/x/within", 4 * kOdd);
    for (int round = 0; round < 10; ++round) {  // freed memory is room again
        std::vector<char> a(kOdd), b(kOdd), c(kOdd);
        sink = a.data();
    }
}

using ReplayMemoryLimitDeathTest = ::testing::Test;

TEST_F(ReplayMemoryLimitDeathTest, StopsNamingTheInput) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Many small ones, one large one, one aligned (as model arrays are made).
    EXPECT_DEATH(
        {
            const MemoryLimit limit("corpus/lseend_stream/many_small", 3 * kOdd);
            std::vector<std::unique_ptr<char[]>> held;
            for (int i = 0; i < 100000; ++i) held.emplace_back(new char[4096]);
        },
        "memory limit: corpus/lseend_stream/many_small asks for .* past the limit of 15728871 bytes");
    EXPECT_DEATH(
        {
            const MemoryLimit limit("corpus/raw_table/one_large", kOdd);
            sink = new std::vector<float>(kOdd / 2);
        },
        "corpus/raw_table/one_large asks for 10485912 bytes at once");
    EXPECT_DEATH(
        {
            const MemoryLimit limit("corpus/raw_table/aligned", kOdd);
            sink = std::aligned_alloc(64, 2 * kOdd + 2);
        },
        "corpus/raw_table/aligned asks for");
    // A request no machine serves is a finding too, not a failed allocation
    // a driver catches.
    EXPECT_DEATH(
        {
            const MemoryLimit limit("corpus/model_description/beyond_any_machine", kOdd);
            volatile std::size_t huge = std::size_t{1} << 50;
            try {
                sink = ::operator new(huge);
            } catch (const std::bad_alloc&) {
            }
            std::exit(0);
        },
        "corpus/model_description/beyond_any_machine");
}

}  // namespace
