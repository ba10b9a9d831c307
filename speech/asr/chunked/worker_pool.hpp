#pragma once
// A bounded pool of recognisers over the dispatch layer's task group: work
// starts only on a free worker (first in, first out), a worker returns to the
// back of the queue when its result is collected, results arrive in
// completion order, and any failure or cancellation cancels the rest and
// waits for them before it is rethrown.
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

#include "platform/dispatch/channel.hpp"
#include "platform/dispatch/task_group.hpp"

namespace zov::speech {

template <class R>
class ChunkWorkerPool {
public:
    struct Finished {
        std::size_t workerIndex = 0;
        R result;
    };

    ChunkWorkerPool(std::size_t workerCount, const CancellationToken& parent)
        : group_(workerCount == 0 ? 1 : workerCount, parent) {
        if (workerCount == 0) throw std::logic_error("a worker pool needs at least one worker");
        for (std::size_t i = 0; i < workerCount; ++i) free_.push_back(i);
    }
    ChunkWorkerPool(const ChunkWorkerPool&) = delete;
    ChunkWorkerPool& operator=(const ChunkWorkerPool&) = delete;
    ~ChunkWorkerPool() { cancelAndWait(); }

    bool hasFreeWorker() const { return !free_.empty(); }
    std::size_t inFlight() const { return inFlight_; }

    // Starts `work(workerIndex, token)` on the first free worker. Callers
    // collect first when none is free; should none be free anyway (nothing in
    // flight either), worker 0 is used without touching the empty queue.
    void start(std::function<R(std::size_t, const CancellationToken&)> work) {
        std::size_t worker = 0;
        if (!free_.empty()) {
            worker = free_.front();
            free_.pop_front();
        }
        ++inFlight_;
        group_.spawn(platform::dispatch::TaskGroup::Task(
            [this, worker, work = std::move(work)](const CancellationToken& token) {
                try {
                    finished_.send(Outcome{worker, work(worker, token), nullptr});
                } catch (...) {
                    finished_.send(Outcome{worker, std::nullopt, std::current_exception()});
                    throw;
                }
            }));
    }

    // Waits for the next finished task and returns its worker to the queue;
    // rethrows its failure (after cancelling and waiting for the others).
    Finished collect(const CancellationToken& cancel) {
        try {
            cancel.checkCancelled();
            auto outcome = finished_.receive(cancel);
            --inFlight_;
            if (outcome->error) std::rethrow_exception(outcome->error);
            free_.push_back(outcome->worker);
            return Finished{outcome->worker, std::move(*outcome->result)};
        } catch (...) {
            cancelAndWait();
            throw;
        }
    }

    // Cancels everything in flight and waits for it; never throws.
    void cancelAndWait() noexcept {
        group_.cancel();
        try {
            group_.wait();
        } catch (...) {
        }
    }

private:
    struct Outcome {
        std::size_t worker = 0;
        std::optional<R> result;
        std::exception_ptr error;
    };

    platform::dispatch::Channel<Outcome> finished_;
    platform::dispatch::TaskGroup group_;
    std::deque<std::size_t> free_;
    std::size_t inFlight_ = 0;
};

}  // namespace zov::speech
