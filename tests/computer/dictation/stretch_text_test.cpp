// The pure text helpers of the live stretch and delivery.
#include "computer/dictation/stretch_text.hpp"

#include <gtest/gtest.h>

namespace zov::computer::stretch_text {
namespace {

// Whether the text read where a stretch began starts with the stretch's
// first word: whole words only, any case, either quotation style.
TEST(StretchText, StartsWithFirstWordComparesWholeWords) {
    struct Case {
        const char* screen;
        const char* heard;
        bool starts;
    } cases[] = {
        {"I think so", "I think so", true},
        {" \n i think so", "I think so", true},
        {"I, think so", "I think so", true},
        {"id I think so", "I think so", false},
        {"A quick note", "a quick note", true},
        {"at a quick note", "a quick note", false},
        {"don\u2019t worry", "don't worry", true},
        {"cafe\u0301 au lait", "cafe\u0301 au lait", true},
        {"cafe\u0301s au lait", "cafe\u0301 au lait", false},
        {"\u660E\u65E5\u306F\u96E8", "\u660E\u65E5\u306F\u96E8", true},
        {"", "hello", false},
        {"anything", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.screen) + " | " + c.heard);
        EXPECT_EQ(startsWithFirstWord(c.screen, c.heard), c.starts);
    }
}

}  // namespace
}  // namespace zov::computer::stretch_text
