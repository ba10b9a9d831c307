#include <gtest/gtest.h>

#include "speech/asr/boosting/similarity.hpp"

namespace zov::speech {
namespace {

namespace VS = VocabularySimilarity;

TEST(Similarity, EditDistanceOverCharacters) {
    EXPECT_EQ(StringUtils::levenshteinDistance("saturday", "sunday"), 3);
    EXPECT_EQ(StringUtils::levenshteinDistance("", "abc"), 3);
    EXPECT_EQ(StringUtils::levenshteinDistance("", ""), 0);
    // e + combining acute is one character, equal to the precomposed é.
    EXPECT_EQ(StringUtils::levenshteinDistance("cafe\xCC\x81", "caf\xC3\xA9"), 0);
    EXPECT_EQ(StringUtils::levenshteinDistance("cafe\xCC\x81", "cafe"), 1);
    EXPECT_EQ(StringUtils::levenshteinDistance(std::vector<int>{1, 2, 3}, std::vector<int>{1, 3}), 1);
}

TEST(Similarity, Score) {
    EXPECT_EQ(VS::stringSimilarity("", ""), 1.0f);
    EXPECT_EQ(VS::stringSimilarity("Hello", "hello"), 1.0f);
    EXPECT_EQ(VS::stringSimilarity("", "abc"), 0.0f);
    EXPECT_FLOAT_EQ(VS::stringSimilarity("saturday", "sunday"), 0.625f);
}

TEST(Similarity, Normalisation) {
    struct Case { const char* in; const char* out; };
    for (const auto& c : std::vector<Case>{
             {"  Dr. O'Neil-Smith's   caf\xC3\xA9!  ", "dr o'neil-smith's caf\xC3\xA9"},
             {"U.S.A.", "usa"}, {"R&D", "rd"}, {"3.5", "35"}, {"?!...", ""},
             {"don\xE2\x80\x99t", "dont"}, {"one\r\ntwo", "one two"}, {"a\xC2\xA0" "b", "ab"}})
        EXPECT_EQ(VS::normalizeForSimilarity(c.in), c.out) << c.in;
    EXPECT_EQ(VS::foldedForm("don\xE2\x80\x99t"), "don't");
}

TEST(Similarity, NormalisedForms) {
    auto single = VS::normalizedForms("Night-Jar", {"night-jar!", "?!", "NIGHT JAR", "night jar"});
    ASSERT_EQ(single.size(), 2u);
    EXPECT_EQ(single[0], (NormalizedForm{"night-jar", 1, std::nullopt}));
    EXPECT_EQ(single[1], (NormalizedForm{"night jar", 2, std::string("NIGHT JAR")}));

    CustomVocabularyContext ctx;
    ctx.terms = {CustomVocabularyTerm("Nightjar", std::nullopt, std::vector<std::string>{"a1"}),
                 CustomVocabularyTerm("NIGHTJAR", std::nullopt, std::vector<std::string>{"a2"})};
    auto prepared = VS::prepareNormalizedForms(ctx);
    ASSERT_EQ(prepared.size(), 2u);
    for (const auto& t : ctx.terms) {
        const auto& forms = prepared.at(VS::termFormKey(t));
        ASSERT_EQ(forms.size(), 3u);
        EXPECT_EQ(forms[0].normalized, "nightjar");
        EXPECT_EQ(forms[1].normalized, "a1");
        EXPECT_EQ(forms[2].normalized, "a2");
    }
}

TEST(BKTree, SearchFindsEveryTermWithinDistance) {
    EXPECT_TRUE(BKTree(std::vector<CustomVocabularyTerm>{}).isEmpty());
    EXPECT_TRUE(BKTree(std::vector<CustomVocabularyTerm>{}).search("x", 3).empty());
    std::vector<CustomVocabularyTerm> terms;
    for (const char* t : {"Nightjar", "nightjar", "Kubernetes", "Kestrel", "Nightingale", "jar"})
        terms.emplace_back(t);
    BKTree tree(terms);
    EXPECT_EQ(tree.count(), 6u);
    auto exact = tree.search("NIGHTJAR", 0);
    EXPECT_EQ(exact.size(), 2u);
    // Compare with a scan at several radii.
    for (int k = 0; k <= 4; ++k) {
        for (const char* q : {"nightjr", "cubernetes", "kestral", "ja"}) {
            std::multiset<std::string> scan, found;
            for (const auto& t : terms)
                if (StringUtils::levenshteinDistance(q, t.textLowercased) <= k) scan.insert(t.text);
            for (const auto& r : tree.search(q, k)) {
                found.insert(r.term.text);
                EXPECT_EQ(r.distance, StringUtils::levenshteinDistance(q, r.normalizedText));
            }
            EXPECT_EQ(found, scan) << q << " " << k;
        }
    }
}

}  // namespace
}  // namespace zov::speech
