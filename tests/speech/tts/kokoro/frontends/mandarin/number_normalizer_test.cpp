#include "speech/tts/kokoro/frontends/mandarin/number_normalizer.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zov::speech {
namespace {

namespace N = MandarinNumberNormalizer;

TEST(MandarinNumberNormalizer, ReadsNumbersInText) {
    const std::pair<const char*, const char*> cases[] = {
        {"2024年3月5日", "二零二四年三月五日"}, {"2024年3月5号", "二零二四年三月五日"},
        {"2024-03-05", "二零二四年三月五日"}, {"2024/3/5", "二零二四年三月五日"},
        {"2024年12月", "二零二四年十二月"},   {"1998年", "一九九八年"},
        {"8:05", "八点五分"},                 {"12:30:45", "十二点三十分四十五秒"},
        {"10:00", "十点零分"},                {"¥100", "一百元"},
        {"￥100", "一百元"},                  {"$3.50", "三点五美元"},
        {"€2", "二欧元"},                     {"£0.99", "零点九九英镑"},
        {"50%", "百分之五十"},                {"12.5%", "百分之十二点五"},
        {"3/4", "四分之三"},                  {"3.14", "三点一四"},
        {"3.0", "三"},                        {"3.00", "三"},
        {"10.10", "十点一"},                  {"10", "十"},
        {"110", "一百一十"},                  {"1005", "一千零五"},
        {"1010", "一千零一十"},               {"10001", "一万零一"},
        {"100015", "十万零一十五"},           {"100000001", "一亿零一"},
        {"100001000", "一亿一千"},            {"1000000000000", "一兆"},
        {"007", "七"},                        {"0", "零"},
        {"20000", "二万"},                    {"2", "二"},
        {"我有3个苹果", "我有三个苹果"},      {"没有数字", "没有数字"},
        {"12345678901234567", "一二三四五六七八九零一二三四五六七"},
        {"99999999999999999999", "99999999999999999999"},
        {"$99999999999999999999", "九九九九九九九九九九九九九九九九九九九九美元"},
        {"１２", "１２"},                     {"１９９８年", "一九九八年"},
        {"１.５", "一点五"},                  {"１/２", "２分之１"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(N::normalize(in), out) << in;
}

TEST(MandarinNumberNormalizer, CardinalDecimalAndDigits) {
    EXPECT_EQ(N::cardinal(-15), "负十五");
    EXPECT_EQ(N::cardinal(1000000000000000), "一千兆");
    EXPECT_EQ(N::cardinal(10000000000000000), "一零零零零零零零零零零零零零零零零");
    EXPECT_EQ(N::cardinal(std::numeric_limits<std::int64_t>::min()), "负九二二三三七二零三六八五四七七五八零八");
    EXPECT_EQ(N::decimal("0.50"), "零点五");
    EXPECT_EQ(N::decimal("12"), "十二");
    EXPECT_EQ(N::digitString("-1.0x"), "负一点零");
}

}  // namespace
}  // namespace zov::speech
