// The LuxTTS G2P: loading and its failures, the text driver (clauses,
// punctuation, compounds), clause pronunciation on a small hand lexicon,
// plain sentences against espeak-ng on a lexicon made from it, and the
// bundled lexicon the build makes.
#include "speech/tts/luxtts/g2p.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>

#include "tests/speech/audio/fixtures.hpp"
#include "tests/speech/tts/frontend/test_files.hpp"
#include "tests/speech/tts/luxtts/fixtures.hpp"
#include "tests/temp_folder.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;
using test::luxtts::deflateRaw;
using test::luxtts::errorOf;
using test::luxtts::Json;
using Kind = LuxTtsError::Kind;

// word, mid, final, unstr, vowel, pause, start, rvar
const char* const kLexicon =
    "the\t\u00F0\u0259\t\u00F0\u02C8i\t\t\u00F0i\n"
    "apple\t\u02C8\u00E6p\u0259l\n"
    "sofa\ts\u02C8o\u028Af\u0259\t\ts\u0254f\u0259\ts\u02C8o\u028Af\u0259\u0279\ts\u02C8o\u028Af\u0259\u02D0\n"
    "got\t\u0261\u02C8\u0251t\t\t\u0261\u0251t\t\u0261\u02C8\u0251\u027E\n"
    "it\t\u026At\n"
    "is\t\u026Az\n"
    "well\tw\u025Bl\t\t\t\t\tw\u02C8\u025Bl\n"
    "known\tn\u02C8o\u028An\n"
    "read\t\u0279\u02C8i\u02D0d\n"
    "have\th\u00E6v\n"
    "not\tn\u0251t\n"
    "to\tt\u0259\n"
    "and\t\u0259nd\n"
    "cat\tk\u02C8\u00E6t\n"
    "dish\td\u02C8\u026A\u0283\n"
    "nasa\tn\u02C8\u00E6s\u0259\n"
    "what\tw\u02C8\u028Ct\n"
    "now\tn\u02C8a\u028A\n"
    "yes\tj\u02C8\u025Bs\n"
    "no\tn\u02C8o\u028A\n"
    "of\t\u0259v\n"
    "course\tk\u02C8\u0254\u0279s\n"
    "far\tf\u0251\t\tf\u0259\tf\u0251\u0279\n"
    "duplicate\tfirst\n"
    "duplicate\tsecond\n"
    "short\n";

Json aux() {
    return {{"phrases",
             {{"of course", {{"mid", "\u0259v k\u02C8\u0254\u0279s!"}, {"final", "OF-COURSE"}}},
              {"well known", {{"start", "START-ONLY"}, {"flags", {"$atend"}}}}}},
            {"homographs", {{"read", {{"past", "\u0279\u02C8\u025Bd"}, {"verb", "\u0279\u02C8id"}}}}},
            {"flag_sets",
             {{"pastf", {"have"}}, {"verbf", {"to"}}, {"verbextend", {"not"}}, {"pause", {"and"}},
              {"allcaps", {"nasa", "fbi"}}, {"abbrev", {"fbi"}}}},
            {"letters",
             {{"a", "\u02C8e\u026A"}, {"b", "b\u02C8i"}, {"c", "s\u02C8i"}, {"f", "\u02C8\u025Bf"},
              {"i", "\u02C8a\u026A"}, {"m", "\u02C8\u025Bm"}}}};
}

class LuxTtsG2pTest : public ::testing::Test {
protected:
    LuxTtsG2p load(const std::string& lexicon = kLexicon, const std::string& auxText = aux().dump()) {
        return LuxTtsG2p(folder_.write("lex.tsv.zz", deflateRaw(lexicon)), folder_.write("aux.json", auxText));
    }
    test::ScratchFolder folder_{"luxtts-g2p"};
};

TEST_F(LuxTtsG2pTest, LoadsRowsAndRefusesBrokenResources) {
    const auto g2p = load();
    EXPECT_EQ(g2p.lookup("duplicate")->mid, "second");
    EXPECT_EQ(g2p.lookup("short"), nullptr);
    EXPECT_EQ(g2p.lookup("Apple")->mid, "\u02C8\u00E6p\u0259l");
    EXPECT_EQ(*g2p.lookup("sofa")->pause, "s\u02C8o\u028Af\u0259\u02D0");
    EXPECT_FALSE(g2p.lookup("sofa")->final.has_value());  // an empty field is absent
    EXPECT_EQ(g2p.maxPhraseLength(), 2);

    struct Case { std::string lexicon, aux; std::string message; };
    const Case cases[] = {
        {"plain text, not deflated", aux().dump(), "LuxTTS tokenizer failure: cannot decompress lexicon: "},
        {deflateRaw("w\t\xff\xfe\n"), aux().dump(), "LuxTTS tokenizer failure: lexicon is not UTF-8"},
        {deflateRaw(kLexicon), "[]", "LuxTTS tokenizer failure: malformed G2P aux JSON"},
        {deflateRaw(kLexicon), R"({"phrases":{},"homographs":{},"flag_sets":{}})",
         "LuxTTS tokenizer failure: malformed G2P aux JSON"},
        {deflateRaw(kLexicon), R"({"phrases":{},"homographs":{"a":{"b":1}},"flag_sets":{},"letters":{}})",
         "LuxTTS tokenizer failure: malformed G2P aux JSON"},
        {deflateRaw(kLexicon), R"({"phrases":{"x":1},"homographs":{},"flag_sets":{},"letters":{}})",
         "LuxTTS tokenizer failure: malformed G2P aux JSON"},
    };
    for (const auto& c : cases) {
        const auto lex = folder_.write("bad.zz", c.lexicon), auxPath = folder_.write("bad.json", c.aux);
        std::string what;
        EXPECT_EQ(errorOf([&] { LuxTtsG2p(lex, auxPath); }, &what), Kind::tokenizerFailed);
        EXPECT_EQ(what.rfind(c.message, 0), 0u) << what;
    }
    EXPECT_THROW(LuxTtsG2p(folder_.write("ok.zz", deflateRaw(kLexicon)), folder_.write("x.json", "{oops")),
                 nlohmann::json::parse_error);
    EXPECT_THROW(LuxTtsG2p(folder_.path() / "missing.zz", folder_.path() / "x.json"), std::exception);
}

