// The rule-path drivers, the custom rules and the C interface.
#include "lexiform.h"
#include "textnorm/custom_rules.hpp"
#include "textnorm/rules.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tn = zov::textnorm;

namespace {

// Owns a C result.
std::optional<std::string> take(char* s) {
    if (!s) return std::nullopt;
    std::string out(s);
    nemo_free_string(s);
    return out;
}

class RulesReset : public ::testing::Test {
protected:
    void SetUp() override { nemo_clear_rules(); }
    void TearDown() override { nemo_clear_rules(); }
};

TEST(Pretokenize, SplitsMarksAndKeepsFirstWhitespace) {
    auto toks = tn::pretokenize("(5) hello!world don't \xC2\xA7" "3");
    std::vector<std::pair<std::string, std::string>> got;
    for (auto& t : toks) got.emplace_back(t.text, t.whitespace);
    std::vector<std::pair<std::string, std::string>> want{
        {"(", ""},  {"5", ""},     {")", ""},  {"hello", " "}, {"!", ""},        {"world", ""},
        {"don", " "}, {"'", ""},   {"t", ""},  {"\xC2\xA7", " "}, {"3", ""}};
    EXPECT_EQ(got, want);
    auto marks = tn::pretokenize("a ?!.");
    ASSERT_EQ(marks.size(), 4u);
    EXPECT_EQ(marks[1].whitespace, " ");
    EXPECT_EQ(marks[2].whitespace, "");
}

TEST(SharedHelpers, TrimAndSplitAtUnicodeWhiteSpaceOnly) {
    const std::vector<std::pair<std::string, std::string>> trims{
        {"\xE3\x80\x80 caf\xC3\xA9\xC2\xA0", "caf\xC3\xA9"},           // ideographic and no-break spaces
        {"\t\xE6\x97\xA5\xE6\x9C\xAC\xE2\x80\x83\n", "\xE6\x97\xA5\xE6\x9C\xAC"},  // em space
        {"e\xCC\x81 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "e\xCC\x81 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"},  // mark, emoji
        {"\xC2\xA0\xE3\x80\x80", ""},
        {"", ""},
    };
    for (const auto& [in, out] : trims) EXPECT_EQ(tn::trim(in), out) << in;
    EXPECT_EQ(tn::splitWs("a\xC2\xA0" "b\xE2\x80\x83\xF0\x9F\x91\x8D  e\xCC\x81\xE3\x80\x80"),
              (std::vector<std::string>{"a", "b", "\xF0\x9F\x91\x8D", "e\xCC\x81"}));
    EXPECT_EQ(tn::wordCount(" May 5, 2020-01 "), 3u);
    EXPECT_EQ(tn::wordCount(" May 5, 2020-01 ", ",-"), 4u);
    EXPECT_EQ(tn::wordCount("\xE3\x80\x80,-", ",-"), 0u);
}

TEST(SentenceDrivers, RebuildTextNoTaggerChanges) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (const Case& c : {Case{"   \t\n ", ""}, Case{"hello!world", "hello! world"}, Case{"don't", "don't"},
                          Case{"(5)", "(5)"}, Case{"the\tcat\n\nsat   down", "the cat sat down"},
                          Case{"so\xE2\x80\x93then", "so\xE2\x80\x93 then"}}) {
        EXPECT_EQ(tn::normalize_sentence_inner(c.in, 16, false, false), c.out) << c.in;
    }
    EXPECT_EQ(tn::tn_normalize_sentence_with_max_span("  \n ", 16), "");
    EXPECT_EQ(tn::tn_normalize_sentence_with_max_span("say ``hi``", 16), "say \"hi\"");
}

TEST(SentenceItn, ReadsWholeSentences) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (const Case& c : {
             Case{"i paid twenty three dollars for it", "i paid $23 for it"},
             Case{"we met at half past five on january fifth", "we met at 05:30 on january 5"},
             Case{"the twenty first of March was cold", "21 March was cold"},
             Case{"add two point five kilograms", "add 2.5 kg"},
             Case{"he came first and she was second", "he came 1st and she was 2nd"},
             Case{"end of sentence period", "end of sentence ."},
             Case{"john dot smith at gmail dot com", "john.smith@gmail.com"},
             Case{"question mark", "?"},
             Case{"doctor smith question mark", "dr. smith question mark"},
             Case{"one two three four five", "1234 5"},
         }) {
        EXPECT_EQ(tn::normalize_sentence_inner(c.in, 16, false, false), c.out) << c.in;
    }
}

