#include "platform/dispatch/in_flight.hpp"

#include <condition_variable>
#include <mutex>

namespace zov::platform::dispatch {

namespace {

struct Count {
    std::mutex mutex;
    std::condition_variable none;
    std::size_t n = 0;
};

Count& count() {
    static Count* c = new Count();  // threads may release after main() returns
    return *c;
}

}  // namespace

InFlight::InFlight() {
    auto& c = count();
    std::lock_guard lock(c.mutex);
    ++c.n;
}

InFlight::~InFlight() { release(); }

void InFlight::release() {
    if (released_) return;
    released_ = true;
    auto& c = count();
    std::lock_guard lock(c.mutex);
    if (--c.n == 0) c.none.notify_all();
}

std::size_t inFlight() {
    auto& c = count();
    std::lock_guard lock(c.mutex);
    return c.n;
}

bool waitUntilNoneInFlight(std::chrono::steady_clock::time_point deadline) {
    auto& c = count();
    std::unique_lock lock(c.mutex);
    return c.none.wait_until(lock, deadline, [&] { return c.n == 0; });
}

}  // namespace zov::platform::dispatch
