#include <gtest/gtest.h>

#include "speech/asr/boosting/rescorer.hpp"

namespace zov::speech {
namespace {

using R = VocabularyRescorer;

TEST(TextPreservation, Possessives) {
    struct Case { const char* rep; const char* orig; const char* out; };
    for (const auto& c : std::vector<Case>{
             {"Nightjar", "night jar's", "Nightjar's"},
             {"Nightjar", "night jar\xE2\x80\x99s", "Nightjar\xE2\x80\x99s"},
             {"Nightjar", "night jar's,", "Nightjar's"},
             {"Atlas", "atla's", "Atlas"},
             {"Atlas", "atlas'", "Atlas'"},
             {"Nightjar", "nightjars'", "Nightjar"},
             {"Captain's", "captains's", "Captain's"},
             {"Nightjar", "'s", "Nightjar"},
             {"Nightjar", "nightjar user's", "Nightjar"},
             {"Nightjar", "night jar", "Nightjar"}})
        EXPECT_EQ(R::preservingPossessive(c.rep, c.orig), c.out) << c.orig;
}

TEST(TextPreservation, BoundaryPunctuation) {
    using V = std::vector<std::string>;
    EXPECT_EQ(R::preservingBoundaryPunctuation("Nightjar", V{"(night", "jar)."}), "(Nightjar).");
    EXPECT_EQ(R::preservingBoundaryPunctuation("Dr.", V{"doctor."}), "Dr.");
    EXPECT_EQ(R::preservingBoundaryPunctuation("X", V{"", ""}), "X");
    EXPECT_EQ(R::preservingBoundaryPunctuation("X", V{"word?!"}), "X?!");
    EXPECT_EQ(R::preservingBoundaryPunctuation("X", V{"word", "?!"}), "X");
    EXPECT_EQ(R::preservingBoundaryPunctuation("X", V{"\xC2\xBFque", "pasa?"}), "\xC2\xBFX?");
}

TEST(TextPreservation, Capitalisation) {
    EXPECT_EQ(R::preserveCapitalization("Hello", "nightjar"), "Nightjar");
    EXPECT_EQ(R::preserveCapitalization("hello", "nightjar"), "nightjar");
    EXPECT_EQ(R::preserveCapitalization("Hello", "NightJar"), "NightJar");
    EXPECT_EQ(R::preserveCapitalization("", "nightjar"), "nightjar");
    EXPECT_EQ(R::preserveCapitalization("\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9"), "\xC3\x89t\xC3\xA9");
}

TEST(TextPreservation, AlignWordsToByteRanges) {
    using O = std::optional<IndexRange>;
    EXPECT_EQ(R::alignBaseWordsToUTF8Ranges("Hello, world.", {"Hello,", "world."}),
              (std::vector<O>{IndexRange{0, 5}, IndexRange{7, 12}}));
    EXPECT_EQ(R::alignBaseWordsToUTF8Ranges("ok ok", {"ok"}), (std::vector<O>{std::nullopt}));
    EXPECT_EQ(R::alignBaseWordsToUTF8Ranges("a a", {"a", "a"}),
              (std::vector<O>{IndexRange{0, 1}, IndexRange{2, 3}}));
    EXPECT_EQ(R::alignBaseWordsToUTF8Ranges("Hello world", {"hello", "world"}),
              (std::vector<O>{std::nullopt, std::nullopt}));
    EXPECT_TRUE(R::alignBaseWordsToUTF8Ranges("x", {}).empty());
    EXPECT_EQ(R::alignBaseWordsToUTF8Ranges("caf\xC3\xA9 bar", {"caf\xC3\xA9", "bar"}),
              (std::vector<O>{IndexRange{0, 5}, IndexRange{6, 9}}));
}

TEST(TextPreservation, LexicalRangesAndSafeBoundaries) {
    const std::string quoted = "\xC2\xABx\xC2\xBB";
    EXPECT_EQ(R::lexicalUTF8Range({0, static_cast<std::int64_t>(quoted.size())}, quoted), (IndexRange{2, 3}));
    EXPECT_EQ(R::lexicalUTF8Range({0, 4}, "why?"), std::nullopt);
    EXPECT_EQ(R::lexicalUTF8Range({0, 2}, "\"\""), std::nullopt);
    for (const char* c : {"#", "'", "\xE2\x80\x99", "%", "+", "\xE2\x82\xAC", "a", "7"})
        EXPECT_TRUE(R::isSafeLexicalBoundary(c)) << c;
    for (const char* c : {"!", "?", ")", "\xCC\x81", ""}) EXPECT_FALSE(R::isSafeLexicalBoundary(c)) << c;
    EXPECT_EQ(R::substring("caf\xC3\xA9", {3, 4}), std::nullopt);
    EXPECT_EQ(R::substring("abc", {0, 0}), std::string());
    EXPECT_EQ(R::substring("abc", {1, 3}), std::string("bc"));
}

TEST(TextPreservation, WordBoundaryMarks) {
    EXPECT_TRUE(isWordBoundary("\xE2\x96\x81" "a"));
    EXPECT_TRUE(isWordBoundary(" a"));
    EXPECT_FALSE(isWordBoundary("a"));
    EXPECT_EQ(stripWordBoundaryPrefix("\xE2\x96\x81\xE2\x96\x81" "a"), "\xE2\x96\x81" "a");
    EXPECT_EQ(stripWordBoundaryPrefix("a"), "a");
}

}  // namespace
}  // namespace zov::speech
