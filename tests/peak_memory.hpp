#pragma once
// How far the memory a call uses rose while it ran: what the call took,
// however briefly (kept or freed, thrown out of or not). Normally that is the
// rise of the process's peak resident memory. Built with the address
// sanitizer, resident memory also holds the sanitizer's shadow of every byte
// and its quarantine of freed blocks, so there it is the peak of the bytes
// the allocator has handed out and not yet taken back.
#include <sys/resource.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define ZOV_TEST_COUNTS_ALLOCATIONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZOV_TEST_COUNTS_ALLOCATIONS 1
#endif
#endif

#ifdef ZOV_TEST_COUNTS_ALLOCATIONS
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                               void (*free_hook)(const volatile void*));
int __sanitizer_get_ownership(const volatile void* p);
std::size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif

namespace zov::test_support {

inline std::int64_t peakResidentBytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::int64_t>(usage.ru_maxrss) * 1024;  // kilobytes on Linux
}

#ifdef ZOV_TEST_COUNTS_ALLOCATIONS
namespace allocations {

// Bytes handed out since the hooks were installed (those freed that were
// handed out before make it fall below zero: only differences count).
inline std::atomic<std::int64_t> inUse{0};
inline std::atomic<std::int64_t> peak{0};

inline void allocated(const volatile void*, std::size_t size) {
    const std::int64_t now = inUse.fetch_add(std::int64_t(size), std::memory_order_relaxed) + std::int64_t(size);
    std::int64_t seen = peak.load(std::memory_order_relaxed);
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}

inline void freed(const volatile void* p) {
    if (__sanitizer_get_ownership(p))
        inUse.fetch_sub(std::int64_t(__sanitizer_get_allocated_size(p)), std::memory_order_relaxed);
}

// While the program starts, before its tests start threads.
inline const bool hooked = __sanitizer_install_malloc_and_free_hooks(allocated, freed) != 0;

}  // namespace allocations
#endif

// The rise of the memory in use while `f` runs (see above).
template <class F>
std::int64_t peakGrowthDuring(F&& f) {
#ifdef ZOV_TEST_COUNTS_ALLOCATIONS
    if (allocations::hooked) {
        const std::int64_t before = allocations::inUse.load();
        allocations::peak.store(before);
        std::forward<F>(f)();
        return allocations::peak.load() - before;
    }
#endif
    const std::int64_t before = peakResidentBytes();
    std::forward<F>(f)();
    return peakResidentBytes() - before;
}

// What a call that should be refused did: the message it threw ("no error"
// when it returned) and the rise of the memory in use while it ran.
struct Refusal {
    std::string message;
    std::int64_t peakGrowth = 0;
};

template <class F>
Refusal refusalOf(F&& f) {
    Refusal r{"no error"};
    r.peakGrowth = peakGrowthDuring([&] {
        try {
            std::forward<F>(f)();
        } catch (const std::exception& e) {
            r.message = e.what();
        }
    });
    return r;
}

}  // namespace zov::test_support
