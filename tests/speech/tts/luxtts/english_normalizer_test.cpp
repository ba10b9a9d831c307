#include "speech/tts/luxtts/english_normalizer.hpp"

#include <gtest/gtest.h>

#include "platform/text/text.hpp"

namespace zov::speech {
namespace {

namespace N = LuxTtsEnglishNormalizer;

// The normaliser's output with runs of spaces collapsed and the ends trimmed,
// as the G2P reads it.
std::string spoken(const std::string& text) {
    std::string out;
    for (char c : N::normalize(text))
        if (c != ' ' || (!out.empty() && out.back() != ' ')) out += c;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

TEST(LuxTtsEnglishNormalizerTest, NumbersMoneyAndFractions) {
    const std::pair<const char*, const char*> cases[] = {
        {"1905", "nineteen oh five"},
        {"2010", "twenty ten"},
        {"1900", "nineteen hundred"},
        {"2000", "two thousand"},
        {"2005", "two thousand five"},
        {"1000", "one thousand"},
        {"3000", "three thousand"},
        {"1234", "twelve thirty-four"},
        {"12,345", "twelve thousand, three hundred forty-five"},
        {"3.14", "three point fourteen"},
        {"45%", "forty-five percent"},
        {"3.5%", "three point five percent"},
        {"$1.50", "one dollar, fifty cents"},
        {"$1.5", "one dollar, five cents"},
        {"$3", "three dollars"},
        {"$0", "zero dollars"},
        {"$.25", "twenty-five cents"},
        {"$1.2.3", "one point two . three dollars"},
        {"£3", "three pounds"},
        {"£3.50", "three pounds. fifty"},
        {"1/2", "one half"},
        {"3/4", "three quarters"},
        {"5/2", "five halves"},
        {"2/3", "two third"},
        {"1/8", "one eighth"},
        {"21st", "twenty-first"},
        {"12th", "twelfth"},
        {"100th", "one hundredth"},
        {"2nd", "second"},
        {"1th", "first"},
        {"1,2,3", "one hundred twenty-three"},
        {"99999999999999999999", "zero"},
        {"1000000000000000000", "one million trillion"},
        {"7005001", "seven million, five thousand, one"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(spoken(in), out) << in;
}

TEST(LuxTtsEnglishNormalizerTest, AbbreviationsAndPunctuation) {
    const std::pair<const char*, const char*> cases[] = {
        {"Dr. Smith", "doctor. Smith"},
        {"MRS Jones", "misess Jones"},
        {"the 1st st", "the first saint"},
        {"btw, etc", "by the way, et cetera"},
        {"Stop... go", "Stop\u2026 go"},
        {"Stop.... go", "Stop\u2026. go"},
        {"\u201Chi\u201D\uFF0C\u2018x\u2019\u3002", "\"hi\",'x'."},
        {"a\u00B7\u00B7\u00B7b\u30FB\u30FB\u30FBc\u22EF", "a\u2026b\u2026c\u2026"},
        {"mister", "mister"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(spoken(in), out) << in;
}

TEST(LuxTtsEnglishNormalizerTest, WordHelpers) {
    EXPECT_EQ(N::cardinalWords(-12), "minus twelve");
    EXPECT_EQ(N::cardinalWords(INT64_MIN).rfind("minus nine million", 0), 0u);
    EXPECT_EQ(N::ordinalize("twenty"), "twentieth");
    EXPECT_EQ(N::ordinalize("one hundred twenty-one"), "one hundred twenty-first");
    EXPECT_EQ(N::ordinalWords("th"), "th");
    EXPECT_EQ(N::expandFraction(3, 0), " three zeroth ");
    text::Regex digits("([0-9])(x)?");
    EXPECT_EQ(N::replace(digits, "a1b2x", [](const std::vector<std::string>& g) { return "<" + g[1] + g[2] + ">"; }),
              "a<1>b<2x>");
}

}  // namespace
}  // namespace zov::speech
