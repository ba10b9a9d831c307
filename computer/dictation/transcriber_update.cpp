#include "computer/dictation/transcriber_update.hpp"

namespace zov::computer {

bool TranscriberStream::yield(TranscriberUpdate update) {
    std::unique_lock lock(mutex_);
    if (finished_) return false;
    items_.push_back(std::move(update));
    deliver(lock);
    return true;
}

void TranscriberStream::finish() {
    std::unique_lock lock(mutex_);
    finished_ = true;
    deliver(lock);
}

bool TranscriberStream::isFinished() {
    std::lock_guard lock(mutex_);
    return finished_;
}

void TranscriberStream::next(std::function<void(std::optional<TranscriberUpdate>)> done) {
    std::unique_lock lock(mutex_);
    waiter_ = std::move(done);
    deliver(lock);
}

void TranscriberStream::deliver(std::unique_lock<std::mutex>& lock) {
    if (!waiter_ || (items_.empty() && !finished_)) return;
    auto waiter = std::move(waiter_);
    waiter_ = nullptr;
    std::optional<TranscriberUpdate> item;
    if (!items_.empty()) {
        item = std::move(items_.front());
        items_.pop_front();
    }
    lock.unlock();
    waiter(std::move(item));
}

}  // namespace zov::computer
