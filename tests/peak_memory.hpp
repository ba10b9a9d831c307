#pragma once
// How far the process's peak resident memory rose while a call ran: what the
// call touched, however briefly (kept or freed, thrown out of or not).
#include <sys/resource.h>

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace zov::test_support {

inline std::int64_t peakResidentBytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::int64_t>(usage.ru_maxrss) * 1024;  // kilobytes on Linux
}

// What a call that should be refused did: the message it threw ("no error"
// when it returned) and the rise of the peak while it ran.
struct Refusal {
    std::string message;
    std::int64_t peakGrowth = 0;
};

template <class F>
Refusal refusalOf(F&& f) {
    const std::int64_t before = peakResidentBytes();
    Refusal r{"no error"};
    try {
        std::forward<F>(f)();
    } catch (const std::exception& e) {
        r.message = e.what();
    }
    r.peakGrowth = peakResidentBytes() - before;
    return r;
}

}  // namespace zov::test_support
