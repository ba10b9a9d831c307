#include <gtest/gtest.h>

#include <filesystem>

#include "platform/base/util.hpp"
#include "speech/asr/boosting/ctc_tokenizer.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;

// A small BPE table: word-start mark U+2581 written as "▁".
const char* kTokenizer = R"({
  "model": {"type": "BPE",
    "vocab": {"<unk>": 0, "▁": 1, "n": 2, "i": 3, "g": 4, "h": 5, "t": 6, "j": 7, "a": 8, "r": 9,
              "▁n": 10, "ig": 11, "ht": 12, "▁nig": 13, "ja": 14, "jar": 15, "▁ja": 16, "▁jar": 17,
              "▁night": 18, "nig": 19, "night": 20, "▁b": 21},
    "merges": ["▁ n", "i g", "h t", "▁n ig", "j a", "ja r", "▁ ja", "▁ jar", "▁nig ht", "n ig", "nig ht", "x", "", "▁ b c"]},
  "added_tokens": [{"content": "<pad>", "id": 30}, {"content": "<unk>", "id": 31}, {"id": 5}]
})";

class TokenizerTest : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("vocab-tok-" + uuidString());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    void write(const std::string& json) { atomicWriteFile(dir / "tokenizer.json", json); }
};

TEST_F(TokenizerTest, EncodesWithMergesAndBoundaries) {
    write(kTokenizer);
    auto tok = CtcTokenizer::load(dir);
    EXPECT_EQ(tok->encode("night jar"), (std::vector<int>{18, 17}));
    EXPECT_EQ(tok->encode("NIGHT JAR"), tok->encode("night jar"));
    EXPECT_EQ(tok->encodeWithoutBoundary("night jar"), (std::vector<int>{20, 17}));
    // Unknown symbols map to the added "<unk>" (added tokens win over the vocabulary).
    EXPECT_EQ(tok->encodeWithoutBoundary("q"), (std::vector<int>{31}));
    EXPECT_EQ(tok->encode(""), (std::vector<int>{1}));
    EXPECT_TRUE(tok->encodeWithoutBoundary("").empty());
    EXPECT_EQ(tok->encodeVariants("jar").size(), 2u);
    // Compatibility forms fold to the plain letters: fullwidth "ｊａｒ".
    EXPECT_EQ(tok->encodeWithoutBoundary("\xEF\xBD\x8A\xEF\xBD\x81\xEF\xBD\x92"), (std::vector<int>{15}));
    // A three-word rule keeps the rest as its right side.
    const auto& merges = tok->bpeTokenizer().merges();
    EXPECT_EQ(merges.back(), (std::pair<std::string, std::string>{"\xE2\x96\x81", "b c"}));
}

TEST_F(TokenizerTest, LoadErrors) {
    try {
        CtcTokenizer::load(dir);
        FAIL();
    } catch (const CtcTokenizer::Error& e) {
        EXPECT_EQ(std::string(e.what()), "tokenizer.json not found at " + dir.string());
    }
    try {
        BpeTokenizer::load(dir);
        FAIL();
    } catch (const BpeTokenizer::Error& e) {
        EXPECT_EQ(std::string(e.what()), "tokenizer.json not found at " + (dir / "tokenizer.json").string());
    }
    struct Case { std::string json; const char* message; };
    for (const auto& c : std::vector<Case>{
             {"\x9c\x01random", "Invalid JSON: the text is not JSON"},
             {R"({"model": )" + std::string(100000, '[') + std::string(100000, ']') + "}",
              "Invalid JSON: the text nests deeper than 64 levels"},
             {R"([1])", "Invalid JSON: Root is not a dictionary"},
             {R"({"x": 1})", "Missing required field: model"},
             {R"({"model": {}})", "Missing required field: model.type"},
             {R"({"model": {"type": "Unigram"}})", "Unsupported tokenizer type: Unigram. Only 'BPE' is supported."},
             {R"({"model": {"type": "bpe"}})", "Unsupported tokenizer type: bpe. Only 'BPE' is supported."},
             {R"({"model": {"type": "BPE", "merges": []}})", "Missing required field: model.vocab"},
             {R"({"model": {"type": "BPE", "vocab": {}, "merges": [["a", "b"]]}})", "Missing required field: model.merges"}}) {
        write(c.json);
        try {
            BpeTokenizer::load(dir);
            ADD_FAILURE() << c.json.substr(0, 40);
        } catch (const BpeTokenizer::Error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        // Named, for the line that says boosting is unavailable.
        try {
            CtcTokenizer::load(dir);
            ADD_FAILURE() << c.json.substr(0, 40);
        } catch (const CtcTokenizer::Error& e) {
            EXPECT_EQ(std::string(e.what()), "Failed to initialize HuggingFace tokenizer: " +
                                                 (dir / "tokenizer.json").string() + ": " + c.message);
        }
    }
}

}  // namespace
}  // namespace zov::speech
