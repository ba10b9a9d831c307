#include "platform/dispatch/timer.hpp"

#include <mutex>

namespace zov::platform::dispatch {

struct Timer::State : std::enable_shared_from_this<Timer::State> {
    explicit State(asio::any_io_executor ex) : timer(ex) {}
    std::mutex mutex;
    asio::steady_timer timer;
    std::function<void()> handler;
    Duration interval{};
    bool repeating = false;
    bool scheduled = false;
    // Bumped by every schedule/cancel so a stale wait completion does nothing.
    std::uint64_t generation = 0;

    void arm(Duration delay, std::uint64_t gen) {
        timer.expires_after(delay);
        std::weak_ptr<State> weak = shared_from_this();
        timer.async_wait([weak, gen](const boost::system::error_code&) {
            if (auto self = weak.lock()) self->fire(gen);
        });
    }

    void fire(std::uint64_t gen) {
        std::function<void()> fn;
        {
            std::lock_guard lock(mutex);
            if (gen != generation || !scheduled) return;
            fn = handler;
            if (repeating) {
                arm(interval, gen);
            } else {
                scheduled = false;
            }
        }
        if (fn) fn();
    }
};

Timer::Timer(asio::any_io_executor executor) : state_(std::make_shared<State>(executor)) {}

Timer::~Timer() { cancel(); }

void Timer::scheduleOnce(Duration delay, std::function<void()> handler) {
    std::lock_guard lock(state_->mutex);
    state_->handler = std::move(handler);
    state_->repeating = false;
    state_->scheduled = true;
    state_->arm(delay, ++state_->generation);
}

void Timer::scheduleRepeating(Duration interval, std::function<void()> handler) {
    scheduleRepeating(interval, interval, std::move(handler));
}

void Timer::scheduleRepeating(Duration initialDelay, Duration interval, std::function<void()> handler) {
    std::lock_guard lock(state_->mutex);
    state_->handler = std::move(handler);
    state_->repeating = true;
    state_->interval = interval;
    state_->scheduled = true;
    state_->arm(initialDelay, ++state_->generation);
}

void Timer::cancel() {
    std::lock_guard lock(state_->mutex);
    ++state_->generation;
    state_->scheduled = false;
    state_->timer.cancel();
}

bool Timer::isScheduled() const {
    std::lock_guard lock(state_->mutex);
    return state_->scheduled;
}

std::unique_ptr<Timer> after(asio::any_io_executor executor, Timer::Duration delay, std::function<void()> handler) {
    auto timer = std::make_unique<Timer>(std::move(executor));
    timer->scheduleOnce(delay, std::move(handler));
    return timer;
}

}  // namespace zov::platform::dispatch
