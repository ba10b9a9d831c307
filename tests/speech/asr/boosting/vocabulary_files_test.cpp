#include <gtest/gtest.h>

#include <filesystem>

#include "platform/base/util.hpp"
#include "speech/asr/boosting/custom_vocabulary.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;

class VocabularyFiles : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("vocab-files-" + uuidString());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path write(const std::string& name, const std::string& bytes) {
        atomicWriteFile(dir / name, bytes);
        return dir / name;
    }
};

// Documents with ", " and ": " separators and non-ASCII escaped as \uXXXX,
// as common JSON writers lay them out.
TEST_F(VocabularyFiles, JsonDocumentWithDefaultsClampsAndSanitising) {
    auto path = write("v.json",
                      "\n\r\n  {\"terms\": [{\"text\": \"Caf\\u00e9\", \"minSimilarity\": 1.7}, "
                      "{\"text\": \"R2-D2\", \"minSimilarity\": -0.2, \"aliases\": [\"r2\", \"\\t\"]}, "
                      "{\"text\": \"\\t\\n\"}, {\"text\": \"New\\tYork\", \"weight\": 2.0, \"ctcTokenIds\": [5, 6]}, "
                      "{\"text\": \"O'Neil-Smith\", \"unknown\": true}], \"minTermLength\": 5}");
    auto ctx = CustomVocabularyContext::loadVocabularyFile(path);
    EXPECT_EQ(ctx.alpha, 0.5f);
    EXPECT_EQ(ctx.minCtcScore, -12.0f);
    EXPECT_EQ(ctx.minSimilarity, 0.52f);
    EXPECT_EQ(ctx.minCombinedConfidence, 0.54f);
    EXPECT_EQ(ctx.minTermLength, 5);
    ASSERT_EQ(ctx.terms.size(), 4u);
    EXPECT_EQ(ctx.terms[0].text, "Caf\xC3\xA9");
    EXPECT_EQ(ctx.terms[0].minSimilarity, 1.0f);
    EXPECT_EQ(ctx.terms[1].minSimilarity, 0.0f);
    EXPECT_EQ(ctx.terms[1].aliases, (std::vector<std::string>{"r2"}));
    EXPECT_EQ(ctx.terms[2].text, "NewYork");
    EXPECT_EQ(ctx.terms[2].ctcTokenIds, (std::vector<int>{5, 6}));
    EXPECT_EQ(ctx.terms[2].textLowercased, "newyork");
}

TEST_F(VocabularyFiles, SanitiserWarnings) {
    using W = std::vector<std::string>;
    EXPECT_EQ(CustomVocabularyContext::sanitizeVocabularyTerm("Cafe\xCC\x81").warnings,
              W{"contains diacritics - consider adding ASCII alias"});
    EXPECT_EQ(CustomVocabularyContext::sanitizeVocabularyTerm("R2-D2").warnings,
              (W{"contains numbers", "contains unusual characters"}));
    EXPECT_TRUE(CustomVocabularyContext::sanitizeVocabularyTerm("O'Neil-Smith").warnings.empty());
    auto tab = CustomVocabularyContext::sanitizeVocabularyTerm("New\tYork");
    EXPECT_EQ(tab.sanitized, "NewYork");
    EXPECT_EQ(tab.warnings, W{"contains control characters"});
    EXPECT_EQ(CustomVocabularyContext::sanitizeVocabularyTerm("\t\n").sanitized, "");
}

TEST_F(VocabularyFiles, JsonDocumentErrors) {
    EXPECT_ANY_THROW(CustomVocabularyContext::load(write("a.json", "{\"alpha\": 0.4}")));
    EXPECT_ANY_THROW(CustomVocabularyContext::load(write("b.json", "{\"terms\": [{\"weight\": 1}]}")));
    EXPECT_ANY_THROW(CustomVocabularyContext::load(write("c.json", "{\"terms\": [{\"text\": 5}]}")));
    EXPECT_ANY_THROW(CustomVocabularyContext::load(write("d.json", "{\"terms\": [")));
    EXPECT_ANY_THROW(CustomVocabularyContext::load(dir / "missing.json"));
}

