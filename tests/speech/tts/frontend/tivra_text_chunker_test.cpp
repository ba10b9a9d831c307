// Sentence packing with a real subword tokenizer: a tiny model trained here.
#include "speech/tts/frontend/tivra_text_normalizer.hpp"

#include "tests/speech/audio/fixtures.hpp"

#include <gtest/gtest.h>
#include <sentencepiece_processor.h>

#include <fstream>
#include <stdexcept>

namespace zov::speech {
namespace {

class SubwordTokenizer : public TivraChunkTokenizer {
public:
    explicit SubwordTokenizer(const std::filesystem::path& model) {
        auto status = processor_.Load(model.string());
        if (!status.ok()) throw std::runtime_error(status.ToString());
    }
    std::vector<int> encode(const std::string& text) override {
        std::vector<int> ids;
        processor_.Encode(text, &ids);
        return ids;
    }
    std::string decode(const std::vector<int>& ids) override {
        std::string text;
        processor_.Decode(ids, &text);
        return text;
    }
    int count(const std::string& text) { return static_cast<int>(encode(text).size()); }

private:
    sentencepiece::SentencePieceProcessor processor_;
};

struct TokenizerFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class FailingTokenizer : public TivraChunkTokenizer {
public:
    explicit FailingTokenizer(bool failOnDecode) : failOnDecode_(failOnDecode) {}
    std::vector<int> encode(const std::string& text) override {
        if (!failOnDecode_) throw TokenizerFailure("encode failed");
        return std::vector<int>(text.size(), 1);
    }
    std::string decode(const std::vector<int>&) override { throw TokenizerFailure("decode failed"); }

private:
    bool failOnDecode_;
};

class TivraTextChunkerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!zov::test::commandExists("spm_train")) return;
        dir = new zov::test::TempDir();
        {
            std::ofstream corpus(*dir / "corpus.txt");
            const char* words[] = {"the", "cat", "dog", "sat", "ran", "on", "a", "mat", "and", "it", "was", "very",
                                   "good", "we", "went", "home", "to", "see", "my", "friend", "who", "likes", "tea"};
            const char* marks[] = {".", "!", "?", ".", "...", ","};
            std::uint32_t seed = 7;
            auto next = [&](std::uint32_t n) {
                seed = seed * 1664525u + 1013904223u;
                return (seed >> 8) % n;
            };
            for (int line = 0; line < 400; ++line) {
                std::string s = "The";
                for (std::uint32_t w = 0, n = 2 + next(7); w < n; ++w) s += std::string(" ") + words[next(23)];
                corpus << s << marks[next(6)] << "\n";
            }
            corpus << "ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz 0123456789 : ; ' \"\n";
        }
        zov::test::run("spm_train --input=" + zov::test::q(*dir / "corpus.txt") + " --model_prefix=" +
                       zov::test::q(*dir / "tiny") +
                       " --vocab_size=90 --model_type=unigram --character_coverage=1.0 --hard_vocab_limit=false");
        tokenizer = new SubwordTokenizer(*dir / "tiny.model");
    }
    static void TearDownTestSuite() {
        delete tokenizer;
        delete dir;
        tokenizer = nullptr;
        dir = nullptr;
    }
    void SetUp() override {
        if (!tokenizer) GTEST_SKIP() << "spm_train (package sentencepiece) is needed";
    }

    static inline zov::test::TempDir* dir = nullptr;
    static inline SubwordTokenizer* tokenizer = nullptr;
};

using Chunks = std::vector<std::string>;

TEST_F(TivraTextChunkerTest, SentencesEndAtTheirMarks) {
    const std::string text = "the cat sat. The dog ran! Did it stop?";
    EXPECT_EQ(TivraTextChunker::splitIntoBestSentences(text, *tokenizer, 1),
              (Chunks{"The cat sat.", "The dog ran!", "Did it stop?"}));
    EXPECT_EQ(TivraTextChunker::splitIntoBestSentences(text, *tokenizer, 10000),
              Chunks{"The cat sat. The dog ran! Did it stop?"});
    EXPECT_EQ(TivraTextChunker::splitIntoBestSentences("wait... what?! ok", *tokenizer, 1),
              (Chunks{"Wait...", "what?!", "ok."}));
    EXPECT_EQ(TivraTextChunker::splitIntoBestSentences("  ", *tokenizer, 50), Chunks{});
}

TEST_F(TivraTextChunkerTest, PacksWholeSentencesUpToTheBudget) {
    const std::string text = "The cat sat on a mat. The dog went home! We see my friend?";
    const int first = tokenizer->count("The cat sat on a mat."), second = tokenizer->count("The dog went home!");
    EXPECT_EQ(TivraTextChunker::splitIntoBestSentences(text, *tokenizer, first + second),
              (Chunks{"The cat sat on a mat. The dog went home!", "We see my friend?"}));
    EXPECT_EQ(TivraTextChunker::splitIntoBestSentences(text, *tokenizer, first + second - 1),
              (Chunks{"The cat sat on a mat.", "The dog went home!", "We see my friend?"}));
}

TEST_F(TivraTextChunkerTest, ChunkNormalisesFirst) {
    EXPECT_EQ(TivraTextChunker::chunk("it costs $5. call me at 10:30!", *tokenizer, 1),
              (Chunks{"It costs 5 dollars.", "call me at 10:30!"}));
    EXPECT_EQ(TivraTextChunker::chunk("the cat (and dog) sat", *tokenizer, TivraTextChunker::maxTokensPerChunk),
              Chunks{"The cat, and dog, sat."});
}

TEST(TivraTextChunker, TokenizerErrorsPassThrough) {
    FailingTokenizer encodeFails(false), decodeFails(true);
    EXPECT_THROW(TivraTextChunker::splitIntoBestSentences("Hi.", encodeFails, 50), TokenizerFailure);
    EXPECT_THROW(TivraTextChunker::chunk("Hi. There.", decodeFails, 50), TokenizerFailure);
}

}  // namespace
}  // namespace zov::speech
