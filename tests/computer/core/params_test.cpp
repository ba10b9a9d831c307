#include "computer/core/params.hpp"

#include <gtest/gtest.h>

using namespace zov::computer;
using nlohmann::json;

namespace {

ComputerParams with(json value) { return ComputerParams(json{{"k", value}}); }

TEST(ComputerParams, Strings) {
    EXPECT_EQ(with("  ").rawString("k"), "  ");
    EXPECT_EQ(with("  ").string("k"), std::nullopt);
    EXPECT_EQ(with("\n inner  ").string("k"), "inner");
    EXPECT_EQ(with("").rawString("k"), std::nullopt);
    EXPECT_EQ(with(5).rawString("k"), std::nullopt);
}

TEST(ComputerParams, Integers) {
    using I = std::optional<std::int64_t>;
    struct Case {
        json value;
        I expected;
    };
    std::vector<Case> cases = {
        {12, 12},          {3.9, 3},           {-3.9, -3},        {true, 1},          {" 42 ", 42},
        {"+7", 7},         {"-0", 0},          {"\t-9", -9},      {"42\n", I{}},      {"4 2", I{}},
        {"0x10", I{}},     {"+", I{}},         {"", I{}},         {"12.0", I{}},      {"99999999999999999999", I{}},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775808", I{}},
        {1e30, I{}},       {-1e30, I{}},       {18446744073709551615ull, I{}},
        {json::array(), I{}}, {nullptr, I{}},
    };
    for (auto& c : cases) EXPECT_EQ(with(c.value).int_("k"), c.expected) << c.value.dump();
    EXPECT_EQ(ComputerParams().int_("k"), std::nullopt);
}

TEST(ComputerParams, Booleans) {
    using B = std::optional<bool>;
    struct Case {
        json value;
        B expected;
    };
    std::vector<Case> cases = {{true, true},   {1, true},     {2, true},      {false, false}, {0, false},
                               {"YES", true},  {"True", true}, {"1", true},   {"no", false},  {"0", false},
                               {"", false},    {"true ", false}, {nullptr, B{}}, {json::array(), B{}}};
    for (auto& c : cases) EXPECT_EQ(with(c.value).bool_("k"), c.expected) << c.value.dump();
}

TEST(ComputerParams, NumbersFromOutsideAreRangeChecked) {
    EXPECT_EQ(with(true).number("k"), 1.0);
    EXPECT_EQ(with("5").number("k"), std::nullopt);
    EXPECT_EQ(with(7.9).unsigned32("k"), 7u);
    EXPECT_EQ(with(4294967295.0).unsigned32("k"), 4294967295u);
    EXPECT_EQ(with(4294967296.0).unsigned32("k"), std::nullopt);
    EXPECT_EQ(with(-1).unsigned32("k"), std::nullopt);
    EXPECT_EQ(with(1e30).unsigned32("k"), std::nullopt);
    EXPECT_EQ(with("3").unsigned32("k"), std::nullopt);
}

}  // namespace
