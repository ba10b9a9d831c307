#include "platform/dispatch/queues.hpp"

#include <algorithm>

namespace zov::platform::dispatch {

MainQueue::MainQueue() = default;
MainQueue::~MainQueue() = default;

MainQueue& MainQueue::shared() {
    static MainQueue* queue = new MainQueue();  // never destroyed: handlers may outlive main()
    return *queue;
}

void MainQueue::post(std::function<void()> work) { asio::post(context_, std::move(work)); }

void MainQueue::run() {
    // Flag checked after the restart so a concurrent stop() is never lost.
    if (context_.stopped() && !stopRequested_) context_.restart();
    if (stopRequested_) return;
    auto guard = asio::make_work_guard(context_);
    context_.run();
}

std::size_t MainQueue::poll() {
    if (context_.stopped() && !stopRequested_) context_.restart();
    if (stopRequested_) return 0;
    return context_.poll();
}

std::size_t MainQueue::pollOne() {
    if (context_.stopped() && !stopRequested_) context_.restart();
    if (stopRequested_) return 0;
    return context_.poll_one();
}

void MainQueue::stop() {
    stopRequested_ = true;
    context_.stop();
}

void MainQueue::restart() {
    stopRequested_ = false;
    context_.restart();
}

bool MainQueue::isCurrentThread() const { return const_cast<asio::io_context&>(context_).get_executor().running_in_this_thread(); }

ThreadPool::ThreadPool(std::size_t threads) : pool_(std::max<std::size_t>(1, threads)) {}

ThreadPool::~ThreadPool() { pool_.join(); }

ThreadPool& ThreadPool::shared() {
    static ThreadPool* pool = new ThreadPool(std::max(2u, std::thread::hardware_concurrency()));
    return *pool;
}

void ThreadPool::post(std::function<void()> work) { asio::post(pool_, std::move(work)); }

void ThreadPool::join() { pool_.join(); }

SerialQueue::SerialQueue(std::string label) : SerialQueue(std::move(label), ThreadPool::shared()) {}

SerialQueue::SerialQueue(std::string label, ThreadPool& pool)
    : label_(std::move(label)), strand_(asio::make_strand(pool.pool().get_executor())) {}

void SerialQueue::async(std::function<void()> work) { asio::post(strand_, std::move(work)); }

}  // namespace zov::platform::dispatch