TEST_F(LuxTtsG2pTest, DriverPlacesPunctuationClausesAndCompounds) {
    const auto g2p = load();
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"  ( ) ~ ", ""},
        {".", "."},
        {",", ","},
        {"Apple, sofa.", "\u02C8\u00E6p\u0259l, s\u02C8o\u028Af\u0259."},
        {"Yes. No.", "j\u02C8\u025Bs.n\u02C8o\u028A."},
        {"yes\u2026 no", "j\u02C8\u025Bsn\u02C8o\u028A"},
        {"yes..no", "j\u02C8\u025Bs d\u02C8\u0251\u02D0t d\u02C8\u0251\u02D0t n\u02C8o\u028A"},
        {"apple.sofa", "\u02C8\u00E6p\u0259l d\u02C8\u0251\u02D0t s\u02C8o\u028Af\u0259"},
        {"cat!dish", "k\u02C8\u00E6t \u02C8\u025Bkskl\u0259m\u02CCe\u026A\u0283\u0259n d\u02C8\u026A\u0283"},
        {"cat,dish", "k\u02C8\u00E6t d\u02C8\u026A\u0283"},
        {"what?now", "w\u02C8\u028Ctn\u02C8a\u028A"},
        {"yes\u2014no", "j\u02C8\u025Bs; n\u02C8o\u028A"},
        {"well-known", "w\u025Bln\u02C8o\u028An"},
        {"known - well", "n\u02C8o\u028An w\u025Bl"},
        {"dish's", "d\u02C8\u026A\u0283\u026Az"},
        {"\u0663", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(g2p.phonemizeNormalized(in), out) << in;
    const auto tokens = LuxTtsG2p::rawTokens("don't caf\u00E9 42x");
    std::vector<std::string> texts;
    for (const auto& t : tokens) texts.push_back(t.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"don't", "caf", "\u00E9", "42", "x"}));
    EXPECT_EQ(tokens[2].start, 9);
    EXPECT_EQ(g2p.phonemize("Dr. 3"), g2p.phonemizeNormalized("doctor. three"));
}

