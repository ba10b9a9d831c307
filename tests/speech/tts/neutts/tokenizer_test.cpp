#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "speech/tts/frontend/bpe.hpp"
#include "speech/tts/neutts/tokenizer.hpp"
#include "tests/speech/tts/frontend/test_files.hpp"
#include "tests/speech/tts/neutts/fixtures.hpp"

namespace zov::speech {
namespace {

namespace fx = zov::test::neutts;
using json = nlohmann::json;
using Ids = std::vector<std::int64_t>;

class NeuTtsTokenizerTest : public ::testing::Test {
protected:
    NeuTtsBpeTokenizer load(const json& doc) { return NeuTtsBpeTokenizer(folder_.write("tokenizer.json", doc.dump())); }
    NeuTtsBpeTokenizer loadText(const std::string& text) { return NeuTtsBpeTokenizer(folder_.write("t.json", text)); }
    test::ScratchFolder folder_{"neutts-tokenizer"};
};

TEST_F(NeuTtsTokenizerTest, ByteTableKeepsPrintableBytesAndShiftsTheRest) {
    const auto& t = Bpe::byteChars();
    const std::pair<int, char32_t> cases[] = {{33, U'!'}, {65, U'A'}, {126, U'~'}, {161, 0xA1}, {172, 0xAC},
                                              {174, 0xAE}, {255, 0xFF}, {0, 0x100}, {10, 0x10A}, {32, 0x120},
                                              {127, 0x121}, {160, 0x142}, {173, 0x143}};
    for (const auto& [byte, cp] : cases) EXPECT_EQ(t[std::size_t(byte)], text::fromCodePoint(cp)) << byte;
}

TEST_F(NeuTtsTokenizerTest, EncodesPiecesOfTheDefaultPatternByMerges) {
    const auto tok = load(fx::tokenizerDoc());
    EXPECT_EQ(tok.splitRegex().pattern().size(), 110u);
    struct Case {
        std::string text;
        Ids ids;
    } cases[] = {
        {"", {}},
        {"Hello there", {fx::ids::hello, fx::ids::there}},
        {"Hi. Hello there", {72, 105, 46, fx::ids::space, fx::ids::hello, fx::ids::there}},
        {"12345", {49, 50, 51, 52, 53}},             // digits one by one
        {"<|speech_0|>", {60, 124, 115, 112, 101, 101, 99, 104, 95, 48, 124, 62}},  // special text is plain text
        {"\u00E9", {}},                               // bytes with no vocabulary entry are dropped
        {"a\u00E9 b", {97, fx::ids::space, 98}},
        {"x\n", {120, 10}},
    };
    for (const auto& c : cases) EXPECT_EQ(tok.encode(c.text), c.ids) << c.text;
    // Contractions are matched without regard to case.
    std::vector<std::string> pieces;
    for (const auto& m : tok.splitRegex().findAll("IT'SAM  x")) pieces.push_back(m.text());
    EXPECT_EQ(pieces, (std::vector<std::string>{"IT", "'S", "AM", " ", " x"}));
}

TEST_F(NeuTtsTokenizerTest, ReadsVocabMergesAndAddedTokensByTheirRules) {
    json doc = fx::tokenizerDoc();
    doc["model"]["vocab"]["skipped"] = "not an id";
    doc["model"]["vocab"]["half"] = 1.5;
    doc["model"]["vocab"]["ab"] = 500;
    doc["model"]["vocab"]["xy"] = 501;
    doc["model"]["vocab"]["<|TEXT_PROMPT_START|>"] = 7;
    // "a b" as text at 2, as a pair at 4 (the later wins); a bad element still takes position 3.
    doc["model"]["merges"] = {"x y", json::array({"q", "r"}), "a b", 17, json::array({"a", "b"})};
    doc["added_tokens"].push_back({{"content", "<|nameless|>"}});
    doc["added_tokens"].push_back({{"id", 9}});
    const auto tok = load(doc);
    EXPECT_EQ(tok.mergeRank().at("a b"), 4);
    EXPECT_EQ(tok.mergeRank().at("q r"), 1);
    EXPECT_EQ(tok.mergeRank().size(), 3u);
    EXPECT_FALSE(tok.tokenId("skipped"));
    EXPECT_FALSE(tok.tokenId("half"));
    EXPECT_EQ(tok.encode("xy ab"), (Ids{501, fx::ids::space, 500}));
    EXPECT_EQ(tok.tokenId("<|TEXT_PROMPT_START|>"), 300);  // added tokens first
    EXPECT_EQ(tok.tokenId("ab"), 500);
    EXPECT_FALSE(tok.tokenId("<|nameless|>"));
    EXPECT_FALSE(tok.tokenId("<|nope|>"));

    // One element that is not an object: no added tokens at all.
    doc["added_tokens"].push_back("stray");
    EXPECT_EQ(load(doc).tokenId("<|TEXT_PROMPT_START|>"), 7);
    doc.erase("added_tokens");
    EXPECT_TRUE(load(doc).addedTokens().empty());
}

TEST_F(NeuTtsTokenizerTest, TakesTheSplitPatternFromThePreTokenizer) {
    const std::string split = R"({"type":"Split","pattern":{"Regex":"[a-z]"},"behavior":"Isolated","invert":true})";
    const std::pair<std::string, std::string> cases[] = {
        {split, "[a-z]"},
        {R"({"type":"Sequence","pretokenizers":[{"type":"Digits"},{"type":"Split","pattern":{"String":" "}},)" + split +
             "]}",
         "[a-z]"},
        {R"({"type":"Sequence","pretokenizers":[)" + split + R"(,"stray"]})", NeuTtsBpeTokenizer::defaultPattern},
        {R"({"type":"ByteLevel"})", NeuTtsBpeTokenizer::defaultPattern},
    };
    for (const auto& [pre, pattern] : cases) {
        json doc = fx::tokenizerDoc();
        doc["pre_tokenizer"] = json::parse(pre);
        EXPECT_EQ(load(doc).splitRegex().pattern(), pattern) << pre;
    }
    json doc = fx::tokenizerDoc();
    doc["pre_tokenizer"] = json::parse(split);
    EXPECT_EQ(load(doc).encode("Hi there"), (Ids{105, 116, 104, 101, 114, 101}));  // the matches themselves
}

TEST_F(NeuTtsTokenizerTest, RefusesMalformedFiles) {
    json noMerges = fx::tokenizerDoc();
    noMerges["model"].erase("merges");
    json noVocab = fx::tokenizerDoc();
    noVocab["model"]["vocab"] = json::array();
    const std::pair<std::string, std::string> cases[] = {
        {"[1, 2]", "Malformed tokenizer.json: root is not an object"},
        {R"({"model": 3})", "Malformed tokenizer.json: missing model.vocab"},
        {noVocab.dump(), "Malformed tokenizer.json: missing model.vocab"},
        {noMerges.dump(), "Malformed tokenizer.json: missing model.merges"},
    };
    for (const auto& [text, message] : cases) {
        try {
            loadText(text);
            ADD_FAILURE() << text;
        } catch (const TokenizerError& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
    EXPECT_THROW(loadText("{not json"), nlohmann::json::parse_error);
    EXPECT_ANY_THROW(NeuTtsBpeTokenizer(folder_.path() / "absent.json"));
    json badPattern = fx::tokenizerDoc();
    badPattern["pre_tokenizer"] = {{"type", "Split"}, {"pattern", {{"Regex", "(unclosed"}}}};
    EXPECT_THROW(load(badPattern), text::RegexError);
}

}  // namespace
}  // namespace zov::speech
