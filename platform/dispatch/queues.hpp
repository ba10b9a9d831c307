#pragma once
// Queues on Boost.Asio: the program's main queue (an io_context run on the main
// thread), a process-wide thread pool, and serial queues (strands on a pool).
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>

#include "platform/base/asio.hpp"

namespace zov::platform::dispatch {

namespace detail {
// Runs `fn` through `postFn` and blocks until it has run, handing back its result
// or exception.
template <class F, class Post>
auto runAndWait(F&& fn, Post&& postFn) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto future = task->get_future();
    postFn([task] { (*task)(); });
    return future.get();
}
}  // namespace detail

// The main queue of a program. run() drives it on the calling (main) thread
// until stop(); post() hands work to it from any thread.
class MainQueue {
public:
    MainQueue();
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;
    ~MainQueue();

    // The process's main queue.
    static MainQueue& shared();

    asio::io_context& context() { return context_; }
    asio::any_io_executor executor() { return context_.get_executor(); }

    void post(std::function<void()> work);

    // Runs `fn` on the main queue and waits for it; runs it inline when called
    // from the thread that is running the queue (avoids deadlock). Rethrows.
    template <class F>
    auto sync(F&& fn) -> std::invoke_result_t<F&> {
        if (isCurrentThread()) return fn();
        return detail::runAndWait(std::forward<F>(fn), [this](std::function<void()> w) { post(std::move(w)); });
    }

    // Runs handlers on this thread until stop() is called (idle does not end it).
    void run();
    // Runs ready handlers without blocking; returns how many ran.
    std::size_t poll();
    // Runs at most one ready handler without blocking; returns how many ran.
    std::size_t pollOne();
    // Ends run() (also one not started yet); handlers still queued stay queued.
    void stop();
    // Clears an earlier stop() so run() can drive the queue again.
    void restart();
    bool isCurrentThread() const;

private:
    asio::io_context context_;
    std::atomic<bool> stopRequested_{false};
};

// A pool of worker threads. shared() has one thread per processor (at least 2).
class ThreadPool {
public:
    explicit ThreadPool(std::size_t threads);
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
    // Waits for queued work to finish.
    ~ThreadPool();

    static ThreadPool& shared();

    asio::thread_pool& pool() { return pool_; }
    asio::any_io_executor executor() { return pool_.get_executor(); }
    void post(std::function<void()> work);
    // Waits until all posted work has run; the pool takes no more work after.
    void join();

private:
    asio::thread_pool pool_;
};

// A serial queue: work posted to it runs one item at a time, in order, on the
// threads of a pool (the shared pool unless given).
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    SerialQueue(std::string label, ThreadPool& pool);
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }
    asio::any_io_executor executor() { return strand_; }

    void async(std::function<void()> work);

    // Runs `fn` on the queue and waits for it; rethrows. Runs inline when
    // already on this queue.
    template <class F>
    auto sync(F&& fn) -> std::invoke_result_t<F&> {
        if (isCurrent()) return fn();
        return detail::runAndWait(std::forward<F>(fn), [this](std::function<void()> w) { async(std::move(w)); });
    }

    // True while the calling thread runs work of this queue.
    bool isCurrent() const { return strand_.running_in_this_thread(); }

private:
    std::string label_;
    asio::strand<asio::thread_pool::executor_type> strand_;
};

}  // namespace zov::platform::dispatch
