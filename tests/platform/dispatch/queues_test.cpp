#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/channel.hpp"
#include "platform/dispatch/in_flight.hpp"
#include "platform/dispatch/queues.hpp"
#include "platform/dispatch/timer.hpp"

using namespace std::chrono_literals;
using namespace zov::platform::dispatch;

TEST(MainQueue, RunsPostedWorkOnTheRunningThreadUntilStopped) {
    MainQueue queue;
    std::vector<int> order;
    std::thread::id ranOn;
    std::thread poster([&] {
        for (int i = 0; i < 5; ++i) queue.post([&, i] { order.push_back(i); });
        // sync from another thread returns the value computed on the main queue.
        int v = queue.sync([&] {
            ranOn = std::this_thread::get_id();
            return 42;
        });
        EXPECT_EQ(v, 42);
        EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("x"); }), std::runtime_error);
        queue.post([&] { queue.stop(); });
    });
    queue.run();
    poster.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(MainQueue, StopBeforeRunIsNotLostAndSyncOnMainRunsInline) {
    MainQueue queue;
    queue.stop();
    queue.run();  // returns at once
    queue.restart();
    int inline_ = 0;
    queue.post([&] {
        inline_ = queue.sync([] { return 7; });
        queue.stop();
    });
    queue.run();
    EXPECT_EQ(inline_, 7);
}

// Work that keeps posting more is run one handler a call, so a caller can
// stop between them; a queue that ran dry, or was stopped, is handled as poll() does.
TEST(MainQueue, PollOneRunsOneHandlerEvenWhenWorkKeepsPostingMore) {
    MainQueue queue;
    EXPECT_EQ(queue.pollOne(), 0u);  // ran dry: later work still runs
    int runs = 0;
    std::function<void()> again = [&] {
        ++runs;
        if (runs < 1000) queue.post(again);
    };
    queue.post(again);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(queue.pollOne(), 1u);
        EXPECT_EQ(runs, i);
    }
    queue.stop();
    EXPECT_EQ(queue.pollOne(), 0u);
    EXPECT_EQ(runs, 3);
    queue.restart();
    EXPECT_EQ(queue.poll(), 997u);
}

TEST(SerialQueue, RunsItemsOneAtATimeInOrder) {
    SerialQueue queue("test.serial");
    std::atomic<int> inside{0};
    bool overlapped = false;
    std::vector<int> seen;
    for (int i = 0; i < 50; ++i) {
        queue.async([&, i] {
            if (++inside > 1) overlapped = true;
            seen.push_back(i);
            --inside;
        });
    }
    auto size = queue.sync([&] {
        EXPECT_TRUE(queue.isCurrent());
        return seen.size();
    });
    EXPECT_EQ(size, 50u);
    EXPECT_FALSE(overlapped);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[i], i);
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_EQ(queue.label(), "test.serial");
}

TEST(Timer, OnceRepeatingAndCancel) {
    SerialQueue queue("test.timer");
    Channel<int> fired;
    Timer once(queue.executor());
    once.scheduleOnce(1ms, [&] { fired.send(1); });
    EXPECT_EQ(fired.receive(), 1);
    EXPECT_FALSE(once.isScheduled());

    std::atomic<int> ticks{0};
    Timer repeating(queue.executor());
    repeating.scheduleRepeating(1ms, [&] {
        if (++ticks == 3) fired.send(3);
    });
    EXPECT_EQ(fired.receive(), 3);
    queue.sync([&] { repeating.cancel(); });
    int ticksAtCancel = queue.sync([&] { return ticks.load(); });
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(queue.sync([&] { return ticks.load(); }), ticksAtCancel);

    // A cancelled one-shot never fires.
    Timer cancelled(queue.executor());
    cancelled.scheduleOnce(5ms, [&] { fired.send(99); });
    cancelled.cancel();
    auto later = after(queue.executor(), 20ms, [&] { fired.send(100); });
    EXPECT_EQ(fired.receive(), 100);
}

TEST(InFlight, AWaitEndsWhenTheLastPieceComesBackFromItsThread) {
    using namespace zov::platform::dispatch;
    const auto far = std::chrono::steady_clock::now() + 60s;
    ASSERT_TRUE(waitUntilNoneInFlight(far));
    auto first = InFlight::make();
    auto second = std::make_unique<InFlight>();
    EXPECT_EQ(inFlight(), 2u);
    EXPECT_FALSE(waitUntilNoneInFlight(std::chrono::steady_clock::now()));  // none came back: no wait
    Channel<int> started;
    std::thread worker([first, &started] {
        started.send(1);
        first->release();
        first->release();  // once only
    });
    started.receive();
    second.reset();
    EXPECT_TRUE(waitUntilNoneInFlight(far));
    EXPECT_EQ(inFlight(), 0u);
    worker.join();
}
