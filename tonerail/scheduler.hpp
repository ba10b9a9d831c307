#pragma once
// What watch mode needs of its queue: run work now, run work later unless
// cancelled, and tell the time. The program uses the main queue; tests drive a
// manual clock.
#include <chrono>
#include <functional>
#include <memory>

namespace zov::platform::dispatch {
class MainQueue;
}

namespace zov::tonerail {

class WorkItem {
public:
    virtual ~WorkItem() = default;
    virtual void cancel() = 0;
};

class Scheduler {
public:
    using Clock = std::chrono::steady_clock;
    virtual ~Scheduler() = default;
    // Safe to call from any thread.
    virtual void post(std::function<void()> work) = 0;
    // Only from the queue itself.
    virtual std::shared_ptr<WorkItem> after(Clock::duration delay, std::function<void()> work) = 0;
    virtual Clock::time_point now() = 0;
};

// Timers on the main queue's io_context.
class MainQueueScheduler : public Scheduler {
public:
    explicit MainQueueScheduler(platform::dispatch::MainQueue& queue);
    void post(std::function<void()> work) override;
    std::shared_ptr<WorkItem> after(Clock::duration delay, std::function<void()> work) override;
    Clock::time_point now() override;

private:
    platform::dispatch::MainQueue& queue_;
};

}  // namespace zov::tonerail