TEST_F(LuxTtsG2pTest, ClauseFormsFollowTheirContext) {
    const auto g2p = load();
    const std::pair<const char*, const char*> cases[] = {
        // final at the clause end; the plain form elsewhere
        {"the apple the", "\u00F0i \u02C8\u00E6p\u0259l \u00F0\u02C8i"},
        // reduced before an unstressed word; linking r and flap before a vowel
        {"sofa is", "s\u0254f\u0259\u0279 \u026Az"},
        {"got it", "\u0261\u0251\u027E \u026At"},
        {"far to", "f\u0259 t\u0259"},
        // a stressed word after keeps the full form (here its vowel form)
        {"sofa apple", "s\u02C8o\u028Af\u0259\u0279 \u02C8\u00E6p\u0259l"},
        // a quote mark makes a break: no flap, the pause form
        {"got \"it", "\u0261\u02C8\u0251t \u026At"},
        {"sofa (it", "s\u02C8o\u028Af\u0259\u02D0 \u026At"},
        // clause start form
        {"well it", "w\u02C8\u025Bl \u026At"},
        // homographs by context: past after "have" (kept alive by "not"), verb after "to"
        {"have not read", "h\u00E6v n\u0251t \u0279\u02C8\u025Bd"},
        {"to read", "t\u0259 \u0279\u02C8id"},
        {"have it is read", "h\u00E6v \u026At \u026Az \u0279\u02C8i\u02D0d"},
        // a pause word after two words marks a pause: the word before takes its pause form
        {"apple sofa and it", "\u02C8\u00E6p\u0259l s\u02C8o\u028Af\u0259\u02D0 \u0259nd \u026At"},
        {"sofa and it", "s\u0254f\u0259\u0279 \u0259nd \u026At"},  // too early for a pause
        // phrases: whole, never across a break; start-only phrase only when it fills the clause
        {"of course it", "\u0259v k\u02C8\u0254\u0279s! \u026At"},
        {"of course", "OF-COURSE"},
        {"of \"course", "\u0259v k\u02C8\u0254\u0279s"},
        {"well known", "START-ONLY"},
        {"well known it", "w\u02C8\u025Bl n\u02C8o\u028An \u026At"},
        // spelling: capitals unless listed, letters missing from the table give their mark alone
        {"NASA", "n\u02C8\u00E6s\u0259"},
        {"FBI", "\u02CC\u025Bfb\u02CCi\u02C8a\u026A"},
        {"QB", "\u02CCb\u02C8i"},
        {"zork", "\u02CC\u02CC\u02CC\u02C8"},
        // plurals and possessives of listed words; case changes split a word
        {"cats", "k\u02C8\u00E6ts"},
        {"apples", "\u02C8\u00E6p\u0259lz"},
        {"dishes", "\u02CC\u02CCa\u026A\u02CC\u02CC\u02CC\u02C8"},  // only one letter comes off: spelled
        {"McApple", "\u02CC\u025Bms\u02C8i \u02C8\u00E6p\u0259l"},
        {"aCat", "\u02C8e\u026A k\u02C8\u00E6t"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(g2p.phonemizeNormalized(in), out) << in;
    EXPECT_EQ(LuxTtsG2p::camelParts("HTMLParser"), (std::vector<std::string>{"HTML", "Parser"}));
    EXPECT_EQ(LuxTtsG2p::camelParts("McDonald's"), (std::vector<std::string>{"Mc", "Donald's"}));
    EXPECT_EQ(LuxTtsG2p::flagWord("i"), std::nullopt);
    EXPECT_EQ(LuxTtsG2p::flagWord("I"), "i");
    EXPECT_EQ(LuxTtsG2p::flagWord("Won\u2019t"), "will");
    EXPECT_EQ(LuxTtsG2p::flagWord("didn't"), "did");
    EXPECT_EQ(LuxTtsG2p::flagWord("it's"), "is");
    EXPECT_EQ(LuxTtsG2p::letterNameWithStress("\u02C8\u025Bks", "\u02CC"), "\u02CC\u025Bks");
    EXPECT_EQ(LuxTtsG2p::letterNameWithStress("w", "\u02C8"), "\u02C8w");
}

// espeak-ng's IPA of each word, one a line.
std::vector<std::string> espeakWords(const std::vector<std::string>& words, const fs::path& scratch) {
    {
        std::ofstream in(scratch / "words.txt");
        for (const auto& w : words) in << w << ".\n";
    }
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(
        popen((test_support::espeakNg() + " -q --ipa -v en-us -f " + test::q(scratch / "words.txt") + " 2>/dev/null").c_str(), "r"),
        pclose);
    std::vector<std::string> lines;
    std::array<char, 1024> buf{};
    while (pipe && fgets(buf.data(), buf.size(), pipe.get())) lines.push_back(text::trim(buf.data()));
    return lines;
}

TEST_F(LuxTtsG2pTest, PlainSentencesReadAsTheLexiconWords) {
    const std::vector<std::string> sentences = {"The quick brown fox jumps over the lazy dog.",
                                                "She sells sea shells; then she rests, quietly."};
    std::vector<std::string> words;
    for (const auto& s : sentences)
        for (const auto& w : text::words(s))
            if (std::find(words.begin(), words.end(), text::toLower(w)) == words.end()) words.push_back(text::toLower(w));
    const auto ipa = espeakWords(words, folder_.path());
    ASSERT_EQ(ipa.size(), words.size());
    std::string lexicon;
    std::map<std::string, std::string> pron;
    for (std::size_t i = 0; i < words.size(); ++i) {
        lexicon += words[i] + "\t" + ipa[i] + "\n";
        pron[words[i]] = ipa[i];
    }
    const auto g2p = load(lexicon, Json{{"phrases", Json::object()}, {"homographs", Json::object()},
                                        {"flag_sets", Json::object()}, {"letters", Json::object()}}
                                       .dump());
    for (const auto& s : sentences) {
        std::string expected;
        for (const auto& t : LuxTtsG2p::rawTokens(s)) {
            if (pron.count(text::toLower(t.text))) {
                if (!expected.empty() && expected.back() != ' ') expected += ' ';
                expected += pron[text::toLower(t.text)];
            } else {
                expected += t.text + (t.text == "." ? "" : " ");
            }
        }
        EXPECT_EQ(g2p.phonemize(s), expected) << s;
    }
}

TEST(LuxTtsG2pBundleTest, BuildMadeLexiconLoads) {
    ASSERT_TRUE(LuxTtsG2pResources::bundle().has_value());
    const LuxTtsG2p g2p;
    EXPECT_GT(g2p.entryCount(), 100000u);
    EXPECT_EQ(g2p.phonemize("Hello, world."), "h\u0259l\u02C8o\u028A, w\u02C8\u025Ald.");
    EXPECT_EQ(g2p.phonemize("I read 2 books."), g2p.phonemizeNormalized("I read two books."));
}

}  // namespace
}  // namespace zov::speech
