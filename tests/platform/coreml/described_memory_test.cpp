#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/base/outside_input.hpp"
#include "platform/coreml/described_memory.hpp"
#include "platform/coreml/model.hpp"
#include "tests/peak_memory.hpp"

namespace zov::platform::coreml {
namespace {

std::string refusalOf(const std::function<void()>& f) { return test_support::refusalOf(f).message; }

// Buffers made while a model runs are held against the bound while they
// live, apart from what was added up front, and every copy of the account
// sees the same holdings.
TEST(DescribedMemory, HeldBuffersCountWhileTheyLive) {
    DescribedMemory memory("pack/arch.json");
    memory.add("a table", {1000}, MLMultiArrayDataType::float32);
    const DescribedMemory copy = memory;
    {
        const auto phase = memory.hold("input \"phase\"", {1, 37}, MLMultiArrayDataType::float32);
        ASSERT_EQ(phase.shape(), (Shape{1, 37}));
        EXPECT_EQ(phase.strides(), (Strides{37, 1}));
        for (std::int64_t i = 0; i < 37; ++i) EXPECT_EQ(phase.data<float>()[i], 0.0f);
        const auto shared = phase;  // a handle, not a buffer
        HeldVector<double> ramp(copy.allocator<double>("the ramp"));
        ramp.resize(1001);
        EXPECT_EQ(memory.heldBytes(), 37 * 4 + std::int64_t(ramp.capacity()) * 8);
        EXPECT_EQ(memory.bytes(), 4000);
    }
    EXPECT_EQ(copy.heldBytes(), 0);
    EXPECT_EQ(DescribedMemory("other").heldBytes(), 0);
}

TEST(DescribedMemory, HeldBuffersPastTheBoundAreRefusedNamingTheirFile) {
    DescribedMemory memory("pack/pocket_state.json");
    const std::string beyond = ", beyond the 512 MiB one model may hold";
    // Each alone within the bound; the second while the first lives is not.
    // (Reserved, never touched: nothing of it becomes resident.)
    HeldVector<char> most(memory.allocator<char>("the big one"));
    most.reserve(static_cast<std::size_t>(kMaxDescribedBytes - 64));
    EXPECT_EQ(refusalOf([&] { memory.hold("input \"phase\"", {1, 17}, MLMultiArrayDataType::float32); }),
              "model description pack/pocket_state.json asks for 68 bytes for input \"phase\"" + beyond);
    EXPECT_EQ(refusalOf([&] { memory.hold("input \"phase\"", {1, 16}, MLMultiArrayDataType::float32); }), "no error");
    EXPECT_EQ(refusalOf([&] {
                  HeldVector<float> v(memory.allocator<float>("the fade-in ramp"));
                  v.resize(17);
              }),
              "model description pack/pocket_state.json asks for 68 bytes for the fade-in ramp" + beyond);
    EXPECT_EQ(memory.heldBytes(), kMaxDescribedBytes - 64);
    // Sizes leaving 64 bits, and negative ones, are refused before anything is taken.
    EXPECT_EQ(refusalOf([&] { memory.hold("the wide one", {1LL << 40, 1LL << 30}, MLMultiArrayDataType::float32); }),
              "model description pack/pocket_state.json asks for more than 2^63 bytes for the wide one" + beyond);
    EXPECT_EQ(refusalOf([&] { memory.hold("the negative one", {-1}, MLMultiArrayDataType::float32); }),
              "model description pack/pocket_state.json asks for more than 2^63 bytes for the negative one" + beyond);
    EXPECT_EQ(memory.heldBytes(), kMaxDescribedBytes - 64);
    // A default allocator (for buffers no file sizes) holds nothing.
    HeldVector<float> plain;
    plain.resize(100);
    EXPECT_EQ(memory.heldBytes(), kMaxDescribedBytes - 64);
}

}  // namespace
}  // namespace zov::platform::coreml
