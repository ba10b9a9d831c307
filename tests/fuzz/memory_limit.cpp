// Counting every allocation of the replay program. Under the address
// sanitizer its allocator reports each allocation and free to hooks; without
// it the program provides the C allocation functions itself over the C
// library's own, which C++ allocations reach too. Anonymous memory mapped
// directly (large model arrays are) is counted in both, through mmap and
// munmap of the program's own over the system calls. Nothing here allocates:
// the message is formatted on the stack.
#include "tests/fuzz/memory_limit.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define ZOV_REPLAY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZOV_REPLAY_ASAN 1
#endif
#endif

namespace {

std::atomic<std::int64_t> inUse{0};
std::atomic<std::int64_t> limitBytes{0};  // 0: no limit
std::atomic<std::int64_t> baseBytes{0};   // in use when the limit was set
std::atomic<const char*> currentInput{nullptr};
std::atomic<bool> stopping{false};

void say(const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, text, left);
        if (n <= 0) return;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

[[noreturn]] void stop(std::int64_t rise, std::uint64_t allocation) {
    // Only the first thread over the limit reports; the abort ends the rest.
    if (!stopping.exchange(true)) {
        char line[4096];
        const char* input = currentInput.load();
        std::snprintf(line, sizeof line,
                      "memory limit: %s asks for %llu bytes at once with %lld bytes in use, past the limit of "
                      "%lld bytes\n",
                      input ? input : "(no input)", static_cast<unsigned long long>(allocation),
                      static_cast<long long>(rise), static_cast<long long>(limitBytes.load()));
        say(line);
    }
    std::abort();
}

// Before an allocation of `bytes` is made (or after, where it cannot be seen
// before): past the limit, the program stops, also when the allocation would
// have failed.
void check(std::uint64_t bytes) {
    const std::int64_t limit = limitBytes.load(std::memory_order_relaxed);
    if (limit <= 0) return;
    const std::int64_t rise = inUse.load(std::memory_order_relaxed) - baseBytes.load(std::memory_order_relaxed);
    if (bytes > static_cast<std::uint64_t>(limit) || rise + static_cast<std::int64_t>(bytes) > limit) stop(rise, bytes);
}

// Anonymous mappings made through mmap, so munmap gives back what was
// counted (a mapping beyond the table's room is left uncounted).
struct Mapping {
    std::uintptr_t start = 0;
    std::size_t length = 0;
};
Mapping mappings[4096];
std::atomic_flag mappingsLock = ATOMIC_FLAG_INIT;

struct MappingsLocked {
    MappingsLocked() {
        while (mappingsLock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~MappingsLocked() { mappingsLock.clear(std::memory_order_release); }
};

void* mapped(void* start, std::size_t length, int prot, int flags, int fd, off_t offset) {
    const bool anonymous = (flags & MAP_ANONYMOUS) != 0 && fd == -1;
    if (anonymous) check(length);
    const long r = ::syscall(SYS_mmap, start, length, prot, flags, fd, offset);
    if (r < 0 && r > -4096) return MAP_FAILED;  // errno set by syscall()
    void* p = reinterpret_cast<void*>(r);
    if (anonymous) {
        const MappingsLocked locked;
        for (auto& m : mappings)
            if (m.start == 0) {
                m = {reinterpret_cast<std::uintptr_t>(p), length};
                inUse.fetch_add(static_cast<std::int64_t>(length), std::memory_order_relaxed);
                break;
            }
    }
    return p;
}

}  // namespace

extern "C" {

void* mmap(void* start, std::size_t length, int prot, int flags, int fd, off_t offset) noexcept {
    return mapped(start, length, prot, flags, fd, offset);
}

void* mmap64(void* start, std::size_t length, int prot, int flags, int fd, off64_t offset) noexcept {
    return mapped(start, length, prot, flags, fd, offset);
}

int munmap(void* start, std::size_t length) noexcept {
    {
        const MappingsLocked locked;
        for (auto& m : mappings)
            if (m.start == reinterpret_cast<std::uintptr_t>(start) && m.length == length) {
                inUse.fetch_sub(static_cast<std::int64_t>(length), std::memory_order_relaxed);
                m = {};
                break;
            }
    }
    return static_cast<int>(::syscall(SYS_munmap, start, length));
}

}  // extern "C"

#ifdef ZOV_REPLAY_ASAN

extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                              void (*freeHook)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* p);
std::size_t __sanitizer_get_current_allocated_bytes();
void __sanitizer_set_death_callback(void (*callback)());
}

namespace {

void onMalloc(const volatile void*, std::size_t size) {
    check(size);
    inUse.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed);
}

void onFree(const volatile void* p) {
    inUse.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(p)), std::memory_order_relaxed);
}

// Whatever the sanitizer stops on while an input runs (a request beyond
// its allocator, a bad access) is reported naming that input as well.
void onDeath() {
    if (const char* input = currentInput.load(); input && !stopping.load()) {
        say("memory limit: stopped while running ");
        say(input);
        say("\n");
    }
}

const bool installed = [] {
    inUse.store(static_cast<std::int64_t>(__sanitizer_get_current_allocated_bytes()));
    __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
#ifndef ZOV_FUZZ_DRIVER  // a libFuzzer program's own callback saves the input
    __sanitizer_set_death_callback(onDeath);
#endif
    return true;
}();

}  // namespace

#else

extern "C" {
void* __libc_malloc(std::size_t size);
void __libc_free(void* p);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
}

namespace {

std::int64_t usable(void* p) { return p ? static_cast<std::int64_t>(::malloc_usable_size(p)) : 0; }

void* charged(void* p) {
    inUse.fetch_add(usable(p), std::memory_order_relaxed);
    return p;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) noexcept {
    check(size);
    return charged(__libc_malloc(size));
}

void free(void* p) noexcept {
    inUse.fetch_sub(usable(p), std::memory_order_relaxed);
    __libc_free(p);
}

void* calloc(std::size_t count, std::size_t size) noexcept {
    std::size_t total = 0;
    if (!__builtin_mul_overflow(count, size, &total)) check(total);
    return charged(__libc_calloc(count, size));
}

void* realloc(void* p, std::size_t size) noexcept {
    const std::int64_t before = usable(p);
    if (size > static_cast<std::uint64_t>(before)) check(size - static_cast<std::uint64_t>(before));
    void* q = __libc_realloc(p, size);
    if (q || (p && size == 0)) inUse.fetch_sub(before, std::memory_order_relaxed);  // moved, or freed
    return q ? charged(q) : nullptr;
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
    check(size);
    return charged(__libc_memalign(alignment, size));
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
        errno = EINVAL;
        return nullptr;
    }
    return memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = memalign(alignment, size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

void* valloc(std::size_t size) noexcept {
    check(size);
    return charged(__libc_valloc(size));
}

void* pvalloc(std::size_t size) noexcept {
    check(size);
    return charged(__libc_pvalloc(size));
}

}  // extern "C"

#endif

namespace zov::fuzz {

std::int64_t bytesInUse() { return inUse.load(); }

MemoryLimit::MemoryLimit(std::string input, std::int64_t limit) : input_(std::move(input)) {
    currentInput.store(input_.c_str());
    baseBytes.store(inUse.load());
    limitBytes.store(limit);
}

MemoryLimit::~MemoryLimit() {
    limitBytes.store(0);
    currentInput.store(nullptr);
}

}  // namespace zov::fuzz
