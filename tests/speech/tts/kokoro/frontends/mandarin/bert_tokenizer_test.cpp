#include "speech/tts/kokoro/frontends/mandarin/bert_tokenizer.hpp"

#include <gtest/gtest.h>

#include "speech/tts/kokoro/frontends/mandarin/characters.hpp"
#include "tests/speech/tts/kokoro/frontends/mandarin/mandarin_fixture.hpp"

namespace zov::speech {
namespace {

using Tokenizer = MandarinBertTokenizer;

TEST(MandarinBertTokenizer, LoadsLinesAsIds) {
    const auto dir = std::filesystem::temp_directory_path() / ("zov_bert_" + std::to_string(::getpid()));
    test::writeFile(dir / "lf.txt", "[PAD]\n[UNK]\n\n[CLS]\n[SEP]\n中\n中\n行");
    test::writeFile(dir / "crlf.txt", "[PAD]\r\n[UNK]\r\n\r\n[CLS]\r\n[SEP]\r\n中\r\n中\r\n行\r\n");
    test::writeFile(dir / "empty.txt", "");
    test::writeFile(dir / "nounk.txt", "[PAD]\n[CLS]\n[SEP]\n");
    const Tokenizer lf = Tokenizer::load(dir / "lf.txt");
    EXPECT_EQ(lf.padId(), 0);
    EXPECT_EQ(lf.unkId(), 1);
    EXPECT_EQ(lf.clsId(), 3);
    EXPECT_EQ(lf.sepId(), 4);
    EXPECT_EQ(lf.vocab().at(""), 2);
    EXPECT_EQ(lf.vocab().at("中"), 6);  // the later line wins
    EXPECT_EQ(lf.vocab().at("行"), 7);  // no final line feed: still a token
    EXPECT_EQ(Tokenizer::load(dir / "crlf.txt").vocab(), lf.vocab());
    try {
        Tokenizer::load(dir / "empty.txt");
        ADD_FAILURE();
    } catch (const Tokenizer::LoadError& e) {
        EXPECT_EQ(std::string(e.what()), "BERT vocab at " + (dir / "empty.txt").string() + " is empty");
    }
    try {
        Tokenizer::load(dir / "nounk.txt");
        ADD_FAILURE();
    } catch (const Tokenizer::LoadError& e) {
        EXPECT_STREQ(e.what(), "BERT vocab is missing required special token '[UNK]'");
    }
    EXPECT_THROW(Tokenizer::load(dir / "missing.txt"), zov::Error);
    std::filesystem::remove_all(dir);
}

TEST(MandarinBertTokenizer, EncodesOneTokenPerCharacter) {
    const Tokenizer t({{"[PAD]", 0}, {"[UNK]", 1}, {"[CLS]", 2}, {"[SEP]", 3}, {"中", 7}, {"国", 8}});
    using V = std::vector<std::int32_t>;
    EXPECT_EQ(t.encode({}, 6), (Tokenizer::Encoded{V{2, 3, 0, 0, 0, 0}, V{1, 1, 0, 0, 0, 0}, V(6, 0), {}}));
    EXPECT_EQ(t.encode(mandarin::characters("中国"), 2), (Tokenizer::Encoded{V{2, 3}, V{1, 1}, V{0, 0}, {}}));
    // é as e + combining accent is one character, unknown to the vocabulary.
    EXPECT_EQ(t.encode(mandarin::characters("中e\u0301国"), 5), (Tokenizer::Encoded{V{2, 7, 1, 8, 3}, V(5, 1), V(5, 0), {1, 2, 3}}));
    EXPECT_EQ(t.encode(mandarin::characters("中国中国"), 5).tokenPositionForChar, (std::vector<int>{1, 2, 3}));
    EXPECT_THROW(t.encode({}, 1), std::invalid_argument);
}

}  // namespace
}  // namespace zov::speech
