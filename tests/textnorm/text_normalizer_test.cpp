// The package face: masking of ambiguous words and result handling.
#include "lexiform.h"
#include "textnorm/text_normalizer.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <optional>
#include <string>
#include <vector>

namespace tn = zov::textnorm;

namespace {

struct Metrics {
    double total = 0;
};
struct FakeResult {
    std::string text;
    float confidence = 0.5f;
    double duration = 2.0;
    double processingTime = 0.1;
    std::optional<std::vector<int>> tokenTimings;
    std::optional<Metrics> performanceMetrics;
    std::optional<std::vector<std::string>> ctcDetectedTerms;
    std::optional<std::vector<std::string>> ctcAppliedTerms;
    std::optional<std::vector<int>> ctcReplacements;
};

// A tagger that calls every word a noun, to see what masking does with it.
class AllNouns : public tn::LexicalClassTagger {
public:
    std::optional<tn::LexicalClass> lexicalClass(std::string_view, std::size_t) const override {
        return tn::LexicalClass::noun;
    }
};

TEST(TextNormalizer, ContextualTaggerKeepsNounsAndReadsPunctuation) {
    auto& n = tn::TextNormalizer::shared();
    EXPECT_EQ(n.normalizeSentence("the period of time"), "the period of time");
    EXPECT_EQ(n.normalizeSentence("end of sentence period"), "end of sentence .");
    EXPECT_EQ(n.normalizeSentence("period"), ".");  // a one-word text is never masked
    EXPECT_EQ(n.normalizeSentence("the dash of salt was twenty one grams"), "the dash of salt was 21 g");
    EXPECT_TRUE(n.isNativeAvailable);
    EXPECT_TRUE(n.isTnAvailable());
    EXPECT_EQ(n.version(), "0.3.0");
}

TEST(TextNormalizer, MaskingPlaceholdersAndSpacing) {
    tn::TextNormalizer n(std::make_shared<AllNouns>());
    auto m = n.maskAmbiguousWords("  a  dot and a Dash  ");
    EXPECT_EQ(m.text, "a \xEE\x80\x80 and a \xEE\x80\x81");
    ASSERT_EQ(m.mapping.size(), 2u);
    EXPECT_EQ(m.mapping.at("\xEE\x80\x80"), "dot");
    EXPECT_EQ(m.mapping.at("\xEE\x80\x81"), "Dash");
    EXPECT_EQ(n.normalizeSentence("a dot and a Dash"), "a dot and a Dash");

    // No ambiguous word: the text reaches the engine as it was.
    auto plain = n.maskAmbiguousWords("  two   words ");
    EXPECT_EQ(plain.text, "  two   words ");
    EXPECT_TRUE(plain.mapping.empty());

    // Private-use characters already in the text are neither reused nor restored.
    std::string text = "x\xEE\x80\x80 dot y";
    auto kept = n.maskAmbiguousWords(text);
    EXPECT_EQ(kept.text, "x\xEE\x80\x80 \xEE\x80\x81 y");
    EXPECT_EQ(n.normalizeSentence(text), text);
}

TEST(TextNormalizer, ResultsKeepOrDropMetrics) {
    auto& n = tn::TextNormalizer::shared();
    FakeResult same;
    same.text = "hello there";
    same.performanceMetrics = Metrics{1.5};
    auto r1 = n.normalize(same);
    EXPECT_EQ(r1.text, "hello there");
    EXPECT_TRUE(r1.performanceMetrics.has_value());

    FakeResult changed;
    changed.text = "it costs twenty dollars";
    changed.performanceMetrics = Metrics{1.5};
    changed.ctcAppliedTerms = std::vector<std::string>{"x"};
    auto r2 = n.normalize(changed);
    EXPECT_EQ(r2.text, "it costs $20");
    EXPECT_FALSE(r2.performanceMetrics.has_value());
    EXPECT_EQ(r2.confidence, 0.5f);
    EXPECT_EQ(r2.ctcAppliedTerms, changed.ctcAppliedTerms);
}

TEST(TextNormalizer, FaceOperations) {
    auto& n = tn::TextNormalizer::shared();
    n.clearRules();
    n.addRule("dee jay", "DJ");
    EXPECT_EQ(n.ruleCount(), 1);
    EXPECT_EQ(n.normalize("dee jay"), "DJ");
    EXPECT_TRUE(n.removeRule("dee jay"));
    EXPECT_FALSE(n.removeRule("dee jay"));
    EXPECT_EQ(n.tnNormalize("$5"), "five dollars");
    EXPECT_EQ(n.tnNormalizeSentence("it costs $5"), "it costs five dollars");
    EXPECT_EQ(n.normalizeSentence("twenty one", 1), "20 1");
    // Invalid UTF-8 is refused by the engine: the face gives its input back.
    EXPECT_EQ(n.normalize("a\xFF"), "a\xFF");
    // A NUL ends the text the engine sees.
    EXPECT_EQ(n.normalize(std::string("twenty\0one", 10)), "20");
}

// The shared library serves callers that only know its C header.
TEST(SharedLibrary, LoadsThroughDlopen) {
    void* lib = dlopen(ZOV_BINARY_DIR "/textnorm/liblexiform.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto version = reinterpret_cast<decltype(&nemo_version)>(dlsym(lib, "nemo_version"));
    auto normalize = reinterpret_cast<decltype(&nemo_normalize)>(dlsym(lib, "nemo_normalize"));
    auto release = reinterpret_cast<decltype(&nemo_free_string)>(dlsym(lib, "nemo_free_string"));
    ASSERT_TRUE(version && normalize && release);
    EXPECT_STREQ(version(), "0.3.0");
    char* out = normalize("twenty three dollars");
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, "$23");
    release(out);
    dlclose(lib);
}

}  // namespace
