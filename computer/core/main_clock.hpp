#pragma once
// Time and deferred work on the main thread: one-shot and
// repeating timers and the current time, from an injectable clock so that
// tests step virtual time instead of sleeping.
#include <functional>
#include <memory>
#include <vector>

namespace zov::computer {

// Cancels its timer. A one-shot timer runs even when its token is dropped; a
// repeating one runs only while its token is kept.
class TimerToken {
public:
    virtual ~TimerToken() = default;
    virtual void cancel() = 0;
    virtual bool isActive() const = 0;
};

class MainClock {
public:
    virtual ~MainClock() = default;
    // Monotonic seconds.
    virtual double now() = 0;
    // Runs `work` on the main thread after `delay` seconds (0: the next turn).
    virtual std::shared_ptr<TimerToken> after(double delay, std::function<void()> work) = 0;
    // Runs `work` every `interval` seconds, first after one interval.
    virtual std::shared_ptr<TimerToken> every(double interval, std::function<void()> work) = 0;

    // The process's clock: the main queue with the steady clock unless set.
    static std::shared_ptr<MainClock> shared();
    static void setShared(std::shared_ptr<MainClock> clock);
};

// Virtual time for tests: nothing runs until advance().
class ManualClock : public MainClock {
public:
    explicit ManualClock(double start = 1000) : now_(start) {}
    double now() override { return now_; }
    std::shared_ptr<TimerToken> after(double delay, std::function<void()> work) override;
    std::shared_ptr<TimerToken> every(double interval, std::function<void()> work) override;
    // Runs everything due up to now + seconds, in time order (work scheduled
    // meanwhile runs too when it falls due in that span).
    void advance(double seconds);
    // Runs what is due now (the next turn of the main queue).
    void turn() { advance(0); }

private:
    struct Entry;
    double now_;
    unsigned long long seq_ = 0;
    std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace zov::computer
