#pragma once
// Work handed to another thread whose outcome comes back to the program's
// queues (a completion posted, a line handed to its reader): counted from the
// hand-off until the outcome has been handed back. Nothing in the program
// waits on the count; a test that steps virtual time waits for it to reach
// zero before each step, so a thread's speed never decides what it sees.
#include <chrono>
#include <cstddef>
#include <memory>

namespace zov::platform::dispatch {

class InFlight {
public:
    // One more piece of work in flight, until released or destroyed.
    InFlight();
    ~InFlight();
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
    // Its outcome has been handed back; later calls do nothing.
    void release();
    // For capture in a copyable callback.
    static std::shared_ptr<InFlight> make() { return std::make_shared<InFlight>(); }

private:
    bool released_ = false;
};

std::size_t inFlight();
// Waits until nothing is in flight or `deadline` passed; true when nothing is.
bool waitUntilNoneInFlight(std::chrono::steady_clock::time_point deadline);

}  // namespace zov::platform::dispatch
