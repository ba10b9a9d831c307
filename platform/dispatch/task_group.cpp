#include "platform/dispatch/task_group.hpp"

#include <algorithm>

namespace zov::platform::dispatch {

TaskGroup::TaskGroup(std::size_t maxConcurrent, const CancellationToken& parent)
    : maxConcurrent_(std::max<std::size_t>(1, maxConcurrent)), token_(parent.child()) {}

TaskGroup::~TaskGroup() {
    // Abandoned without wait(): stop what is left, but never leave threads behind.
    if (!workers_.empty()) {
        {
            std::lock_guard lock(mutex_);
            if (head_ < queue_.size() || running_ > 0) token_.cancel();
        }
        try {
            wait();
        } catch (...) {
        }
    }
}

void TaskGroup::spawn(Task task) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    closing_ = false;
    if (idleWorkers_ > 0) changed_.notify_all();
    if (queue_.size() - head_ > idleWorkers_ && workers_.size() < maxConcurrent_) {
        workers_.emplace_back([this] { workerLoop(); });
    }
}

void TaskGroup::workerLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (head_ < queue_.size()) {
            Task task = std::move(queue_[head_++]);
            if (token_.isCancelled()) {
                skippedForCancel_ = true;
                continue;
            }
            ++running_;
            lock.unlock();
            std::exception_ptr error;
            try {
                task(token_);
            } catch (...) {
                error = std::current_exception();
            }
            task = nullptr;
            lock.lock();
            --running_;
            if (error) {
                if (!firstFailure_) firstFailure_ = error;
                lock.unlock();
                token_.cancel();
                lock.lock();
            }
            changed_.notify_all();
            continue;
        }
        if (closing_) return;
        ++idleWorkers_;
        changed_.notify_all();
        changed_.wait(lock);
        --idleWorkers_;
    }
}

void TaskGroup::wait() {
    std::vector<std::thread> workers;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return head_ >= queue_.size() && running_ == 0; });
        closing_ = true;
        changed_.notify_all();
        workers.swap(workers_);
    }
    for (auto& w : workers) w.join();
    std::lock_guard lock(mutex_);
    queue_.clear();
    head_ = 0;
    if (firstFailure_) {
        auto e = firstFailure_;
        firstFailure_ = nullptr;
        std::rethrow_exception(e);
    }
    if (skippedForCancel_) {
        skippedForCancel_ = false;
        throw Cancelled();
    }
}

void TaskGroup::cancel() { token_.cancel(); }

}  // namespace zov::platform::dispatch
