#include "tonerail/scheduler.hpp"

#include "platform/base/asio.hpp"
#include "platform/dispatch/queues.hpp"

namespace zov::tonerail {

namespace {

class TimerItem : public WorkItem, public std::enable_shared_from_this<TimerItem> {
public:
    TimerItem(asio::io_context& context, std::function<void()> work) : timer_(context), work_(std::move(work)) {}

    void start(Scheduler::Clock::duration delay) {
        timer_.expires_after(delay);
        timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
            if (ec || self->cancelled_) return;
            auto work = std::move(self->work_);
            if (work) work();
        });
    }

    void cancel() override {
        cancelled_ = true;
        timer_.cancel();
    }

private:
    asio::steady_timer timer_;
    std::function<void()> work_;
    bool cancelled_ = false;
};

}  // namespace

MainQueueScheduler::MainQueueScheduler(platform::dispatch::MainQueue& queue) : queue_(queue) {}

void MainQueueScheduler::post(std::function<void()> work) { queue_.post(std::move(work)); }

std::shared_ptr<WorkItem> MainQueueScheduler::after(Clock::duration delay, std::function<void()> work) {
    auto item = std::make_shared<TimerItem>(queue_.context(), std::move(work));
    item->start(delay);
    return item;
}

Scheduler::Clock::time_point MainQueueScheduler::now() { return Clock::now(); }

}  // namespace zov::tonerail
