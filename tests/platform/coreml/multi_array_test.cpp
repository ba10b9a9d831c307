#include "platform/coreml/features.hpp"
#include "platform/coreml/multi_array.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace zov::platform::coreml;

TEST(MLMultiArray, OwnedArrayIsDenseAlignedAndZeroed) {
    MLMultiArray a({2, 3, 4}, MLMultiArrayDataType::float32);
    EXPECT_EQ(a.strides(), (Strides{12, 4, 1}));
    EXPECT_EQ(a.count(), 24);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.dataPointer()) % 64, 0u);
    EXPECT_TRUE(a.isDense());
    for (std::int64_t i = 0; i < a.count(); ++i) EXPECT_EQ(static_cast<double>(a[i]), 0.0);
    EXPECT_EQ(static_cast<std::int32_t>(a.dataType()), 65568);
}

TEST(MLMultiArray, RawDataTypeValues) {
    EXPECT_EQ(static_cast<std::int32_t>(MLMultiArrayDataType::float16), 65552);
    EXPECT_EQ(static_cast<std::int32_t>(MLMultiArrayDataType::float64), 65600);
    EXPECT_EQ(static_cast<std::int32_t>(MLMultiArrayDataType::int32), 131104);
    EXPECT_EQ(elementSize(MLMultiArrayDataType::float16), 2u);
    EXPECT_EQ(elementSize(MLMultiArrayDataType::float64), 8u);
    EXPECT_EQ(elementSize(MLMultiArrayDataType::int32), 4u);
}

TEST(MLMultiArray, LinearSubscriptFollowsStridesOfPaddedArray) {
    MLMultiArray a({2, 3}, MLMultiArrayDataType::float32, {16, 1});
    EXPECT_FALSE(a.isDense());
    for (std::int64_t i = 0; i < 6; ++i) a[i] = static_cast<double>(i + 1);
    const float* p = a.data<float>();
    EXPECT_EQ(p[0], 1.0f);
    EXPECT_EQ(p[2], 3.0f);
    EXPECT_EQ(p[16], 4.0f);
    EXPECT_EQ(p[18], 6.0f);
    EXPECT_EQ(p[3], 0.0f);  // padding untouched
    EXPECT_EQ(static_cast<double>(a[{1, 2}]), 6.0);
    EXPECT_EQ(a.offsetOf(5), 18);
}

TEST(MLMultiArray, CopiesShareOneObject) {
    MLMultiArray a({4}, MLMultiArrayDataType::int32);
    MLMultiArray b = a;
    b[2] = 7;
    EXPECT_TRUE(a.isIdenticalTo(b));
    EXPECT_EQ(a[2].int32Value(), 7);
    MLMultiArray c({4}, MLMultiArrayDataType::int32);
    EXPECT_FALSE(a.isIdenticalTo(c));
}

TEST(MLMultiArray, RejectsBadLayouts) {
    EXPECT_THROW(MLMultiArray({2, 3}, MLMultiArrayDataType::float32, {1}), CoreMLError);
    EXPECT_THROW(MLMultiArray({2, -1}, MLMultiArrayDataType::float32), CoreMLError);
    EXPECT_THROW(MLMultiArray({2, 3}, MLMultiArrayDataType::float32, {3, -1}), CoreMLError);
    float buf[6];
    EXPECT_THROW(MLMultiArray(buf, {2, 3}, MLMultiArrayDataType::float32, {3, 1}, nullptr, 20), CoreMLError);
    EXPECT_THROW(MLMultiArray(nullptr, {2}, MLMultiArrayDataType::float32, {1}, nullptr), CoreMLError);
    EXPECT_THROW(MLMultiArray({2}, static_cast<MLMultiArrayDataType>(7)), CoreMLError);
}

TEST(MLMultiArray, SubscriptOutOfRangeThrows) {
    MLMultiArray a({2, 3}, MLMultiArrayDataType::float32);
    EXPECT_THROW(a[6], CoreMLError);
    EXPECT_THROW(a[-1], CoreMLError);
    EXPECT_THROW((a[{2, 0}]), CoreMLError);
    EXPECT_THROW((a[{0, 0, 0}]), CoreMLError);
    EXPECT_THROW(MLMultiArray().shape(), CoreMLError);
}

TEST(MLMultiArray, BorrowedMemoryIsReleasedOnceByTheLastHandle) {
    std::vector<float> storage = {1, 2, 3, 4};
    int released = 0;
    {
        MLMultiArray a(storage.data(), {2, 2}, MLMultiArrayDataType::float32, {2, 1},
                       [&](void* p) {
                           EXPECT_EQ(p, storage.data());
                           ++released;
                       });
        MLMultiArray copy = a;
        EXPECT_EQ(static_cast<double>(copy[3]), 4.0);
        a = MLMultiArray();
        EXPECT_EQ(released, 0);
    }
    EXPECT_EQ(released, 1);
}

TEST(MLMultiArray, CopyConvertsThroughStridesBothWays) {
    MLMultiArray padded({2, 3}, MLMultiArrayDataType::float32, {16, 1});
    for (std::int64_t i = 0; i < 6; ++i) padded[i] = 0.5 * static_cast<double>(i);
    MLMultiArray dense({2, 3}, MLMultiArrayDataType::float16);
    copyMultiArray(padded, dense);
    for (std::int64_t i = 0; i < 6; ++i) EXPECT_EQ(static_cast<double>(dense[i]), 0.5 * static_cast<double>(i));

    MLMultiArray back({2, 3}, MLMultiArrayDataType::int32, {8, 2});
    copyMultiArray(dense, back);
    EXPECT_EQ(back[5].int32Value(), 2);  // 2.5 truncates
    EXPECT_EQ(back.data<std::int32_t>()[1], 0);  // the gaps between strided elements stay untouched

    MLMultiArray other({3, 2}, MLMultiArrayDataType::float32);
    EXPECT_THROW(copyMultiArray(padded, other), CoreMLError);
}

TEST(MLMultiArray, EmptyAndScalarShapes) {
    MLMultiArray empty({0, 5}, MLMultiArrayDataType::float32);
    EXPECT_EQ(empty.count(), 0);
    EXPECT_EQ(empty.extentElements(), 0);
    MLMultiArray scalar(Shape{}, MLMultiArrayDataType::float64);
    EXPECT_EQ(scalar.count(), 1);
    scalar[0] = 3.25;
    EXPECT_EQ(static_cast<double>(scalar[0]), 3.25);
}

TEST(MLFeatureValue, TypesAndAccessors) {
    MLMultiArray a({1}, MLMultiArrayDataType::float32);
    MLFeatureValue v(a);
    EXPECT_EQ(v.type(), MLFeatureType::multiArray);
    EXPECT_TRUE(v.multiArrayValue()->isIdenticalTo(a));
    EXPECT_EQ(MLFeatureValue::withInt64(5).type(), MLFeatureType::int64);
    EXPECT_EQ(MLFeatureValue::withDouble(2.5).doubleValue(), 2.5);
    EXPECT_EQ(MLFeatureValue::withString("hi").stringValue(), "hi");
    EXPECT_FALSE(MLFeatureValue::withString("hi").multiArrayValue());
    EXPECT_EQ(MLFeatureValue::withDouble(2.5).stringValue(), "");

    MLDictionaryFeatureProvider p(std::map<std::string, MLMultiArray>{{"a", a}});
    EXPECT_EQ(p.featureNames(), (std::set<std::string>{"a"}));
    EXPECT_TRUE(p.multiArray("a")->isIdenticalTo(a));
    EXPECT_FALSE(p.featureValue("b"));
}
