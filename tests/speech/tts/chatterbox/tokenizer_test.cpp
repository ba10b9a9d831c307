#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "speech/tts/chatterbox/constants.hpp"
#include "speech/tts/chatterbox/nano/tokenizer.hpp"
#include "speech/tts/chatterbox/tokenizer.hpp"
#include "tests/speech/tts/frontend/test_files.hpp"

namespace zov::speech {
namespace {

std::string tokenizerFailureOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const ChatterboxError& e) {
        return e.what();
    }
    return "no ChatterboxError";
}

TEST(ChatterboxPuncNormTest, BothMembersNormalise) {
    struct Case {
        std::string in, multilingual, nano;
    } cases[] = {
        {"", "You need to add some text for me to talk.", "You need to add some text for me to talk."},
        {"   ", ".", ""},
        {"hello world", "Hello world.", "Hello world."},
        {"wait...", "Wait,", "Wait..."},
        {"x ; y", "X,  y.", "X ; y."},
        {"a - b", "A, b.", "A - b."},
        {"\u201CQuoted\u201D", "\"Quoted\".", "\"Quoted\"."},
        {"\u4F60\u597D\u3002", "\u4F60\u597D\u3002", "\u4F60\u597D\u3002."},
        {"ok\uFF01", "Ok\uFF01", "Ok\uFF01."},
        {"\u00DFtra\u00DFe", "SStra\u00DFe.", "SStra\u00DFe."},
        {" lower", "lower.", "lower."},  // leading white space: not capitalised, then trimmed
        {"it\u2019s \u2014 fine:", "It's - fine,", "It's - fine,"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChatterboxTokenizer::puncNorm(c.in), c.multilingual) << c.in;
        EXPECT_EQ(ChatterboxNanoTokenizer::puncNorm(c.in), c.nano) << c.in;
    }
}

class ChatterboxTokenizerTest : public ::testing::Test {
protected:
    std::filesystem::path write(const nlohmann::json& doc) { return dir_.write("tok.json", doc.dump()); }
    test::ScratchFolder dir_{"chatterbox"};
};

TEST_F(ChatterboxTokenizerTest, EncodesWithTagSpacesAndMerges) {
    const nlohmann::json doc = {
        {"model",
         {{"vocab", {{"[UNK]", 1}, {"h", 10}, {"i", 11}, {"hi", 12}, {"t", 13}, {"he", 14}, {"r", 15}, {"e", 16},
                     {"th", 17}, {"the", 18}, {"ther", 19}, {"[", 20}, {"e\u0301", 21}, {"\u0301", 22}}},
          {"merges", nlohmann::json::array({"h i", nlohmann::json::array({"t", "h"}), 5, "th e", "the r",
                                            "e \u0301"})}}},
        {"added_tokens", {{{"content", "[SPACE]"}, {"id", 2}}, {{"content", "[en]"}, {"id", 3}}}}};
    const ChatterboxTokenizer tok(write(doc));
    EXPECT_EQ(tok.unkId(), 1);
    EXPECT_EQ(tok.mergeRank().at("th e"), 3);  // the skipped element still counts
    // "[en]hi[SPACE]there": tag and space as added tokens, "there" merges to ther + e.
    EXPECT_EQ(tok.encode("Hi there", "EN"), (std::vector<std::int64_t>{3, 12, 2, 19, 16}));
    // NFKD after lower-casing; "[" that starts no added token is punctuation; unknown parts are [UNK].
    EXPECT_EQ(tok.encode("\u00C9[x", "en"), (std::vector<std::int64_t>{3, 21, 20, 1}));
    // No added tag: the tag is plain text.
    EXPECT_EQ(tok.encode("", "fr"), (std::vector<std::int64_t>{20, 1, 15, 1}));
    // White space other than " " is dropped by the pre-tokenizer.
    EXPECT_EQ(tok.encode("hi\thi", "en"), (std::vector<std::int64_t>{3, 12, 12}));
}

TEST_F(ChatterboxTokenizerTest, OneMergeAPassLeftmostFirstAndLaterRankWins) {
    const nlohmann::json doc = {
        {"model",
         {{"vocab", {{"a", 1}, {"aa", 2}, {"aaa", 3}, {"b", 4}, {"ab", 5}}},
          {"merges", {"a a", "a b", "aa a", "a b"}}}}};
    const ChatterboxTokenizer tok(write(doc));
    EXPECT_EQ(tok.mergeRank().at("a b"), 3);
    // "aaa": "a a" twice at rank 0; the left pair merges, then "aa a".
    EXPECT_EQ(tok.encode("aaa", "x").back(), 3);
    // "aab": "a a" (0) before "a b" (3).
    const auto ids = tok.encode("aab", "x");
    EXPECT_EQ((std::vector<std::int64_t>(ids.end() - 2, ids.end())), (std::vector<std::int64_t>{2, 4}));
}

