#include "speech/tts/frontend/tivra_scalar.hpp"

#include <gtest/gtest.h>

namespace zov::speech {
namespace {

std::string afterPushing(std::u32string start, char32_t c) {
    TivraStringAppender a;
    for (char32_t s : start) a.push(s);
    a.push(c);
    return a.string();
}

TEST(TivraStringAppender, CommaAndFullStopTidyWhatTheyFollow) {
    struct Case {
        std::u32string buffer;
        char32_t pushed;
        std::string expected;
    } cases[] = {
        {U"word ", U'.', "word."},       {U"wait..", U'.', "wait."},     {U"really?!", U',', "really,"},
        {U"5$", U'.', "5$."},            {U"a$", U'.', "a."},            {U"$", U'.', "."},
        {U"x \t(", U',', "x,"},          {U"a/b-_~", U'.', "a/b."},      {U"", U'.', "."},
        {U"x\"", U'.', "x\"."},          {U"x'", U'.', "x'."},           {U"x%", U',', "x%,"},
        {U"x&", U'.', "x&."},            {U"x#", U'.', "x#."},           {U"x+", U'.', "x+."},
        {U"x@", U'.', "x@."},            {U"é ", U'.', "é."},            {U"a ", U'!', "a !"},
    };
    for (const auto& c : cases) EXPECT_EQ(afterPushing(c.buffer, c.pushed), c.expected);
}

TEST(TivraStringAppender, PushWhitespaceAddsOneSpaceAfterText) {
    TivraStringAppender a;
    a.pushWhitespace();
    EXPECT_EQ(a.string(), "");
    a.pushString(std::string_view("hi"));
    a.pushWhitespace();
    a.pushWhitespace();
    EXPECT_EQ(a.string(), "hi ");
    a.push(U'\t');
    a.pushWhitespace();
    EXPECT_EQ(a.string(), "hi \t");
}

TEST(TivraStringAppender, EndingTests) {
    auto with = [](std::u32string s) {
        TivraStringAppender a;
        a.pushString(s);
        return a;
    };
    for (auto s : {U"n", U"N.", U"see n", U"(n"}) EXPECT_TRUE(with(s).endsWithN()) << TivraScalar::utf8(s);
    for (auto s : {U"in", U"No", U"", U".", U"én"}) EXPECT_FALSE(with(s).endsWithN()) << TivraScalar::utf8(s);
    for (auto s : {U"1", U"room 1 ", U"-1"}) EXPECT_TRUE(with(s).endsWithOne()) << TivraScalar::utf8(s);
    for (auto s : {U"21", U"1.1", U"1,1", U"", U"11 "}) EXPECT_FALSE(with(s).endsWithOne()) << TivraScalar::utf8(s);
    for (auto s : {U"5 ", U"x 5  "}) EXPECT_TRUE(with(s).endsWithSpacedDigit()) << TivraScalar::utf8(s);
    for (auto s : {U"5", U"a ", U" ", U""}) EXPECT_FALSE(with(s).endsWithSpacedDigit()) << TivraScalar::utf8(s);
}

TEST(TivraScalar, SplittingAndTrimming) {
    using V = std::vector<std::u32string>;
    EXPECT_EQ(TivraScalar::split(U"", U','), V{U""});
    EXPECT_EQ(TivraScalar::split(U"a,,b", U','), (V{U"a", U"", U"b"}));
    EXPECT_EQ(TivraScalar::split(U",a,", U','), (V{U"", U"a", U""}));
    EXPECT_EQ(TivraScalar::splitWhitespace(U"a  b"), (V{U"a", U"b"}));
    EXPECT_EQ(TivraScalar::splitWhitespace(U"\u00A0a\u2003b\n"), (V{U"a", U"b"}));
    EXPECT_EQ(TivraScalar::splitWhitespace(U"  "), V{});
    EXPECT_EQ(TivraScalar::trimWhitespace(U" \u3000x y\t"), U"x y");
    EXPECT_EQ(TivraScalar::trimWhitespace(U" \n "), U"");
}

TEST(TivraScalar, ClassificationAndAscii) {
    for (char32_t c : {U'a', U'Z', U'7', U'é', U'ж', U'٣', U'Ⅻ', U'½'})
        EXPECT_TRUE(TivraScalar::isAlphanumeric(c)) << std::hex << static_cast<unsigned>(c);
    for (char32_t c : {U'_', U'-', U' ', U'\u0301', U'€', U'\u2013'})
        EXPECT_FALSE(TivraScalar::isAlphanumeric(c)) << std::hex << static_cast<unsigned>(c);
    EXPECT_EQ(TivraScalar::ascii(U"abc!"), "abc!");
    EXPECT_EQ(TivraScalar::ascii(U"abé"), std::nullopt);
    EXPECT_EQ(TivraScalar::ascii(U""), "");
}

TEST(TivraScalar, InvalidUtf8ReadsAsReplacementScalars) {
    EXPECT_EQ(TivraScalar::scalars("a\xff" "b\xc3"), U"a\uFFFDb\uFFFD");
}

}  // namespace
}  // namespace zov::speech
