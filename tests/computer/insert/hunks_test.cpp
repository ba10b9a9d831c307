#include "computer/insert/dictation_insert.hpp"
#include "platform/text/text.hpp"

#include <gtest/gtest.h>

using namespace zov::computer;
using Hunk = DictationInsert::Hunk;
using Hunks = std::vector<Hunk>;

namespace {

std::string words(int n, const std::string& word = "word") {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? " " : "") + word;
    return out;
}

TEST(DiffHunks, LetterDiffExamples) {
    struct Case {
        std::string from, to;
        std::optional<Hunks> want;
    };
    const std::vector<Case> cases = {
        {"same text", "same text", Hunks{}},
        {"", "new text", Hunks{{0, 0, "new text"}}},
        {"old text", "", Hunks{{0, 8, ""}}},
        {"don\u2019t go", "don't go", Hunks{}},
        {"a  b", "a b", Hunks{{2, 3, ""}}},
        {"Hello, world", "Hello world", Hunks{{5, 6, ""}}},
        {"hello", "Hello", Hunks{{0, 1, "H"}}},
        {"teh cat", "the cat", Hunks{{1, 3, "he"}}},
        {"it\u2019s teh", "it's the", Hunks{{6, 8, "he"}}},  // the field's quote stays
        {"wow!!", "wow!", Hunks{{4, 5, ""}}},
        {"caf\u00e9 au lait", "cafe\u0301 au lait", Hunks{}},  // canonically equal
        {"\U0001F468\u200D\U0001F469 hi tehre", "\U0001F468\u200D\U0001F469 hi there", Hunks{{6, 8, "he"}}},
        {"i like cats", "I like dogs.", Hunks{{0, 1, "I"}, {7, 11, "dogs."}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.from + " -> " + c.to);
        auto got = DictationInsert::letterHunks(c.from, c.to);
        EXPECT_EQ(got, c.want);
        if (got) {
            EXPECT_EQ(zov::text::nfc(DictationInsert::plainForm(DictationInsert::apply(c.from, *got))),
                      zov::text::nfc(DictationInsert::plainForm(c.to)));
        }
    }
}

TEST(DiffHunks, WordDiffExamples) {
    struct Case {
        std::string from, to;
        Hunks want;
    };
    const std::vector<Case> cases = {
        {"hello world", "hello big world", {{5, 5, " big"}}},
        {"hello big world", "hello world", {{5, 9, ""}}},
        {"big world", "world", {{0, 4, ""}}},
        {"the cat sat", "the dog sat", {{4, 7, "dog"}}},
        {"world", "big world", {{0, 0, "big "}}},
        {"a  b", "a b", {}},
        {"one \U0001F600 two", "one \U0001F600 three", {{6, 9, "three"}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.from + " -> " + c.to);
        EXPECT_EQ(DictationInsert::wordHunks(c.from, c.to), c.want);
    }
}

TEST(DiffHunks, SizeLimits) {
    auto tokens = [](int n) {  // n tokens: words and single spaces alternating
        std::string out;
        for (int i = 0; i < n; ++i) out += i % 2 ? " " : "w";
        return out;
    };
    EXPECT_TRUE(DictationInsert::letterHunks(tokens(400), tokens(400)));
    EXPECT_TRUE(DictationInsert::letterHunks(tokens(320), tokens(500)));  // exactly 160,000 pairs
    EXPECT_FALSE(DictationInsert::letterHunks(tokens(401), tokens(401)));
    EXPECT_FALSE(DictationInsert::letterHunks(tokens(1), tokens(160001)));

    // Equal texts of 400 words: no letter answer, and one whole-text word hunk.
    const std::string long_ = words(400);
    EXPECT_FALSE(DictationInsert::letterHunks(long_, long_));
    auto whole = DictationInsert::wordHunks(long_, long_);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0], (Hunk{0, static_cast<std::int64_t>(long_.size()), long_}));
    EXPECT_EQ(DictationInsert::hunks(long_, long_), whole);
    EXPECT_TRUE(DictationInsert::wordHunks(words(399), words(399)).empty());
}

}  // namespace
