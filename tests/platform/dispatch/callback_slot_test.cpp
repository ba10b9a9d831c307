#include "platform/dispatch/callback_slot.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

using zov::platform::dispatch::CallbackSlot;

namespace {

// A callback may replace or clear its own slot from inside a call (it cannot
// wait for itself); later calls go to the new callback or find the slot empty,
// and a callback's captures are released once it is replaced.
TEST(CallbackSlot, ACallbackMayReplaceItselfAndItsCapturesGoWithIt) {
    CallbackSlot<void(const std::string&)> slot;
    std::string seen;
    auto owner = std::make_shared<int>(1);
    std::weak_ptr<int> watch = owner;
    slot.set([&, owner = std::move(owner)](const std::string& s) {
        seen += "old:" + s + ";";
        slot.set([&](const std::string& t) {
            seen += "new:" + t + ";";
            slot.set({});
        });
    });
    std::thread caller([&] {
        EXPECT_TRUE(slot.call("a"));
        EXPECT_TRUE(slot.call("b"));
        EXPECT_FALSE(slot.call("c"));
    });
    caller.join();
    EXPECT_EQ(seen, "old:a;new:b;");
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(slot.empty());
}

}  // namespace
