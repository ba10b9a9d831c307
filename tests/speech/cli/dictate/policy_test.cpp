// The vocabulary policy and paragraph grouping: pure functions over a small
// dictionary of our own.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/base/util.hpp"
#include "speech/cli/dictation_engine.hpp"

namespace zov::speech::cli {
namespace {

const Dictionary kDictionary{"carry", "bake", "walk", "quick", "cat", "hope", "cloud", "deploy", "night"};

TEST(VocabularyPolicy, AcceptedTermsAreTrimmedLongUniqueAndSorted) {
    EXPECT_EQ(Engine::acceptedTerms({" Kubernetes\t", "Kubernetes", "AI", "gRPC"}),
              (std::vector<std::string>{"Kubernetes", "gRPC"}));
    EXPECT_EQ(Engine::acceptedTerms({"gRPC", "Kubernetes", "abc", "Kubernetes"}),
              (std::vector<std::string>{"Kubernetes", "gRPC"}));
    // No-break space is a space separator; a line break is not trimmed.
    EXPECT_EQ(Engine::acceptedTerms({"\xC2\xA0" "abc", "abc\n", "caf\xC3\xA9"}),
              (std::vector<std::string>{"abc\n", "caf\xC3\xA9"}));
    EXPECT_TRUE(Engine::acceptedTerms({"   ", "a b"}).empty());
}

TEST(VocabularyPolicy, WordsAndOrdinaryForms) {
    EXPECT_EQ(Engine::words("Don't-Stop 2x"), (std::vector<std::string>{"don't", "stop", "x"}));
    EXPECT_TRUE(Engine::words(" 42 -- ").empty());
    for (const char* w : {"carries", "baked", "walking", "quickly", "cat's", "hoping", "cats", "walker", "cloud"})
        EXPECT_TRUE(Engine::isOrdinary(w, kDictionary)) << w;
    for (const char* w : {"kubernetes", "claude", "catss", ""}) EXPECT_FALSE(Engine::isOrdinary(w, kDictionary)) << w;
}

TEST(VocabularyPolicy, KeepRefusesOnlyOverwritingOneOrdinaryWord) {
    struct Case {
        const char* from;
        const char* to;
        bool keep;
    };
    for (const Case& c : std::vector<Case>{{"cloud", "Claude", false},
                                           {"cloud", "cloud nine", true},
                                           {"cloud computing", "Claude computing", true},
                                           {"kubectl", "Kubectl", true},
                                           {"Cloud", "Claude", false},
                                           {"night jar", "Nightjar", true}})
        EXPECT_EQ(Engine::keep(c.from, c.to, kDictionary), c.keep) << c.from << " -> " << c.to;
}

RescoringResult proposal(std::string original, std::string replacement, bool should = true) {
    RescoringResult r;
    r.originalWord = std::move(original);
    r.replacementWord = std::move(replacement);
    r.shouldReplace = should;
    return r;
}

struct Applied {
    std::string text;
    std::vector<std::string> logs;
};

Applied apply(const std::string& rescored, const std::string& recognised, std::vector<RescoringResult> replacements) {
    VocabularyRescorer::RescoreOutput out;
    out.text = rescored;
    out.replacements = std::move(replacements);
    Applied a;
    a.text = Engine::applying(out, recognised, [&](const JSONObject& o) {
        EXPECT_EQ(o["type"], "log");
        a.logs.push_back(o["message"]);
    }, kDictionary);
    return a;
}

TEST(VocabularyPolicy, AcceptedReplacementsStandAndAreLogged) {
    auto a = apply("I deploy to Kubernetes every Nightjar ", "I deploy to cubernetes every night jar",
                   {proposal("cubernetes", "Kubernetes"), proposal("night jar", "Nightjar")});
    EXPECT_EQ(a.text, "I deploy to Kubernetes every Nightjar");
    EXPECT_EQ(a.logs, (std::vector<std::string>{"vocabulary: \"cubernetes\" \xE2\x86\x92 \"Kubernetes\"",
                                                "vocabulary: \"night jar\" \xE2\x86\x92 \"Nightjar\""}));
    // Nothing proposed (not to replace, or no replacement word): trimmed, silent.
    RescoringResult none = proposal("cloud", "Claude", false);
    RescoringResult noWord;
    noWord.originalWord = "cloud";
    noWord.shouldReplace = true;
    auto b = apply("  as it was \n", "as it was", {none, noWord});
    EXPECT_EQ(b.text, "as it was");
    EXPECT_TRUE(b.logs.empty());
}

TEST(VocabularyPolicy, RefusedReplacementIsUndoneWhereItWasMade) {
    // The replacement's text already stood earlier in the sentence; only the
    // changed place goes back, with the recognised spelling.
    auto a = apply("Claude said the Claude, was grey.", "Claude said the Cloud, was grey.",
                   {proposal("cloud", "Claude")});
    EXPECT_EQ(a.text, "Claude said the Cloud, was grey.");
    EXPECT_EQ(a.logs, std::vector<std::string>{"vocabulary: kept \"cloud\" (refused \"Claude\", a dictionary word)"});

    // One refused and one accepted in the same text.
    auto b = apply("Claude runs Kubernetes", "cloud runs cubernetes",
                   {proposal("cloud", "Claude"), proposal("cubernetes", "Kubernetes")});
    EXPECT_EQ(b.text, "cloud runs Kubernetes");
    EXPECT_EQ(b.logs.size(), 2u);

    // The original is not in the recognised text: the rescorer's spelling
    // comes back, so the text agrees with the "kept" line.
    auto d = apply("the Claude was grey", "the clod was grey", {proposal("cloud", "Claude")});
    EXPECT_EQ(d.text, "the cloud was grey");
    EXPECT_EQ(d.logs, std::vector<std::string>{"vocabulary: kept \"cloud\" (refused \"Claude\", a dictionary word)"});
    // The recognised spelling is taken from elsewhere in the text when the
    // changed place does not hold it.
    auto e = apply("Cloud saw the Claude", "Cloud saw the clod", {proposal("cloud", "Claude")});
    EXPECT_EQ(e.text, "Cloud saw the Cloud");
    // Texts that cannot be compared: the first occurrence is undone.
    auto f = apply("the Claude \xFF", "the cloud \xFF", {proposal("cloud", "Claude")});
    EXPECT_EQ(f.text, "the cloud \xFF");

    // A refused replacement that cannot be found keeps the text as it is.
    auto c = apply("nothing here", "nothing here", {proposal("cloud", "Claude")});
    EXPECT_EQ(c.text, "nothing here");
    EXPECT_EQ(c.logs.size(), 1u);
}

TEST(VocabularyPolicy, DictionaryKeepsLinesStartingLowerCase) {
    const auto path = std::filesystem::temp_directory_path() / ("zov-words-" + uuidString());
    std::ofstream(path) << "apple\nApple\n3d\n-ed\n\n\xC3\xA9t\xC3\xA9\nzebra \n";
    const Dictionary d = Engine::readDictionary(path);
    EXPECT_EQ(d, (Dictionary{"apple", "\xC3\xA9t\xC3\xA9", "zebra "}));
    std::filesystem::remove(path);
    EXPECT_TRUE(Engine::readDictionary(path).empty());
}

TEST(VocabularyPolicy, ThresholdsHaveTheirDefaults) {
    // Read once per process; the test environment sets neither variable.
    const auto& t = Engine::thresholds();
    EXPECT_EQ(t.cbw, 2.0f);
    EXPECT_EQ(t.minSimilarity, 0.6f);
    EXPECT_EQ(t.marginSeconds, 0.5);
    EXPECT_EQ(t.detectionMinScore, -6.5f);
}

TokenTiming piece(const std::string& token, double start, double end) { return {token, 0, start, end, 1.0f}; }

TEST(ParagraphGrouping, WordsTakeTheirTimesFromPieces) {
    const std::string m = "\xE2\x96\x81";
    auto p = Engine::group("Kubernetes rocks here", {piece(m + "Kub", 0.5, 0.6), piece("ern", 0.6, 0.7),
                                                      piece("etes", 0.7, 0.9), piece(m, 1.0, 1.0),
                                                      piece(m + "rocks", 1.1, 1.4)});
    EXPECT_EQ(p.dump(), R"([{"text":"Kubernetes rocks here","start":0.5,"end":1.4}])");
    // The marker-only piece gives "rocks" no time; "here" has no piece left.
    auto q = Engine::group("a b", {});
    EXPECT_EQ(q.dump(), R"([{"text":"a b","start":0.0,"end":0.0}])");
    EXPECT_TRUE(Engine::group("", {piece(m + "x", 0, 1)}).empty());
}

TEST(ParagraphGrouping, PausesAndLongSentencesBreakParagraphs) {
    const std::string m = "\xE2\x96\x81";
    // Pauses: "one" ends at 1.0, "two" starts later.
    for (auto [start, count] : std::vector<std::pair<double, std::size_t>>{{2.2, 2}, {2.19, 1}, {1.0, 1}}) {
        auto p = Engine::group("one two", {piece(m + "one", 0.0, 1.0), piece(m + "two", start, start + 0.3)});
        EXPECT_EQ(p.size(), count) << start;
        if (count == 2) {
            EXPECT_EQ(p[1]["text"], "two");
            EXPECT_EQ(p[0]["end"], 1.0);
        }
    }
    // Length: "one" from 1.0, a long middle word without pauses, then "three"
    // 25 s or more after the paragraph's first start.
    struct Case {
        std::string middle;
        double third;
        std::size_t paragraphs;
    };
    for (const Case& c : std::vector<Case>{{"mid.", 26.0, 2},
                                           {"mid?", 26.5, 2},
                                           {"mid!", 26.5, 2},
                                           {"mid.", 25.9, 1},
                                           {"mid", 26.5, 1},
                                           {"mid.\"", 26.5, 1}}) {
        auto p = Engine::group("one " + c.middle + " three",
                               {piece(m + "one", 1.0, 1.5), piece(m + c.middle, 2.0, 26.0),
                                piece(m + "three", c.third, c.third + 0.2)});
        EXPECT_EQ(p.size(), c.paragraphs) << c.middle << " " << c.third;
    }
}

}  // namespace
}  // namespace zov::speech::cli
