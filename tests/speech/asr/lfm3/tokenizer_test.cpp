#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "speech/asr/lfm3/tensors.hpp"
#include "speech/asr/lfm3/tokenizer.hpp"
#include "tests/speech/audio/fixtures.hpp"

namespace zov::speech {
namespace {

using json = nlohmann::json;

// A tiny byte-level vocabulary: every printable ASCII letter and space ("Ġ"),
// a few merges, and chat markers as added tokens.
json tokenizerJson() {
    json vocab = json::object();
    int id = 10;
    for (char c = 'a'; c <= 'z'; ++c) vocab[std::string(1, c)] = id++;
    vocab["Ġ"] = id++;     // 36: the space byte
    vocab["th"] = 100;
    vocab["the"] = 101;
    vocab["Ġthe"] = 102;
    vocab["sy"] = 103;
    vocab["Ã"] = 104;   // first byte of "é"
    vocab["©"] = 105;   // second byte of "é"
    json tokens = json::array({{{"content", "<|im_start|>"}, {"id", 1}, {"special", true}},
                               {{"content", "<|im"}, {"id", 2}, {"special", false}},
                               {{"content", "<|im_end|>"}, {"id", 3}, {"special", true}},
                               {{"content", "XY"}, {"id", 4}}});
    return {{"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", json::array({{"t", "h"}, {"th", "e"}, {"Ġ", "the"}, {"s", "y"}})}}},
            {"added_tokens", tokens}};
}

struct Files {
    test::TempDir dir;
    std::filesystem::path write(const json& j, const std::string& name = "tokenizer.json") {
        std::ofstream(dir / name) << j.dump();
        return dir / name;
    }
};

