#include "speech/tts/frontend/say_as_interpreter.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include <random>
#include <thread>

#include "tests/speech/tts/frontend/inflect_reference.hpp"

namespace zov::speech {
namespace {

using SayAsInterpreter::interpret;

struct Case {
    const char* content;
    const char* kind;
    std::optional<std::string> format;
    const char* spoken;
};

TEST(SayAsInterpreter, KindsAndTheirRenderings) {
    const Case cases[] = {
        // kind matching and trimming
        {" 42 ", " Cardinal ", {}, "forty-two"},
        {" x ", "foo", {}, " x "},
        {"ABC", "characters", {}, "A B C"},
        {"R2-D2", "spell-out", {}, "R 2 - D 2"},
        {"A B", "characters", {}, "A   B"},
        // cardinal
        {"1,234", "number", {}, "one thousand two hundred thirty-four"},
        {"-12", "cardinal", {}, "minus twelve"},
        {"3.5", "cardinal", {}, "3.5"},
        {"12-3", "cardinal", {}, "12-3"},
        {"abc", "cardinal", {}, "abc"},
        {"99999999999999999999", "cardinal", {}, "99999999999999999999"},
        // ordinal
        {"21", "ordinal", {}, "twenty-first"},
        {"3rd", "ordinal", {}, "third"},
        {"-3", "ordinal", {}, "third"},
        {"112", "ordinal", {}, "one hundred twelfth"},
        {"20", "ordinal", {}, "twentieth"},
        {"0", "ordinal", {}, "zeroth"},
        // year
        {"1066", "year", {}, "ten sixty-six"},
        {"2000", "year", {}, "two thousand"},
        {"2010", "year", {}, "twenty ten"},
        {"2005", "year", {}, "two thousand five"},
        {"1905", "year", {}, "nineteen oh five"},
        {"1900", "year", {}, "nineteen hundred"},
        {"999", "year", {}, "nine hundred ninety-nine"},
        {" abc", "year", {}, " abc"},
        // digits and telephone
        {"a1b2", "digits", {}, "one two"},
        {"abc", "digits", {}, ""},
        {"(555) 010-9999", "telephone", {}, "five five five zero one zero nine nine nine nine"},
        // date
        {"12/25/2024", "date", {}, "December twenty-fifth twenty twenty-four"},
        {"25.12.2024", "date", "dmy", "twenty-fifth December twenty twenty-four"},
        {"2024-03-15", "date", "YMD", "twenty twenty-four March fifteenth"},
        {"13/01/2024", "date", {}, "13/01/2024"},
        {"1/2", "date", {}, "1/2"},
        {"7", "date", "m", "July"},
        {"3/4", "date", "md", "March fourth"},
        {"no digits", "date", {}, "no digits"},
        // time
        {"7", "time", {}, "7"},
        {"12:00", "time", {}, "twelve o'clock"},
        {"3:05:30", "time", {}, "three oh five"},
        {"10:45", "time", {}, "ten forty-five"},
        {"5'30\"", "time", {}, "five minutes thirty seconds"},
        {"1'", "time", {}, "one minute"},
        // fraction
        {"3/4", "fraction", {}, "three quarters"},
        {"1/2", "fraction", {}, "one half"},
        {"2/3", "fraction", {}, "two thirds"},
        {"1/100", "fraction", {}, "one one hundredth"},
        {"1 1/2", "fraction", {}, "one and one half"},
        {"1+1/2", "fraction", {}, "one and one half"},
        {"1/0", "fraction", {}, "1/0"},
        {"3/1", "fraction", {}, "three firsts"},
    };
    for (const Case& c : cases) EXPECT_EQ(interpret(c.content, c.kind, c.format), c.spoken) << c.kind << " " << c.content;
}

TEST(SayAsInterpreter, NumbersAgreeWithInflect) {
    std::mt19937_64 rng(35);
    std::vector<long long> cardinals = {0, 1, 13, 100, 101, 1000, 1001, 100000, 1000000, 1000000000};
    for (int i = 0; i < 300; ++i) cardinals.push_back(static_cast<long long>(rng() % 1000000001ULL));
    std::vector<long long> ordinals;
    for (long long n = 1; n <= 1000; ++n) ordinals.push_back(n);
    const auto cardinalWords = test::inflectWords(cardinals, "cardinal");
    const auto ordinalWords = test::inflectWords(ordinals, "ordinal");
    if (std::system("/usr/bin/python3 -c 'import inflect' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3-inflect is missing";
    ASSERT_EQ(cardinalWords.size(), std::set<long long>(cardinals.begin(), cardinals.end()).size());
    ASSERT_EQ(ordinalWords.size(), ordinals.size());
    for (long long n : cardinals) EXPECT_EQ(interpret(std::to_string(n), "cardinal"), cardinalWords.at(n)) << n;
    for (long long n : ordinals) EXPECT_EQ(interpret(std::to_string(n), "ordinal"), ordinalWords.at(n)) << n;
}

TEST(SayAsInterpreter, SameAnswersOnManyThreads) {
    const Case cases[] = {{"1984", "year", {}, "nineteen eighty-four"},
                          {"12/25/2024", "date", {}, "December twenty-fifth twenty twenty-four"},
                          {"742", "ordinal", {}, "seven hundred forty-second"}};
    std::vector<std::thread> threads;
    std::vector<int> faults(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round)
                for (const Case& c : cases)
                    if (interpret(c.content, c.kind, c.format) != c.spoken) ++faults[t];
        });
    for (auto& th : threads) th.join();
    for (int f : faults) EXPECT_EQ(f, 0);
}

}  // namespace
}  // namespace zov::speech
