#pragma once
// Channel<T>: an unbounded stream between threads. Senders never block; a
// receiver gets the items in order, then the end (nullopt) or the failure
// (rethrown) that closed the channel. Items sent before the close are still
// delivered; items sent after it are dropped.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>

#include "platform/dispatch/cancellation.hpp"

namespace zov::platform::dispatch {

template <class T>
class Channel {
public:
    Channel() = default;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Queues one item; false (and the item dropped) once the channel is closed.
    bool send(T value) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            items_.push_back(std::move(value));
        }
        ready_.notify_one();
        return true;
    }

    // Ends the stream normally: receivers get nullopt after the queued items.
    void finish() { close(nullptr); }
    // Ends the stream with a failure: receivers get it rethrown after the
    // queued items. A null pointer counts as finish().
    void fail(std::exception_ptr error) { close(std::move(error)); }

    bool isClosed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    // Blocks for the next item; nullopt at the end; rethrows the failure.
    std::optional<T> receive() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !items_.empty() || closed_; });
        return takeLocked();
    }

    // As receive(), but throws zov::Cancelled once `token` is cancelled (queued
    // items are not drained first).
    std::optional<T> receive(const CancellationToken& token) {
        auto registration = token.onCancel([this] {
            std::lock_guard lock(mutex_);
            ready_.notify_all();
        });
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !items_.empty() || closed_ || token.isCancelled(); });
        if (token.isCancelled()) throw Cancelled();
        return takeLocked();
    }

    // The next item if one is queued now; nullopt when none is queued (check
    // isClosed()) or at a normal end; rethrows a failure once drained.
    std::optional<T> tryReceive() {
        std::lock_guard lock(mutex_);
        if (items_.empty() && !closed_) return std::nullopt;
        return takeLocked();
    }

    // Waits at most `timeout`; nullopt on time-out or at a normal end.
    template <class Rep, class Period>
    std::optional<T> receiveFor(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, timeout, [&] { return !items_.empty() || closed_; })) return std::nullopt;
        return takeLocked();
    }

private:
    void close(std::exception_ptr error) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            closed_ = true;
            failure_ = std::move(error);
        }
        ready_.notify_all();
    }

    std::optional<T> takeLocked() {
        if (!items_.empty()) {
            std::optional<T> out(std::move(items_.front()));
            items_.pop_front();
            return out;
        }
        if (failure_) std::rethrow_exception(failure_);
        return std::nullopt;
    }

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> items_;
    bool closed_ = false;
    std::exception_ptr failure_;
};

}  // namespace zov::platform::dispatch
