#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

#include "platform/text/text.hpp"

namespace zov::text {
namespace {

TEST(TextProperties, AlphabeticEmojiAndNumericValue) {
    struct Case { char32_t c; bool alphabetic, emoji, numeric; };
    const Case cases[] = {
        {U'a', true, false, false},     {U'\u0905', true, false, false},  // Devanagari letter
        {U'#', false, true, false},     {U'*', false, true, false},
        {U'7', false, true, true},      {U'\u00BD', false, false, true},  // one half
        {U'\u0663', false, false, true}, {U'\u2167', true, false, true},  // Arabic-Indic three, roman eight
        {U'\U0001F600', false, true, false}, {U'-', false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isAlphabetic(c.c), c.alphabetic) << std::hex << static_cast<unsigned>(c.c);
        EXPECT_EQ(hasEmojiProperty(c.c), c.emoji) << std::hex << static_cast<unsigned>(c.c);
        EXPECT_EQ(hasNumericValue(c.c), c.numeric) << std::hex << static_cast<unsigned>(c.c);
    }
}

TEST(SpellOut, EnglishCardinalWords) {
    EXPECT_EQ(spellOut(0), "zero");
    EXPECT_EQ(spellOut(24), "twenty-four");
    EXPECT_EQ(spellOut(101), "one hundred one");
    EXPECT_EQ(spellOut(1234), "one thousand two hundred thirty-four");
    EXPECT_EQ(spellOut(-12), "minus twelve");
    EXPECT_TRUE(spellOut(std::numeric_limits<std::int64_t>::max()).has_value());
}

TEST(SpellOut, ManyThreadsGiveTheSameWords) {
    std::vector<std::string> expected;
    for (int n = 0; n < 500; ++n) expected.push_back(*spellOut(n * 7919));
    std::vector<std::thread> threads;
    std::vector<int> faults(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 4; ++round)
                for (int n = 0; n < 500; ++n)
                    if (spellOut(n * 7919) != expected[n]) ++faults[t];
        });
    for (auto& th : threads) th.join();
    for (int f : faults) EXPECT_EQ(f, 0);
}

}  // namespace
}  // namespace zov::text
