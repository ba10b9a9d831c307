#include "computer/core/main_clock.hpp"

#include "platform/dispatch/queues.hpp"
#include "platform/dispatch/timer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

namespace zov::computer {

struct ManualClock::Entry : TimerToken {
    double at = 0, interval = 0;
    unsigned long long seq = 0;
    std::function<void()> work;
    bool active = true;
    void cancel() override { active = false; }
    bool isActive() const override { return active; }
};

std::shared_ptr<TimerToken> ManualClock::after(double delay, std::function<void()> work) {
    auto e = std::make_shared<Entry>();
    e->at = now_ + std::max(delay, 0.0);
    e->seq = seq_++;
    e->work = std::move(work);
    entries_.push_back(e);
    return e;
}

std::shared_ptr<TimerToken> ManualClock::every(double interval, std::function<void()> work) {
    auto e = std::static_pointer_cast<Entry>(after(interval, std::move(work)));
    e->interval = std::max(interval, 1e-6);
    return e;
}

void ManualClock::advance(double seconds) {
    const double until = now_ + std::max(seconds, 0.0);
    for (;;) {
        std::erase_if(entries_, [](const auto& e) { return !e->active; });
        auto next = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
            return a->at != b->at ? a->at < b->at : a->seq < b->seq;
        });
        if (next == entries_.end() || (*next)->at > until + 1e-9) break;
        auto e = *next;
        now_ = std::max(now_, e->at);
        if (e->interval > 0) {
            e->at += e->interval;
            e->seq = seq_++;
        } else {
            e->active = false;
        }
        auto work = e->work;  // may cancel or reschedule itself
        work();
    }
    now_ = until;
}

namespace {

class AsioToken : public TimerToken {
public:
    AsioToken() : timer(platform::dispatch::MainQueue::shared().executor()) {}
    void cancel() override { timer.cancel(); }
    bool isActive() const override { return timer.isScheduled(); }
    platform::dispatch::Timer timer;
};

std::chrono::steady_clock::duration toDuration(double seconds) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0));
}

class AsioMainClock : public MainClock {
public:
    double now() override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    std::shared_ptr<TimerToken> after(double delay, std::function<void()> work) override {
        auto token = std::make_shared<AsioToken>();
        // The firing keeps its timer alive until it has run, then lets it go
        // on a later turn (never from inside the timer's own handler).
        auto keep = std::make_shared<std::shared_ptr<AsioToken>>(token);
        token->timer.scheduleOnce(toDuration(delay), [keep, work = std::move(work)] {
            auto self = std::move(*keep);
            work();
            platform::dispatch::MainQueue::shared().post([self] {});
        });
        return token;
    }
    std::shared_ptr<TimerToken> every(double interval, std::function<void()> work) override {
        auto token = std::make_shared<AsioToken>();
        token->timer.scheduleRepeating(toDuration(interval), std::move(work));
        return token;
    }
};

std::mutex clockMutex;
std::shared_ptr<MainClock> sharedClock;

}  // namespace

std::shared_ptr<MainClock> MainClock::shared() {
    std::lock_guard lock(clockMutex);
    if (!sharedClock) sharedClock = std::make_shared<AsioMainClock>();
    return sharedClock;
}

void MainClock::setShared(std::shared_ptr<MainClock> clock) {
    std::lock_guard lock(clockMutex);
    sharedClock = std::move(clock);
}

}  // namespace zov::computer