TEST(LFM3AudioTokenizerTest, EncodesAddedTokensAndMerges) {
    Files f;
    LFM3AudioTokenizer tok(f.write(tokenizerJson()));
    const int s = 28, t = 29, m = 22, e = 14;
    struct Case {
        std::string text;
        std::vector<std::int32_t> ids;
    };
    const std::vector<Case> cases{
        {"", {}},
        {"<|im_start|>system", {1, 103, s, t, e, m}},  // longer added token wins over its prefix
        {"<|im", {2}},
        {"the the", {101, 102}},
        {"syXYthe", {103, 4, 101}},  // an added token splits a word
        {"é", {104, 105}},
        {"1", {0}},  // a byte missing from the vocabulary
        {"<|im_end|><|im_start|>", {3, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(tok.encode(c.text), c.ids) << c.text;
    EXPECT_EQ(tok.pattern(), LFM3AudioTokenizer::defaultPattern);
    EXPECT_EQ(std::string(LFM3AudioTokenizer::defaultPattern).size(), 115u);
    EXPECT_GT(tok.cacheSize(), 0u);
    EXPECT_EQ(tok.encode("the the"), (std::vector<std::int32_t>{101, 102}));  // served from the cache
}

TEST(LFM3AudioTokenizerTest, Decodes) {
    Files f;
    LFM3AudioTokenizer tok(f.write(tokenizerJson()));
    EXPECT_EQ(tok.decode({1, 101, 102, 3, 4, 999}, false), "<|im_start|>the the<|im_end|>XY");
    EXPECT_EQ(tok.decode({1, 101, 3, 4}, true), "theXY");
    EXPECT_EQ(tok.decode({104, 105}, true), "é");
    EXPECT_EQ(tok.decode({104, 10}, true), "\xEF\xBF\xBD" "a");  // half a character
}

TEST(LFM3AudioTokenizerTest, FileVariants) {
    Files f;
    // Merges as "a b" strings rank like merges as pairs.
    auto j = tokenizerJson();
    j["model"]["merges"] = json::array({"t h", "th e", "Ġ the", "s y"});
    EXPECT_EQ(LFM3AudioTokenizer(f.write(j)).encode("the system"), (std::vector<std::int32_t>{101, 36, 103, 28, 29, 14, 22}));
    // No merges and no added tokens: single byte-level characters.
    j = tokenizerJson();
    j["model"].erase("merges");
    j.erase("added_tokens");
    EXPECT_EQ(LFM3AudioTokenizer(f.write(j)).encode("the"), (std::vector<std::int32_t>{29, 17, 14}));
    // ignore_merges takes a whole known pre-token.
    j = tokenizerJson();
    j["model"]["merges"] = json::array();
    j["model"]["ignore_merges"] = true;
    EXPECT_EQ(LFM3AudioTokenizer(f.write(j)).encode("the"), (std::vector<std::int32_t>{101}));
    // A split pattern from the file replaces the default one.
    j = tokenizerJson();
    j["pre_tokenizer"] = {{"type", "Sequence"},
                          {"pretokenizers", json::array({{{"type", "Split"}, {"pattern", {{"Regex", "[a-z]"}}}}})}};
    LFM3AudioTokenizer split(f.write(j));
    EXPECT_EQ(split.pattern(), "[a-z]");
    EXPECT_EQ(split.encode("the"), (std::vector<std::int32_t>{29, 17, 14}));
}

TEST(LFM3AudioTokenizerTest, RejectsFilesThatAreNotBPE) {
    Files f;
    auto expectInvalid = [&](const json& j, const std::string& text) {
        try {
            LFM3AudioTokenizer tok(f.write(j, "tok.json"));
            ADD_FAILURE() << text;
        } catch (const LFM3AudioError& e) {
            EXPECT_EQ(e.kind(), LFM3AudioError::Case::invalidModel);
            EXPECT_EQ(std::string(e.what()), "Invalid LFM3-Audio model: " + text);
        }
    };
    auto j = tokenizerJson();
    j["model"].erase("vocab");
    expectInvalid(j, "tok.json is not a BPE tokenizer.json");
    expectInvalid(json::array(), "tok.json is not a BPE tokenizer.json");
    j = tokenizerJson();
    j["model"]["vocab"]["big"] = 4294967296LL;
    expectInvalid(j, "tok.json has token id 4294967296 beyond 32 bits");
    j = tokenizerJson();
    j["added_tokens"].push_back({{"content", "<x>"}, {"id", 2147483648LL}});
    expectInvalid(j, "tok.json has token id 2147483648 beyond 32 bits");
    std::ofstream(f.dir / "bad.json") << "{";
    EXPECT_ANY_THROW(LFM3AudioTokenizer(f.dir / "bad.json"));
    j = tokenizerJson();
    j["pre_tokenizer"] = {{"pretokenizers", json::array({{{"type", "Split"}, {"pattern", {{"Regex", "("}}}}})}};
    EXPECT_ANY_THROW(LFM3AudioTokenizer(f.write(j)));
}

// Pre-tokens of the default pattern, against the regex module of Python, on mixed scripts.
TEST(LFM3AudioTokenizerTest, PreTokensMatchPythonRegex) {
    if (std::system("/usr/bin/python3 -c 'import regex' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3-regex missing";
    Files f;
    const std::string text =
        "Hello world's 12345 numbers!\n\nПривет, мир — 東京タワー 123abc   \t it'LL   e\u0301t\u00e9 \u0645\u0631\u062d\u0628\u0627 ok?! \r\n 😀x";
    std::ofstream(f.dir / "in.txt") << text;
    std::ofstream(f.dir / "pat.txt") << LFM3AudioTokenizer::defaultPattern;
    std::ofstream(f.dir / "ref.py") << R"(
import sys, regex, json
pat = open(sys.argv[1], encoding='utf-8').read()
s = open(sys.argv[2], encoding='utf-8', newline='').read()
json.dump([m.group(0) for m in regex.finditer(pat, s)], open(sys.argv[3], 'w', encoding='utf-8'), ensure_ascii=False)
)";
    test::run("/usr/bin/python3 " + test::q(f.dir / "ref.py") + " " + test::q(f.dir / "pat.txt") + " " +
              test::q(f.dir / "in.txt") + " " + test::q(f.dir / "out.json"));
    std::ifstream in(f.dir / "out.json");
    const auto expected = json::parse(in).get<std::vector<std::string>>();
    std::vector<std::string> got;
    for (const auto& m : text::Regex(LFM3AudioTokenizer::defaultPattern).findAll(text)) got.push_back(m.text());
    EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace zov::speech
