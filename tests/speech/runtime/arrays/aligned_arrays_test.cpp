#include "speech/runtime/aligned_arrays.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

using namespace zov::speech;
using zov::platform::coreml::Float16;
using Kind = ANEMemoryUtils::ANEMemoryError::Kind;

namespace {

Kind kindOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const ANEMemoryUtils::ANEMemoryError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no ANEMemoryError";
    return Kind::allocationFailed;
}

MLMultiArray filled(const std::vector<std::int64_t>& shape, MLMultiArrayDataType type, const std::vector<std::int64_t>& strides) {
    MLMultiArray a(shape, type, strides);
    for (std::int64_t i = 0; i < a.count(); ++i) a[i] = static_cast<double>(i + 1);
    return a;
}

}  // namespace

TEST(ANEMemoryUtils, OptimalStrides) {
    struct Case {
        std::vector<std::int64_t> shape, strides;
    };
    for (const auto& c : std::vector<Case>{{{1, 80, 3}, {1280, 16, 1}},
                                          {{2, 16}, {16, 1}},
                                          {{2, 17}, {32, 1}},
                                          {{5}, {1}},
                                          {{}, {}},
                                          {{4, 2, 3, 33}, {288, 144, 48, 1}}})
        EXPECT_EQ(ANEMemoryUtils::calculateOptimalStrides(c.shape), c.strides);
}

TEST(ANEMemoryUtils, AlignedArraySizesAndZeroing) {
    struct Case {
        std::vector<std::int64_t> shape;
        MLMultiArrayDataType type;
        std::size_t bytes;
    };
    for (const auto& c : std::vector<Case>{{{1, 80, 3}, MLMultiArrayDataType::float32, 5120},
                                          {{0, 5}, MLMultiArrayDataType::float32, 64},
                                          {{3}, MLMultiArrayDataType::float16, 64},
                                          {{2, 3}, MLMultiArrayDataType::float64, 256}}) {
        MLMultiArray a = ANEMemoryUtils::createAlignedArray(c.shape, c.type, true);
        EXPECT_EQ(a.byteLength(), c.bytes);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.dataPointer()) % 64, 0u);
        EXPECT_EQ(a.strides(), ANEMemoryUtils::calculateOptimalStrides(c.shape));
        const auto* p = static_cast<const unsigned char*>(a.dataPointer());
        for (std::size_t i = 0; i < c.bytes; ++i) ASSERT_EQ(p[i], 0) << i;
    }
    // The array's own refusal passes through unchanged.
    EXPECT_THROW(ANEMemoryUtils::createAlignedArray({-2, 3}, MLMultiArrayDataType::float32, true),
                 zov::platform::coreml::CoreMLError);
    EXPECT_EQ(ANEMemoryUtils::getElementSize(MLMultiArrayDataType::float16), 2);
    EXPECT_EQ(ANEMemoryUtils::getElementSize(MLMultiArrayDataType::int32), 4);
}

TEST(ANEMemoryUtils, ErrorsCompareByCaseAndDescribeThemselves) {
    using E = ANEMemoryUtils::ANEMemoryError;
    EXPECT_EQ(E(Kind::invalidShape), E(Kind::invalidShape));
    EXPECT_FALSE(E(Kind::invalidShape) == E(Kind::allocationFailed));
    EXPECT_STREQ(E(Kind::allocationFailed).what(), "Failed to allocate ANE-aligned memory.");
    EXPECT_STREQ(E(Kind::invalidShape).what(), "Invalid shape for ANE-aligned array.");
    EXPECT_STREQ(E(Kind::unsupportedDataType).what(), "Unsupported MLMultiArray data type for ANE memory operation.");
    EXPECT_STREQ(E(Kind::invalidArrayBounds).what(), "Array bounds exceeded for zero-copy view.");
}

