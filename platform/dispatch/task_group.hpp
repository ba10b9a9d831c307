#pragma once
// A bounded task group: at most N tasks run at once on the group's own
// threads; the first failure cancels the group's token, tasks not yet started
// are skipped, and wait() waits for every running task before rethrowing that
// first failure.
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/dispatch/cancellation.hpp"

namespace zov::platform::dispatch {

class TaskGroup {
public:
    using Task = std::function<void(const CancellationToken&)>;

    // `maxConcurrent` (at least 1) tasks in flight at most. The group's token
    // is a child of `parent`: cancelling the parent cancels the group.
    explicit TaskGroup(std::size_t maxConcurrent, const CancellationToken& parent = CancellationToken());
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;
    // Cancels what is left and waits for running tasks (never throws).
    ~TaskGroup();

    // Queues a task; it receives the group's token. A task queued after the
    // group was cancelled never starts.
    void spawn(Task task);
    // Tasks that ignore the token.
    template <class F>
        requires std::is_invocable_v<F&> && (!std::is_invocable_v<F&, const CancellationToken&>)
    void spawn(F fn) {
        spawn(Task([fn = std::move(fn)](const CancellationToken&) mutable { fn(); }));
    }

    // Waits until every spawned task has finished or been skipped; rethrows the
    // first failure (zov::Cancelled when the group or its parent was cancelled
    // and some task stopped or was skipped for it).
    void wait();

    // Cancels the group: running tasks see their token cancelled, queued ones
    // are skipped.
    void cancel();
    const CancellationToken& token() const { return token_; }

private:
    void workerLoop();
    void fail(std::exception_ptr error);

    std::size_t maxConcurrent_;
    CancellationToken token_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Task> queue_;  // FIFO via head_ index
    std::size_t head_ = 0;
    std::size_t running_ = 0;
    std::size_t idleWorkers_ = 0;
    bool closing_ = false;
    bool skippedForCancel_ = false;
    std::exception_ptr firstFailure_;
    std::vector<std::thread> workers_;
};

// Calls `fn(index, token)` for every index in [0, count) with at most
// `maxConcurrent` at once; returns the results in index order. The first
// failure cancels the rest and is rethrown once all have stopped.
template <class F>
auto concurrentMap(std::size_t count, std::size_t maxConcurrent, F fn,
                   const CancellationToken& parent = CancellationToken())
    -> std::vector<std::invoke_result_t<F&, std::size_t, const CancellationToken&>> {
    using R = std::invoke_result_t<F&, std::size_t, const CancellationToken&>;
    std::vector<std::optional<R>> slots(count);
    {
        TaskGroup group(maxConcurrent, parent);
        for (std::size_t i = 0; i < count; ++i) {
            group.spawn(TaskGroup::Task([&slots, &fn, i](const CancellationToken& t) { slots[i].emplace(fn(i, t)); }));
        }
        group.wait();
    }
    std::vector<R> out;
    out.reserve(count);
    for (auto& s : slots) out.push_back(std::move(*s));
    return out;
}

}  // namespace zov::platform::dispatch