TEST_F(VocabularyFiles, PlainTextWithEveryLineEnd) {
    const std::string ls = "\xE2\x80\xA8", nel = "\xC2\x85";
    auto path = write("v.txt", "\xEF\xBB\xBFKubernetes\r\n  # a comment\r\n\r\nQuorvex: qvx, quor , ,q-v" + ls +
                                   ": no term" + nel + "Night jar:a:b\fTail\vEnd");
    auto ctx = CustomVocabularyContext::loadVocabularyFile(path);
    ASSERT_EQ(ctx.terms.size(), 5u);
    EXPECT_EQ(ctx.terms[0].text, "Kubernetes");  // the byte-order mark is not part of the term
    EXPECT_EQ(ctx.terms[0].weight, 10.0f);
    EXPECT_FALSE(ctx.terms[0].aliases.has_value());
    EXPECT_EQ(ctx.terms[1].text, "Quorvex");
    EXPECT_EQ(ctx.terms[1].aliases, (std::vector<std::string>{"qvx", "quor", "q-v"}));
    EXPECT_EQ(ctx.terms[2].text, "Night jar");
    EXPECT_EQ(ctx.terms[2].aliases, (std::vector<std::string>{"a:b"}));
    EXPECT_EQ(ctx.terms[3].text, "Tail");
    EXPECT_EQ(ctx.terms[4].text, "End");
    EXPECT_EQ(ctx.minTermLength, 3);
    EXPECT_ANY_THROW(CustomVocabularyContext::loadFromSimpleFormat(write("bad.txt", "ok\n\xFF\xFE")));
}

TEST_F(VocabularyFiles, ByteOrderMarkBeforeJsonStillReadsJson) {
    auto path = write("bom.json", "\xEF\xBB\xBF{\"terms\": [{\"text\": \"Nightjar\"}]}");
    auto ctx = CustomVocabularyContext::loadVocabularyFile(path);
    ASSERT_EQ(ctx.terms.size(), 1u);
    EXPECT_EQ(ctx.terms[0].text, "Nightjar");
}

TEST(VocabularyContext, TokenizingMissingCtcTokens) {
    CustomVocabularyContext ctx;
    ctx.minTermLength = 4;
    ctx.terms = {CustomVocabularyTerm("keep", std::nullopt, std::nullopt, std::vector<int>{9}, std::vector<int>{5}),
                 CustomVocabularyTerm("encode", std::nullopt, std::nullopt, std::vector<int>{9}, std::vector<int>{}),
                 CustomVocabularyTerm("drop")};
    auto r = ctx.tokenizingMissingCtcTokens([](const std::string& s) {
        return s == "drop" ? std::vector<int>{} : std::vector<int>{static_cast<int>(s.size())};
    });
    EXPECT_EQ(r.tokenized, 1);
    EXPECT_EQ(r.dropped, std::vector<std::string>{"drop"});
    ASSERT_EQ(r.context.terms.size(), 2u);
    EXPECT_EQ(r.context.terms[0].ctcTokenIds, std::vector<int>{5});
    EXPECT_EQ(r.context.terms[1].ctcTokenIds, std::vector<int>{6});
    EXPECT_EQ(r.context.terms[1].tokenIds, std::vector<int>{9});
    EXPECT_EQ(r.context.minTermLength, 4);
}

TEST(VocabularyTerm, JsonRoundTrip) {
    CustomVocabularyTerm t("Nightjar", 2.0f, std::vector<std::string>{"night jar"}, std::nullopt,
                           std::vector<int>{1, 2}, 0.7f);
    auto j = toJSON(t);
    EXPECT_FALSE(j.contains("tokenIds"));
    EXPECT_FALSE(j.contains("textLowercased"));
    EXPECT_EQ(customVocabularyTermFromJSON(j), t);
    EXPECT_EQ(CustomVocabularyTerm("x", std::nullopt, std::nullopt, std::nullopt, std::nullopt, NAN).minSimilarity, 0.0f);
}

}  // namespace
}  // namespace zov::speech
