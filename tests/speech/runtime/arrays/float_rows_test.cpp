// The one float reader of model outputs: every data type, through strides.
#include <gtest/gtest.h>

#include "speech/runtime/float_rows.hpp"

namespace zov::speech {
namespace {

namespace cm = platform::coreml;

TEST(FloatRows, ReadsEveryDataTypeThroughTheStrides) {
    for (auto type : {cm::MLMultiArrayDataType::float16, cm::MLMultiArrayDataType::float32,
                      cm::MLMultiArrayDataType::float64, cm::MLMultiArrayDataType::int32}) {
        SCOPED_TRACE(cm::dataTypeName(type));
        // [1, 3, 2] with rows padded to 5 elements.
        cm::MLMultiArray a({1, 3, 2}, type, {15, 5, 1});
        for (std::int64_t i = 0; i < 3; ++i)
            for (std::int64_t j = 0; j < 2; ++j) a[{0, i, j}] = static_cast<double>(10 * i + j);
        EXPECT_EQ(FloatRows::all(a), (std::vector<float>{0, 1, 10, 11, 20, 21}));
        std::vector<float> column(3), row(2);
        FloatRows::readRank3(a, 1, 1, column);
        EXPECT_EQ(column, (std::vector<float>{1, 11, 21}));
        FloatRows::readRank3(a, 2, 2, row);
        EXPECT_EQ(row, (std::vector<float>{20, 21}));
        std::vector<float> tooMany(4);
        EXPECT_THROW(FloatRows::readRank3(a, 1, 1, tooMany), cm::CoreMLError);
        EXPECT_THROW(FloatRows::read(a, -1, 1, row), cm::CoreMLError);
    }
    EXPECT_TRUE(FloatRows::all(cm::MLMultiArray()).empty());
}

}  // namespace
}  // namespace zov::speech