TEST(SentenceItn, OptionsAndLimits) {
    // The aviation reading replaces the plain one.
    EXPECT_EQ(tn::normalize_sentence_inner("seven forty seven", 16, true, false), "747");
    EXPECT_EQ(tn::normalize_sentence_inner("seven forty seven", 16, false, false), "07:47");
    EXPECT_EQ(tn::normalize_sentence_inner("one hundred twenty three", 16, false, false), "123");
    // keepSecond keeps the lone word, not a longer span.
    EXPECT_EQ(tn::normalize_sentence_inner("wait a second", 16, false, true), "wait a second");
    EXPECT_EQ(tn::normalize_sentence_inner("wait a second", 16, false, false), "wait a 2nd");
    EXPECT_EQ(tn::normalize_sentence_inner("twenty second", 16, false, true), "22nd");
    // Span limit 1 (and 0, raised to 1) reads token by token.
    EXPECT_EQ(tn::normalize_sentence_inner("twenty one", 1, false, false), "20 1");
    EXPECT_EQ(tn::normalize_sentence_inner("twenty one", 0, false, false), "20 1");
}

// A span of five or more words is a cardinal only when all of it is one
// well-formed number; other runs keep the four-word reading.
TEST(SentenceItn, LongNumbersReadWhole) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (const Case& c : {
             Case{"four thousand one hundred sixty seven", "4167"},
             Case{"eighty three thousand eight hundred twelve", "83812"},
             Case{"one hundred and twenty three", "123"},
             Case{"we had four thousand one hundred sixty seven apples", "we had 4167 apples"},
             Case{"minus two million three hundred thousand and five", "-2300005"},
             Case{"nine hundred ninety nine million nine hundred ninety nine thousand nine hundred ninety nine",
                  "999999999"},
             Case{"nineteen hundred and eighty four", "1984"},
             // Runs that are not one number read as before.
             Case{"one two three four five", "1234 5"},
             Case{"nineteen eighty four", "1984"},
             Case{"twenty one twenty two twenty three", "21 22 23"},
             Case{"one thousand five hundred twenty twenty", "1520 20"},
         }) {
        EXPECT_EQ(tn::normalize_sentence_inner(c.in, 16, false, false), c.out) << c.in;
    }
    // The span limit still bounds the span.
    EXPECT_EQ(tn::normalize_sentence_inner("four thousand one hundred sixty seven", 3, false, false), "4001 167");
}

// Any limit beyond the token count gives the same result.
TEST(SentenceDrivers, LargeSpanLimitsAreClamped) {
    const std::string text = "i paid twenty three dollars for four thousand one hundred sixty seven apples, "
                             "one two three four five. he said hello!world at half past five";
    for (std::uint32_t limit : {64u, 1000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(tn::normalize_sentence_inner(text, limit, false, false),
                  tn::normalize_sentence_inner(text, 40, false, false));
        EXPECT_EQ(tn::tn_normalize_sentence_with_max_span(text, limit), tn::tn_normalize_sentence_with_max_span(text, 40));
    }
}

TEST(WholeString, RegistryOrder) {
    EXPECT_EQ(tn::normalize_inner("  twenty three dollars ", false), "$23");
    EXPECT_EQ(tn::normalize_inner("second", false), "2nd");
    EXPECT_EQ(tn::normalize_inner("Second", true), "Second");
    EXPECT_EQ(tn::normalize_inner("b two", false), "b2");        // word before telephone
    EXPECT_EQ(tn::normalize_inner("hello there", false), "hello there");
    EXPECT_EQ(tn::tn_normalize(" $5 "), "five dollars");
    EXPECT_EQ(tn::tn_normalize("Dr."), "doctor");
    EXPECT_EQ(tn::tn_normalize("12 Main St"), "12 Main St");      // address is sentence-only
    EXPECT_EQ(tn::tn_normalize("1/2"), "one half");               // fraction before range
}

TEST(SentenceTn, ReadsWholeSentences) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (const Case& c : {
             Case{"It costs $5.", "It costs five dollars"},
             Case{"Chapter IV starts at 10:30 pm", "Chapter four starts at ten thirty PM"},
             Case{"Dr. Smith lives at 12 Main St", "doctor Smith lives at twelve Main Street"},
             Case{"I have 2 cats and 1/2 a pie", "I have two cats and one half a pie"},
             Case{"Call (555) 123-4567 now", "Call five five five, one two three, four five six seven now"},
             Case{"buy abc123 (ok)", "buy abc one two three (ok)"},
         }) {
        EXPECT_EQ(tn::tn_normalize_sentence_with_max_span(c.in, 16), c.out) << c.in;
    }
    EXPECT_FALSE(tn::tn_parse_span(""));
    auto s = tn::tn_parse_span("IV");
    EXPECT_FALSE(s);
    auto roman = tn::tn_parse_span("Henry VIII");
    ASSERT_TRUE(roman);
    EXPECT_EQ(roman->priority, 94);
}

