#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/dispatch/task_group.hpp"

using namespace std::chrono_literals;
using zov::CancellationToken;
using zov::platform::dispatch::concurrentMap;
using zov::platform::dispatch::TaskGroup;

TEST(TaskGroup, NeverRunsMoreThanItsBound) {
    std::atomic<int> inFlight{0}, peak{0}, done{0};
    TaskGroup group(3);
    for (int i = 0; i < 12; ++i) {
        group.spawn([&] {
            int now = ++inFlight;
            int p = peak.load();
            while (now > p && !peak.compare_exchange_weak(p, now)) {
            }
            std::this_thread::sleep_for(2ms);
            --inFlight;
            ++done;
        });
    }
    group.wait();
    EXPECT_EQ(done, 12);
    EXPECT_LE(peak, 3);
    EXPECT_GE(peak, 1);
}

TEST(TaskGroup, FirstFailureCancelsTheRestWaitsAndIsRethrown) {
    std::atomic<int> sawCancel{0}, stillRunningAtWaitEnd{0}, started{0};
    std::atomic<bool> failFirst{false};
    TaskGroup group(4);
    for (int i = 0; i < 3; ++i) {
        group.spawn([&](const CancellationToken& token) {
            ++started;
            ++stillRunningAtWaitEnd;
            try {
                token.sleep(std::chrono::hours(1));
            } catch (const zov::Cancelled&) {
                ++sawCancel;
                std::this_thread::sleep_for(10ms);  // slow clean-up that wait() must cover
                --stillRunningAtWaitEnd;
                throw;
            }
        });
    }
    group.spawn([&] {
        while (started < 3) std::this_thread::yield();
        throw std::runtime_error("boom");
    });
    // Queued behind the four running ones: skipped once the group is cancelled.
    std::atomic<bool> lateRan{false};
    group.spawn([&] { lateRan = true; });

    try {
        group.wait();
        FAIL() << "wait() should rethrow";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "boom");  // the first failure, not a later Cancelled
    }
    EXPECT_EQ(sawCancel, 3);
    EXPECT_EQ(stillRunningAtWaitEnd, 0);
    EXPECT_FALSE(lateRan);
    EXPECT_TRUE(group.token().isCancelled());
}

TEST(TaskGroup, ParentCancellationStopsTheGroupWithCancelled) {
    CancellationToken parent;
    TaskGroup group(2, parent);
    group.spawn([](const CancellationToken& t) { t.sleep(std::chrono::hours(1)); });
    std::thread canceller([parent] {
        std::this_thread::sleep_for(10ms);
        parent.cancel();
    });
    EXPECT_THROW(group.wait(), zov::Cancelled);
    canceller.join();
}

TEST(TaskGroup, ReusableAfterWaitAndEmptyWaitReturns) {
    TaskGroup group(2);
    group.wait();
    std::atomic<int> n{0};
    group.spawn([&] { ++n; });
    group.wait();
    group.spawn([&] { ++n; });
    group.wait();
    EXPECT_EQ(n, 2);
}

TEST(ConcurrentMap, KeepsIndexOrderAndPropagatesFailure) {
    auto squares = concurrentMap(20, 4, [](std::size_t i, const CancellationToken&) { return int(i * i); });
    ASSERT_EQ(squares.size(), 20u);
    for (std::size_t i = 0; i < squares.size(); ++i) EXPECT_EQ(squares[i], int(i * i));

    EXPECT_THROW(concurrentMap(5, 2,
                               [](std::size_t i, const CancellationToken&) -> int {
                                   if (i == 2) throw std::logic_error("bad item");
                                   return 1;
                               }),
                 std::logic_error);
}
