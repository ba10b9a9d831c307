#include "platform/coreml/float16.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

using zov::platform::coreml::SoftFloat16;

namespace {

std::uint16_t softHalfBits(float v) {
    const SoftFloat16 h(v);
    std::uint16_t bits;
    std::memcpy(&bits, &h, 2);
    return bits;
}

float softHalfValue(std::uint16_t bits) {
    SoftFloat16 h;
    std::memcpy(&h, &bits, 2);
    return h;
}

bool isHalfNaN(std::uint16_t bits) { return (bits & 0x7c00u) == 0x7c00u && (bits & 0x3ffu) != 0; }

}  // namespace

TEST(SoftFloat16, RoundsToNearestEvenAndSaturatesToInfinity) {
    struct Case {
        float value;
        std::uint16_t bits;
    };
    const Case cases[] = {
        {0.0f, 0x0000},          {-0.0f, 0x8000},          {1.0f, 0x3c00},           {-2.0f, 0xc000},
        {0.1f, 0x2e66},          {65504.0f, 0x7bff},       {65519.0f, 0x7bff},       {65520.0f, 0x7c00},
        {1e10f, 0x7c00},         {-INFINITY, 0xfc00},      {0x1p-14f, 0x0400},       {0x1p-24f, 0x0001},
        {0x1p-25f, 0x0000},      {0x3p-25f, 0x0002},       {0x1.002p0f, 0x3c00},     {0x1.006p0f, 0x3c02},
        {0x1.ffcp-15f, 0x0400},  {-0x1p-26f, 0x8000},
    };
    for (const auto& c : cases) EXPECT_EQ(softHalfBits(c.value), c.bits) << c.value;
    EXPECT_TRUE(isHalfNaN(softHalfBits(NAN)));
}

TEST(SoftFloat16, EveryHalfSurvivesTheTripThroughFloat) {
    for (std::uint32_t bits = 0; bits <= 0xffff; ++bits) {
        const float v = softHalfValue(std::uint16_t(bits));
        if (isHalfNaN(std::uint16_t(bits))) {
            EXPECT_TRUE(std::isnan(v)) << bits;
            continue;
        }
        ASSERT_EQ(softHalfBits(v), bits) << v;
    }
    EXPECT_EQ(softHalfValue(0x0001), 0x1p-24f);
    EXPECT_EQ(softHalfValue(0x7bff), 65504.0f);
    EXPECT_EQ(softHalfValue(0xfc00), -INFINITY);
}

#if defined(__FLT16_MAX__)
// Where the compiler has a half type, the software one must agree with it bit for bit.
TEST(SoftFloat16, AgreesWithTheCompilersHalf) {
    for (std::uint64_t pattern = 0; pattern <= 0xffffffffu; pattern += 4099) {
        const auto u = std::uint32_t(pattern);
        float v;
        std::memcpy(&v, &u, 4);
        const _Float16 reference = static_cast<_Float16>(v);
        std::uint16_t want;
        std::memcpy(&want, &reference, 2);
        if (isHalfNaN(want)) {
            ASSERT_TRUE(isHalfNaN(softHalfBits(v))) << u;
            continue;
        }
        ASSERT_EQ(softHalfBits(v), want) << std::hex << u;
    }
    for (std::uint32_t bits = 0; bits <= 0xffff; ++bits) {
        _Float16 h;
        const auto b = std::uint16_t(bits);
        std::memcpy(&h, &b, 2);
        if (!isHalfNaN(b)) ASSERT_EQ(softHalfValue(b), static_cast<float>(h)) << bits;
    }
}
#endif