TEST_F(RulesReset, CustomRules) {
    tn::custom_rules::add_rule("Hello World", "Greeting");
    EXPECT_EQ(tn::custom_rules::rule_count(), 1u);
    EXPECT_EQ(tn::normalize_inner("  HELLO world  ", false), "Greeting");
    tn::custom_rules::add_rule("hello world", "Hi");
    EXPECT_EQ(tn::custom_rules::rule_count(), 1u);
    EXPECT_EQ(*tn::custom_rules::parse("hello world"), "Hi");
    EXPECT_TRUE(tn::custom_rules::remove_rule("HELLO WORLD"));
    EXPECT_FALSE(tn::custom_rules::remove_rule("hello world"));
    EXPECT_EQ(tn::custom_rules::rule_count(), 0u);

    tn::custom_rules::add_rule(" padded ", "X");
    EXPECT_FALSE(tn::custom_rules::parse(" padded "));
    tn::custom_rules::add_rule("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "street");  // ΟΔΟΣ: final sigma when lowered
    EXPECT_EQ(tn::custom_rules::parse("\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"), "street");

    // Sentence ITN: rules outrank the taggers, match whole spans, and a rule
    // giving back its own span stops that span.
    tn::custom_rules::add_rule("dee jay", "DJ");
    tn::custom_rules::add_rule("mr.", "Mister");
    tn::custom_rules::add_rule("five dollars", "five dollars");
    EXPECT_EQ(tn::normalize_sentence_inner("the dee jay and mr. smith", 16, false, false), "the DJ and Mister smith");
    EXPECT_EQ(tn::normalize_sentence_inner("five dollars", 16, false, false), "5 dollars");
}

TEST_F(RulesReset, CInterface) {
    static const char bad[] = "a\xFF";
    EXPECT_EQ(take(nemo_normalize("twenty three dollars")), "$23");
    EXPECT_EQ(take(nemo_normalize(nullptr)), std::nullopt);
    EXPECT_EQ(take(nemo_normalize(bad)), std::nullopt);
    EXPECT_EQ(take(nemo_normalize_sentence("\xC3\xA9t\xC3\xA9 twenty one")), "\xC3\xA9t\xC3\xA9 21");
    EXPECT_EQ(take(nemo_normalize_sentence_with_options("pay twenty dollars now", 0, 0, 0)),
              take(nemo_normalize_sentence("pay twenty dollars now")));
    EXPECT_EQ(take(nemo_tn_normalize("3.14")), "three point one four");
    EXPECT_EQ(take(nemo_tn_normalize_sentence(bad)), std::nullopt);
    EXPECT_EQ(take(nemo_tn_fst("hello", "EN")), std::nullopt);
    EXPECT_EQ(take(nemo_tn_fst("hello", "english")), std::nullopt);
    EXPECT_EQ(take(nemo_tn_fst("hello", "en-US")), std::nullopt);
    EXPECT_EQ(take(nemo_tn_fst(nullptr, "en")), std::nullopt);
    EXPECT_STREQ(nemo_version(), "0.3.0");
    EXPECT_EQ(nemo_version(), nemo_version());

    nemo_add_rule("x", nullptr);
    nemo_add_rule(bad, "y");
    EXPECT_EQ(nemo_rule_count(), 0u);
    nemo_add_rule("dee jay", "DJ");
    EXPECT_EQ(nemo_remove_rule("nobody"), 0);
    EXPECT_EQ(nemo_rule_count(), 1u);
    EXPECT_EQ(nemo_remove_rule("Dee Jay"), 1);
    nemo_free_string(nullptr);
}

// Eight threads add and remove rules while others normalise; run under the
// thread sanitizer build this checks the rule list's locking.
TEST_F(RulesReset, ConcurrentRulesAndNormalising) {
    std::atomic<bool> wrong{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &wrong] {
            std::string spoken = "rule number " + std::to_string(t);
            for (int i = 0; i < 200; ++i) {
                if (t % 2 == 0) {
                    nemo_add_rule(spoken.c_str(), "R");
                    nemo_remove_rule(spoken.c_str());
                    (void)nemo_rule_count();
                } else {
                    auto out = take(nemo_normalize_sentence("i paid twenty three dollars"));
                    if (out != "i paid $23") wrong = true;
                    auto tnOut = take(nemo_tn_normalize_sentence("it costs $5"));
                    if (tnOut != "it costs five dollars") wrong = true;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_FALSE(wrong);
    EXPECT_EQ(nemo_rule_count(), 0u);
}

}  // namespace
