// The bounded worker pool the windows and repair probes are dispatched on.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "speech/asr/chunked/worker_pool.hpp"

namespace zov::speech::testing {
namespace {

// Tasks that wait until the test lets them finish.
class Gate {
public:
    void open(int n) {
        std::lock_guard lock(m_);
        released_ += n;
        cv_.notify_all();
    }
    void pass() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return released_ > 0; });
        --released_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int released_ = 0;
};

TEST(ChunkWorkerPoolTest, BoundedFirstInFirstOutWorkers) {
    ChunkWorkerPool<int> pool(2, CancellationToken());
    Gate gate;
    std::atomic<int> running{0}, peak{0};
    auto task = [&](int value) {
        return [&, value](std::size_t, const CancellationToken&) {
            const int now = ++running;
            int p = peak.load();
            while (now > p && !peak.compare_exchange_weak(p, now)) {
            }
            gate.pass();
            --running;
            return value;
        };
    };
    pool.start(task(10));
    pool.start(task(11));
    EXPECT_FALSE(pool.hasFreeWorker());
    EXPECT_EQ(pool.inFlight(), 2u);
    gate.open(1);
    auto first = pool.collect(CancellationToken());
    EXPECT_TRUE(pool.hasFreeWorker());
    // The freed worker is the one the next task gets.
    std::size_t next = 99;
    pool.start([&](std::size_t worker, const CancellationToken&) {
        next = worker;
        return 12;
    });
    gate.open(1);
    auto a = pool.collect(CancellationToken());
    auto b = pool.collect(CancellationToken());
    EXPECT_EQ(next, first.workerIndex);
    EXPECT_LE(peak.load(), 2);
    EXPECT_EQ(first.result + a.result + b.result, 33);
    EXPECT_EQ(pool.inFlight(), 0u);
}

TEST(ChunkWorkerPoolTest, StartingWithNoFreeWorkerNeverPopsAnEmptyQueue) {
    ChunkWorkerPool<std::size_t> pool(1, CancellationToken());
    pool.start([](std::size_t worker, const CancellationToken&) { return worker; });
    pool.start([](std::size_t worker, const CancellationToken&) { return worker; });  // none free: worker 0
    EXPECT_EQ(pool.collect(CancellationToken()).result, 0u);
    EXPECT_EQ(pool.collect(CancellationToken()).result, 0u);
    EXPECT_THROW(ChunkWorkerPool<int>(0, CancellationToken()), std::logic_error);
}

TEST(ChunkWorkerPoolTest, AFailureCancelsTheOthersAndWaitsForThem) {
    ChunkWorkerPool<int> pool(3, CancellationToken());
    std::atomic<int> stopped{0};
    for (int i = 0; i < 2; ++i)
        pool.start([&](std::size_t, const CancellationToken& token) {
            while (!token.isCancelled()) std::this_thread::yield();
            ++stopped;
            return 0;
        });
    pool.start([](std::size_t, const CancellationToken&) -> int { throw zov::Error("window failed"); });
    try {
        for (;;) pool.collect(CancellationToken());
    } catch (const zov::Error& e) {
        EXPECT_STREQ(e.what(), "window failed");
    }
    EXPECT_EQ(stopped.load(), 2);  // both had stopped before the failure came back

    // Cancelling the caller's token ends a wait with the cancellation.
    CancellationToken cancel;
    ChunkWorkerPool<int> waiting(1, cancel);
    waiting.start([](std::size_t, const CancellationToken& token) {
        while (!token.isCancelled()) std::this_thread::yield();
        return 0;
    });
    cancel.cancel();
    EXPECT_THROW(waiting.collect(cancel), zov::Cancelled);
}

}  // namespace
}  // namespace zov::speech::testing