TEST_F(ChatterboxTokenizerTest, LoadAndValidateFailures) {
    const std::string M = "Chatterbox asset is malformed: ";
    struct Case {
        nlohmann::json doc;
        std::string expected;
    } cases[] = {
        {nlohmann::json::array(), M + "tokenizer json missing model.vocab"},
        {{{"model", {{"vocab", nlohmann::json::array()}}}}, M + "tokenizer json missing model.vocab"},
        {{{"model", {{"vocab", {{"a", 1.5}}}}}}, M + "tokenizer json: non-integer id for vocab entry 'a'"},
        {{{"model", {{"vocab", {{"a", 1}}}}}, {"added_tokens", {{{"content", "x"}}}}},
         M + "tokenizer json: malformed added_tokens entry"},
    };
    for (const auto& c : cases) EXPECT_EQ(tokenizerFailureOf([&] { ChatterboxTokenizer t(write(c.doc)); }), c.expected);
    EXPECT_THROW(ChatterboxTokenizer(dir_.write("bad.json", "{")), nlohmann::json::parse_error);

    const ChatterboxTokenizer ok(write({{"model", {{"vocab", {{"a", 9}, {"[UNK]", 0}}}}},
                                        {"added_tokens", {{{"content", "[xy]"}, {"id", 10}}}}}));
    EXPECT_NO_THROW(ok.validate(11));
    EXPECT_EQ(tokenizerFailureOf([&] { ok.validate(10); }), M + "tokenizer added-token id 10 for '[xy]' outside 0..<10");
    EXPECT_EQ(tokenizerFailureOf([&] { ok.validate(9); }), M + "tokenizer vocab id 9 for 'a' outside 0..<9");
    const ChatterboxTokenizer noUnk(write({{"model", {{"vocab", {{"a", 0}}}}}}));
    EXPECT_EQ(tokenizerFailureOf([&] { noUnk.validate(1); }), M + "tokenizer [UNK] id 1 out of range");
}

class ChatterboxNanoTokenizerTest : public ::testing::Test {
protected:
    ChatterboxNanoTokenizer make(const std::string& vocab, const std::string& merges, const std::string& added) {
        return ChatterboxNanoTokenizer(dir_.write("vocab.json", vocab), dir_.write("merges.txt", merges),
                                       dir_.write("added_tokens.json", added));
    }
    test::ScratchFolder dir_{"chatterbox"};
};

TEST_F(ChatterboxNanoTokenizerTest, ByteTableMatchesTheByteLevelLayout) {
    const auto t = ChatterboxNanoTokenizer::bytesToUnicode();
    EXPECT_EQ(t[0], "\u0100");
    EXPECT_EQ(t[32], "\u0120");
    EXPECT_EQ(t[127], "\u0121");
    EXPECT_EQ(t[173], "\u0143");
    EXPECT_EQ(t['a'], "a");
    EXPECT_EQ(t[0xE9], "\u00E9");
}

TEST_F(ChatterboxNanoTokenizerTest, EncodesBytesWithAddedTokensAnywhere) {
    const auto tok = make(R"({"H":1,"i":2,"Hi":3,"\u0120":4,"\u0120t":5,"t":6,"\u00c3":7,"\u00a9":8,"\u00c3\u00a9":9,"!":10})",
                          "#version: 0.2\nH i\n\n\u0120 t\n\u00c3 \u00a9\n", R"({"<x>":100,"<xy>":101})");
    EXPECT_EQ(tok.mergeRank().at("\u0120 t"), 1);
    // " t" keeps its space as U+0120; "é" is two bytes that merge; "<xy>" in a word is cut out (longest first).
    EXPECT_EQ(tok.encode("Hi t\u00E9<xy>Hi<x>!"), (std::vector<std::int64_t>{3, 5, 9, 101, 3, 100, 10}));
    // Parts missing from the vocabulary are dropped.
    EXPECT_EQ(tok.encode("Hz"), (std::vector<std::int64_t>{1}));
}

TEST_F(ChatterboxNanoTokenizerTest, CrLfMergesAreOneLineAndLaterRankWins) {
    const auto crlf = make(R"({"a":0})", "a b\r\nc d\r\n", "{}");
    EXPECT_EQ(crlf.mergeRank().size(), 1u);
    EXPECT_EQ(crlf.mergeRank().count("a b\r\nc d\r\n"), 1u);
    const auto twice = make(R"({"a":0})", "a b\nc d\na b\n", "{}");
    EXPECT_EQ(twice.mergeRank().at("a b"), 2);
}

TEST_F(ChatterboxNanoTokenizerTest, LoadAndValidateFailures) {
    const std::string M = "Chatterbox asset is malformed: ";
    EXPECT_EQ(tokenizerFailureOf([&] { make("[]", "", "{}"); }), M + "vocab.json: not an object");
    EXPECT_EQ(tokenizerFailureOf([&] { make(R"({"a":"1"})", "", "{}"); }), M + "vocab.json: non-integer id for 'a'");
    EXPECT_EQ(tokenizerFailureOf([&] { make("{}", "", R"({"<x>":1.25})"); }),
              M + "added_tokens.json: non-integer id for '<x>'");
    EXPECT_EQ(tokenizerFailureOf([&] { make("{\"a\":", "", "{}"); }), M + "vocab.json: not JSON");
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_EQ(tokenizerFailureOf([&] { make("{\"a\":" + deep + "}", "", "{}"); }),
              M + "vocab.json nests deeper than 64 levels");
    const auto tok = make(R"({"a":4})", "", R"({"<x>":5})");
    EXPECT_NO_THROW(tok.validate(6));
    EXPECT_EQ(tokenizerFailureOf([&] { tok.validate(5); }), M + "added-token id 5 for '<x>' outside 0..<5");
    EXPECT_EQ(tokenizerFailureOf([&] { tok.validate(4); }), M + "vocab id 4 for 'a' outside 0..<4");
}

}  // namespace
}  // namespace zov::speech