TEST(ANEMemoryUtils, StrideAwareCopyBetweenPaddedAndDense) {
    // Every pairing of padded and dense layouts, both ways.
    const std::vector<std::vector<std::int64_t>> layouts = {{16, 1}, {3, 1}, {4, 1}};
    for (const auto& fromStrides : layouts) {
        for (const auto& toStrides : layouts) {
            MLMultiArray from = filled({2, 3}, MLMultiArrayDataType::float32, fromStrides);
            MLMultiArray to({2, 3}, MLMultiArrayDataType::float32, toStrides);
            std::memset(to.dataPointer(), 0xFF, to.byteLength());  // mark padding
            ANEMemoryUtils::strideAwareCopy(from, to);
            for (std::int64_t i = 0; i < 6; ++i) EXPECT_EQ(static_cast<double>(to[i]), i + 1.0);
            if (toStrides[0] > 3) {
                std::uint32_t pad;
                std::memcpy(&pad, to.data<float>() + 3, sizeof pad);
                EXPECT_EQ(pad, 0xFFFFFFFFu) << "padding of a padded destination was written";
            }
        }
    }
    MLMultiArray a({2, 3}, MLMultiArrayDataType::float32), b({3, 2}, MLMultiArrayDataType::float32),
        c({2, 3}, MLMultiArrayDataType::int32);
    EXPECT_EQ(kindOf([&] { ANEMemoryUtils::strideAwareCopy(a, b); }), Kind::invalidShape);
    EXPECT_EQ(kindOf([&] { ANEMemoryUtils::strideAwareCopy(a, c); }), Kind::unsupportedDataType);
}

TEST(ANEMemoryUtils, ConvertToFloat16ThroughStrides) {
    for (const auto& strides : std::vector<std::vector<std::int64_t>>{{3, 1}, {16, 1}, {1, 2}}) {
        MLMultiArray src = filled({2, 3}, MLMultiArrayDataType::float32, strides);
        MLMultiArray half = ANEMemoryUtils::convertToFloat16(src);
        EXPECT_EQ(half.dataType(), MLMultiArrayDataType::float16);
        EXPECT_EQ(half.strides(), (std::vector<std::int64_t>{16, 1}));
        for (std::int64_t i = 0; i < 6; ++i) EXPECT_EQ(static_cast<double>(half[i]), i + 1.0);
    }
    MLMultiArray rounding({1}, MLMultiArrayDataType::float32);
    rounding[0] = 1.0 + 1.0 / 4096;  // halfway between two halves: rounds to even
    EXPECT_EQ(static_cast<double>(ANEMemoryUtils::convertToFloat16(rounding)[0]), 1.0);
    EXPECT_EQ(kindOf([] { ANEMemoryUtils::convertToFloat16(MLMultiArray({2}, MLMultiArrayDataType::float64)); }),
              Kind::unsupportedDataType);
}

TEST(ANEMemoryUtils, ZeroCopyViewsShareMemoryAndStayInside) {
    ANEMemoryOptimizer optimizer;
    MLMultiArray source = ANEMemoryUtils::createAlignedArray({1, 80, 3}, MLMultiArrayDataType::float32, true);
    MLMultiArray view = optimizer.createZeroCopyView(source, {1, 80, 3}, 0);
    view[{0, 5, 2}] = 9.0;
    EXPECT_EQ(static_cast<double>(source[{0, 5, 2}]), 9.0);
    EXPECT_EQ(kindOf([&] { optimizer.createZeroCopyView(source, {1, 80, 3}, 1); }), Kind::invalidArrayBounds);
    EXPECT_EQ(kindOf([&] { ANEMemoryUtils::createZeroCopyView(source, 1, {1, 80, 3}); }), Kind::invalidShape);
    EXPECT_EQ(kindOf([&] { optimizer.createZeroCopyView(source, {2}, -1); }), Kind::invalidArrayBounds);

    // Padded view over a dense source: its span (32) exceeds the source's 6.
    MLMultiArray dense({2, 3}, MLMultiArrayDataType::float32);
    EXPECT_EQ(kindOf([&] { ANEMemoryUtils::createZeroCopyView(dense, 0, {2, 3}); }), Kind::invalidShape);
    // An explicit dense layout fits, at an offset too.
    MLMultiArray tail = ANEMemoryUtils::createZeroCopyView(dense, 3, {3}, std::vector<std::int64_t>{1});
    dense[4] = 5.0;
    EXPECT_EQ(static_cast<double>(tail[1]), 5.0);
    EXPECT_EQ(kindOf([&] { ANEMemoryUtils::createZeroCopyView(dense, 4, {3}, std::vector<std::int64_t>{1}); }),
              Kind::invalidShape);
    // Strides whose span fits but whose last element lies past the memory.
    std::vector<float> raw(6, 0.0f);
    MLMultiArray borrowed(raw.data(), {6}, MLMultiArrayDataType::float32, {1}, nullptr);
    EXPECT_EQ(kindOf([&] { ANEMemoryUtils::createZeroCopyView(borrowed, 0, {1, 2}, std::vector<std::int64_t>{1, 6}); }),
              Kind::invalidShape);
}

