#include "computer/dictation/polish.hpp"

#include <gtest/gtest.h>

using namespace zov::computer;

namespace {

TEST(DictationPolish, CleansFillersStuttersSpacingAndCapitals) {
    struct Case {
        std::string input;
        bool startsSentence;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"um, so I I think i'm right", true, "So I think I'm right"},
        {"that that is is fine", false, "that that is is fine"},
        {"the the the end", false, "the end"},
        {"The the end", false, "The end"},
        {"uh, um", true, ""},
        {"hello ,world", false, "hello, world"},
        {"wait , , ok", false, "wait, ok"},
        {"50 %", false, "50%"},
        {"( yes )", false, "(yes)"},
        {"done.next one", false, "done. Next one"},
        {"it costs 3.5 now", false, "it costs 3.5 now"},
        {"hello there", false, "hello there"},
        {"he said \"stop.\" then left", false, "he said \"stop.\" then left"},
        {"Umm the plan,\n\n  is  ready ; go", false, "the plan, is ready; go"},
        {"bye bye i'll go. and i", false, "bye bye I'll go. And I"},
        {"   \n ", true, ""},
        {"éclair time", true, "Éclair time"},
    };
    for (auto& c : cases) EXPECT_EQ(DictationPolish::polish(c.input, c.startsSentence), c.want) << c.input;
}

TEST(DictationPolish, EndsSentence) {
    for (auto [text, want] : std::vector<std::pair<std::string, bool>>{
             {"Done.  \n", true},
             {"Stop!\"", true},
             {"Really?)]", true},
             {"no end", false},
             {"e.g. this", false},
             {"", false},
         })
        EXPECT_EQ(DictationPolish::endsSentence(text), want) << text;
}

}  // namespace
