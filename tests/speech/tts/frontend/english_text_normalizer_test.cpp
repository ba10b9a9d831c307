#include "speech/tts/frontend/english_text_normalizer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/text/text.hpp"

namespace zov::speech {
namespace {

std::atomic<int> released{0};
char* answerUnchanged(const char* text, const char*) { return strdup(text); }
char* answerNothing(const char*, const char*) { return nullptr; }
char* answerShout(const char* text, const char*) { return strdup(("<" + std::string(text) + ">").c_str()); }
void releaseCounted(char* s) {
    ++released;
    std::free(s);
}

struct Row {
    const char* written;
    const char* spoken;
};

// The fallbacks, run when the grammar changes nothing or gives nothing.
const Row kFallbackRows[] = {
    {"no digits here", "no digits here"},
    {"at 3:05 pm", "at three oh five p m"},
    {"at 12:00 a.m. sharp", "at twelve o'clock a m sharp"},
    {"the 1990s", "the nineteen nineties"},
    {"the '80s", "the eighties"},
    {"the 1900s and 2000s", "the nineteen hundreds and two thousands"},
    {"pi is 3.14", "pi is three point one four"},
    {"the 21st", "the twenty first"},
    {"agent 007", "agent zero zero seven"},
    {"in 1984", "in nineteen eighty four"},
    {"in 2005 and 1905", "in two thousand five and nineteen oh five"},
    {"42 apples", "forty two apples"},
    {"2100", "two thousand one hundred"},
    {"1,000", "1,000"},
    {"1.2.3", "1.2.3"},
    {"3:30", "3:30"},
    {"2th", "2th"},
    {"1985s", "1985s"},
    {"00s", "00s"},
    {"-5", "-five"},
    {"50%", "fifty%"},
    {"99999999999999999999", "99999999999999999999"},
    {"(i) only", "(one) only"},
    {"(v) only", "(v) only"},
    {"(iv) and (v)", "(four) and (five)"},
    {"xii. Item", "twelve. Item"},
    {"list:\nii) first", "list:\ntwo) first"},
    {"see iv.", "see iv."},
    {"V. alone", "V. alone"},
    {"a\xff" "1", "a\uFFFD" "one"},
};

TEST(EnglishTextNormalizer, FallbacksWhenTheGrammarChangesNothingOrGivesNothing) {
    for (auto engine : {answerUnchanged, answerNothing}) {
        released = 0;
        ScopedGrammarNormalizerEngine scoped({engine, releaseCounted});
        for (const Row& r : kFallbackRows)
            EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend(r.written), r.spoken) << r.written;
        // Every string the engine handed out was released exactly once.
        EXPECT_EQ(released.load(), engine == answerUnchanged ? static_cast<int>(std::size(kFallbackRows)) : 0);
    }
}

TEST(EnglishTextNormalizer, TheGrammarsAnswerIsTakenWhole) {
    ScopedGrammarNormalizerEngine scoped({answerShout, releaseCounted});
    EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend("in 1984 (ii) and (iii)"), "<in 1984 (two) and (three)>");
    EXPECT_EQ(NemoTextNormalizer::normalize("x", NemoTextNormalizer::Language::german), "<x>");
    ScopedGrammarNormalizerEngine nothing({answerNothing, releaseCounted});
    EXPECT_EQ(NemoTextNormalizer::normalize("x 1", NemoTextNormalizer::Language::french), "x 1");
}

// The real English grammar: what it reads comes out without digits.
TEST(EnglishTextNormalizer, RealGrammarSpeaksMoneyTimesDatesOrdinalsDecadesAndListMarkers) {
    const char* sentences[] = {
        "It costs $5.50 today.",
        "The meeting is at 3:30 pm.",
        "She was born on January 5, 1990.",
        "He finished 21st in the race.",
        "Music of the 1980s was loud.",
        "(i) first point (ii) second point",
        "We sold 42 apples.",
    };
    for (const char* s : sentences) {
        const std::string spoken = EnglishTextNormalizer::normalizeForFrontend(s);
        EXPECT_FALSE(text::anyOf(spoken, text::hasNumericValue)) << s << " -> " << spoken;
    }
}

TEST(EnglishInitialisms, CandidatesAndOverrides) {
    const std::pair<const char*, bool> cases[] = {{"NASA", true}, {"FBI", true}, {"A", false},  {"ABCDEF", false},
                                                  {"Ab", false},  {"A1", false}, {"ÉT", false}, {"\r\n", false}};
    for (const auto& [token, expected] : cases) EXPECT_EQ(EnglishInitialisms::isCandidate(token), expected) << token;
    EXPECT_EQ(EnglishInitialisms::letterNameOverrides(), (std::set<std::string>{"AI", "US"}));
}

TEST(NemoTextNormalizer, LanguageCodes) {
    EXPECT_FALSE(NemoTextNormalizer::languageFromRawValue("EN"));
    for (const char* code : {"en", "zh", "ja", "fr", "es", "de", "hi"})
        EXPECT_EQ(NemoTextNormalizer::rawValue(*NemoTextNormalizer::languageFromRawValue(code)), code);
    EXPECT_TRUE(NemoTextNormalizer::isAvailable);
}

}  // namespace
}  // namespace zov::speech