TEST(ANEMemoryUtils, ViewKeepsItsSourceAlive) {
    MLMultiArray view;
    {
        MLMultiArray source = ANEMemoryUtils::createAlignedArray({4}, MLMultiArrayDataType::float32, true);
        source[3] = 2.5;
        view = ANEMemoryUtils::createZeroCopyView(source, 2, {2}, std::vector<std::int64_t>{1});
    }
    EXPECT_EQ(static_cast<double>(view[1]), 2.5);
}

TEST(ANEMemoryOptimizer, PooledBuffers) {
    ANEMemoryOptimizer optimizer;
    MLMultiArray a = optimizer.getPooledBuffer("enc", {2, 3}, MLMultiArrayDataType::float32);
    EXPECT_TRUE(a.isIdenticalTo(optimizer.getPooledBuffer("enc", {2, 3}, MLMultiArrayDataType::float32)));
    MLMultiArray b = optimizer.getPooledBuffer("enc", {2, 4}, MLMultiArrayDataType::float32);
    EXPECT_FALSE(a.isIdenticalTo(b));
    EXPECT_TRUE(b.isIdenticalTo(optimizer.getPooledBuffer("enc", {2, 4}, MLMultiArrayDataType::float32)));
    MLMultiArray c = optimizer.getPooledBuffer("enc", {2, 4}, MLMultiArrayDataType::float16);
    EXPECT_FALSE(b.isIdenticalTo(c));
    EXPECT_EQ(optimizer.pooledBufferCount(), 1u);
    // A buffer that cannot be made is reported as an allocation failure and
    // leaves the pool as it was.
    EXPECT_EQ(kindOf([&] { optimizer.getPooledBuffer("enc", {-1}, MLMultiArrayDataType::float16); }),
              Kind::allocationFailed);
    EXPECT_EQ(kindOf([&] { optimizer.initializePooledBuffer("enc", {-1}, MLMultiArrayDataType::float16); }),
              Kind::allocationFailed);
    EXPECT_TRUE(c.isIdenticalTo(optimizer.getPooledBuffer("enc", {2, 4}, MLMultiArrayDataType::float16)));

    optimizer.initializePooledBuffer("enc", {2, 4}, MLMultiArrayDataType::float16);
    EXPECT_FALSE(c.isIdenticalTo(optimizer.getPooledBuffer("enc", {2, 4}, MLMultiArrayDataType::float16)));
    c[0] = 1.0;  // still valid after replacement
    optimizer.clearBufferPool();
    EXPECT_EQ(optimizer.pooledBufferCount(), 0u);
    EXPECT_EQ(static_cast<double>(c[0]), 1.0);

    // Concurrent callers of one key share one buffer.
    std::vector<MLMultiArray> got(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] { got[t] = optimizer.getPooledBuffer("k", {64}, MLMultiArrayDataType::float32); });
    for (auto& th : threads) th.join();
    for (int t = 1; t < 4; ++t) EXPECT_TRUE(got[0].isIdenticalTo(got[t]));
}

