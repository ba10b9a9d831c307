#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/dispatch/channel.hpp"

using namespace std::chrono_literals;
using zov::platform::dispatch::Channel;

TEST(Channel, DeliversQueuedItemsThenTheEnd) {
    Channel<std::string> ch;
    std::thread producer([&] {
        for (int i = 0; i < 100; ++i) ch.send(std::to_string(i));
        ch.finish();
    });
    int expected = 0;
    while (auto item = ch.receive()) EXPECT_EQ(*item, std::to_string(expected++));
    producer.join();
    EXPECT_EQ(expected, 100);
    EXPECT_FALSE(ch.receive().has_value());  // the end stays the end
    EXPECT_FALSE(ch.send("late"));
}

TEST(Channel, FailureComesAfterQueuedItemsAndRepeats) {
    Channel<int> ch;
    ch.send(1);
    ch.send(2);
    ch.fail(std::make_exception_ptr(std::runtime_error("broken pipe")));
    ch.finish();  // the first close wins
    EXPECT_EQ(ch.receive(), 1);
    EXPECT_EQ(ch.tryReceive(), 2);
    EXPECT_THROW(ch.receive(), std::runtime_error);
    EXPECT_THROW(ch.tryReceive(), std::runtime_error);
    EXPECT_FALSE(ch.send(3));
}

TEST(Channel, NonBlockingAndTimedReceives) {
    Channel<int> ch;
    EXPECT_FALSE(ch.tryReceive().has_value());
    EXPECT_FALSE(ch.isClosed());
    EXPECT_FALSE(ch.receiveFor(1ms).has_value());
    ch.send(5);
    EXPECT_EQ(ch.receiveFor(1ms), 5);
}

TEST(Channel, CancelledReceiveThrowsCancelled) {
    Channel<int> ch;
    zov::CancellationToken token;
    std::thread canceller([token] {
        std::this_thread::sleep_for(10ms);
        token.cancel();
    });
    EXPECT_THROW(ch.receive(token), zov::Cancelled);
    canceller.join();
    ch.send(1);
    EXPECT_EQ(ch.receive(zov::CancellationToken()), 1);
}
