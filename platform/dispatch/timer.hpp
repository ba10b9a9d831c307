#pragma once
// Steady timers on any queue's executor (main queue, serial queue, pool).
#include <chrono>
#include <functional>
#include <memory>

#include "platform/base/asio.hpp"

namespace zov::platform::dispatch {

// A timer that fires `handler` on `executor` once after a delay, or repeatedly
// at a fixed interval. cancel() (and destruction) stop further firings; a
// handler already running finishes. Safe to cancel from any thread.
class Timer {
public:
    using Duration = std::chrono::steady_clock::duration;

    explicit Timer(asio::any_io_executor executor);
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer();

    // Fires once after `delay`; replaces any earlier schedule.
    void scheduleOnce(Duration delay, std::function<void()> handler);
    // Fires every `interval`, first after `interval` (or `initialDelay`).
    void scheduleRepeating(Duration interval, std::function<void()> handler);
    void scheduleRepeating(Duration initialDelay, Duration interval, std::function<void()> handler);
    void cancel();
    bool isScheduled() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Runs `handler` on `executor` after `delay`; the returned timer cancels it
// when destroyed, so keep it for as long as the firing is wanted.
std::unique_ptr<Timer> after(asio::any_io_executor executor, Timer::Duration delay, std::function<void()> handler);

}  // namespace zov::platform::dispatch