TEST(ANEMemoryOptimizer, OptimizedCopyOnDenseAndPaddedDestinations) {
    ANEMemoryOptimizer optimizer;
    std::vector<float> ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

    MLMultiArray eight({8}, MLMultiArrayDataType::float32);
    resetData(eight, -1.0);
    optimizer.optimizedCopy(ten, eight, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(static_cast<double>(eight[i]), -1.0);
    for (int i = 3; i < 8; ++i) EXPECT_EQ(static_cast<double>(eight[i]), i - 2.0);

    MLMultiArray twenty({20}, MLMultiArrayDataType::float32);
    resetData(twenty, -1.0);
    optimizer.optimizedCopy(ten, twenty, 3, true);
    EXPECT_EQ(static_cast<double>(twenty[2]), -1.0);
    EXPECT_EQ(static_cast<double>(twenty[12]), 10.0);
    for (int i = 13; i < 20; ++i) EXPECT_EQ(static_cast<double>(twenty[i]), 0.0);

    // Padded [2, 3]: values land in logical order, padding is never written.
    MLMultiArray padded = ANEMemoryUtils::createAlignedArray({2, 3}, MLMultiArrayDataType::float32, true);
    std::memset(padded.dataPointer(), 0xFF, padded.byteLength());
    optimizer.optimizedCopy(std::vector<float>{1, 2, 3, 4}, padded, 1, true);
    std::vector<double> logical;
    for (int i = 0; i < 6; ++i) logical.push_back(padded[i]);
    EXPECT_TRUE(std::isnan(logical[0]));  // untouched before the offset
    EXPECT_EQ(std::vector<double>(logical.begin() + 1, logical.end()), (std::vector<double>{1, 2, 3, 4, 0}));
    std::uint32_t gap;
    std::memcpy(&gap, padded.data<float>() + 3, sizeof gap);
    EXPECT_EQ(gap, 0xFFFFFFFFu);

    MLMultiArray ints({4}, MLMultiArrayDataType::int32);
    optimizer.optimizedCopy(ten, ints, 0, true);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(static_cast<double>(ints[i]), 0.0);

    EXPECT_EQ(kindOf([&] { optimizer.optimizedCopy(ten, eight, 9); }), Kind::invalidArrayBounds);
    EXPECT_EQ(kindOf([&] { optimizer.optimizedCopy(ten, eight, -1); }), Kind::invalidArrayBounds);
    EXPECT_NO_THROW(optimizer.optimizedCopy(ten, eight, 8, true));  // offset == count copies nothing
}

TEST(MultiArrayAdditions, ResetDataAcrossTypesAndLayouts) {
    struct Case {
        MLMultiArrayDataType type;
        std::vector<std::int64_t> strides;
        double value, expected;
    };
    for (const auto& c : std::vector<Case>{{MLMultiArrayDataType::float16, {3, 1}, 0, 0},
                                          {MLMultiArrayDataType::float16, {3, 1}, 1.5, 1.5},
                                          {MLMultiArrayDataType::float32, {16, 1}, 2.25, 2.25},
                                          {MLMultiArrayDataType::float64, {3, 1}, -4, -4},
                                          {MLMultiArrayDataType::int32, {3, 1}, 7.9, 7},
                                          {MLMultiArrayDataType::int32, {16, 1}, 0, 0}}) {
        MLMultiArray a = filled({2, 3}, c.type, c.strides);
        if (c.strides[0] == 16) std::memset(a.data<char>() + 3 * 4, 0x7F, 4);  // mark one padding slot
        resetData(a, c.value);
        for (std::int64_t i = 0; i < 6; ++i) EXPECT_EQ(static_cast<double>(a[i]), c.expected);
        if (c.strides[0] == 16) {
            EXPECT_EQ(a.data<unsigned char>()[3 * 4], 0x7F);
        }
    }
    MLMultiArray empty({0}, MLMultiArrayDataType::float32);
    EXPECT_NO_THROW(resetData(empty, 1.0));
    EXPECT_NO_THROW(prefetchToNeuralEngine(empty));
    EXPECT_NO_THROW(prefetchToNeuralEngine(MLMultiArray({3}, MLMultiArrayDataType::float16)));
}

TEST(MultiArrayAdditions, CopyDataConvertsAndReshapes) {
    MLMultiArray dense = filled({2, 3}, MLMultiArrayDataType::float32, {3, 1});
    MLMultiArray same({2, 3}, MLMultiArrayDataType::float32);
    copyData(same, dense);
    EXPECT_EQ(static_cast<double>(same[5]), 6.0);

    MLMultiArray half({2, 3}, MLMultiArrayDataType::float16, {16, 1});
    copyData(half, dense);
    for (std::int64_t i = 0; i < 6; ++i) EXPECT_EQ(static_cast<double>(half[i]), i + 1.0);

    MLMultiArray flat({6}, MLMultiArrayDataType::int32);
    copyData(flat, half);
    EXPECT_EQ(flat[4].int32Value(), 5);

    MLMultiArray bigger({7}, MLMultiArrayDataType::float32);
    EXPECT_EQ(kindOf([&] { copyData(bigger, dense); }), Kind::invalidShape);
}
