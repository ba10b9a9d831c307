#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/dispatch/cancellation.hpp"

using namespace std::chrono_literals;
using zov::CancellationToken;

TEST(CancellationToken, CallbacksRunOnceAndDeregisteredOnesNever) {
    CancellationToken token;
    int kept = 0, dropped = 0;
    auto keep = token.onCancel([&] { ++kept; });
    auto drop = token.onCancel([&] { ++dropped; });
    drop.reset();
    EXPECT_FALSE(token.isCancelled());
    EXPECT_NO_THROW(token.checkCancelled());

    token.cancel();
    token.cancel();
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(dropped, 0);
    EXPECT_TRUE(token.isCancelled());
    EXPECT_THROW(token.checkCancelled(), zov::Cancelled);

    // Registering on a cancelled token runs the callback at once.
    int late = 0;
    auto r = token.onCancel([&] { ++late; });
    EXPECT_EQ(late, 1);
    EXPECT_FALSE(r.active());
}

TEST(CancellationToken, DestroyedRegistrationDeregisters) {
    CancellationToken token;
    int calls = 0;
    { auto r = token.onCancel([&] { ++calls; }); }
    token.cancel();
    EXPECT_EQ(calls, 0);
}

TEST(CancellationToken, CopiesShareOneCancellation) {
    CancellationToken a;
    CancellationToken b = a;
    b.cancel();
    EXPECT_TRUE(a.isCancelled());
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == CancellationToken());
}

TEST(CancellationToken, SleepWakesAndThrowsWhenCancelled) {
    CancellationToken token;
    std::thread canceller([token] {
        std::this_thread::sleep_for(20ms);
        token.cancel();
    });
    // Would take an hour if the cancel did not wake it.
    EXPECT_THROW(token.sleep(std::chrono::hours(1)), zov::Cancelled);
    canceller.join();
    EXPECT_THROW(token.sleep(0ms), zov::Cancelled);
}

TEST(CancellationToken, SleepReturnsNormallyWhenNotCancelled) {
    CancellationToken token;
    EXPECT_NO_THROW(token.sleep(1ms));
    EXPECT_FALSE(token.waitUntil(std::chrono::steady_clock::now() + 1ms));
}

TEST(CancellationToken, ChildFollowsParentButNotTheOtherWay) {
    CancellationToken parent;
    auto child = parent.child();
    auto grandchild = child.child();
    auto sibling = parent.child();

    sibling.cancel();
    EXPECT_TRUE(sibling.isCancelled());
    EXPECT_FALSE(parent.isCancelled());
    EXPECT_FALSE(child.isCancelled());

    int childCallbacks = 0;
    auto r = grandchild.onCancel([&] { ++childCallbacks; });
    parent.cancel();
    EXPECT_TRUE(child.isCancelled());
    EXPECT_TRUE(grandchild.isCancelled());
    EXPECT_EQ(childCallbacks, 1);

    // A child made from a cancelled parent starts cancelled.
    EXPECT_TRUE(parent.child().isCancelled());
}

TEST(CancellationToken, ChildrenDroppedBeforeParentCancelLeaveNoCallbacks) {
    CancellationToken parent;
    for (int i = 0; i < 100; ++i) (void)parent.child();
    parent.cancel();  // would touch freed children if links were left behind
    SUCCEED();
}

TEST(CancellationToken, DeregistrationWaitsForARunningCallback) {
    CancellationToken token;
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    auto r = token.onCancel([&] {
        started = true;
        std::this_thread::sleep_for(30ms);
        finished = true;
    });
    std::thread canceller([token] { token.cancel(); });
    while (!started) std::this_thread::yield();
    r.reset();
    EXPECT_TRUE(finished);  // reset returned only after the callback ended
    canceller.join();
}
