#include "speech/tts/pockettts/sentencepiece/sentencepiece_tokenizer.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/speech/audio/fixtures.hpp"
#include "tests/speech/tts/pockettts/sentencepiece_model_writer.hpp"

namespace zov::speech {
namespace {

using Ids = std::vector<std::int64_t>;
using SentencePieceProto::ParseError;
using SentencePieceProto::PieceType;
using namespace zov::test::spm;

ParseError::Case parseFailure(const std::string& bytes) {
    try {
        SentencePieceTokenizer t(bytes);
    } catch (const ParseError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "parsed";
    return ParseError::Case::invalidData;
}

TEST(SentencePieceTokenizerTest, ViterbiPicksBestPiecesAndUnknownRuns) {
    // ids: 0 unk, 1 ▁he, 2 llo, 3 ▁, 4 x
    const SentencePieceTokenizer t(piece("<unk>", 0, PieceType::unknown) + piece("\u2581he", -1) + piece("llo", -2) +
                                   piece("\u2581", -0.5f) + piece("x", -1));
    EXPECT_EQ(t.encode(""), Ids{});
    EXPECT_EQ(t.encode("hello"), (Ids{1, 2}));
    EXPECT_EQ(t.encode(" "), (Ids{3, 3}));
    EXPECT_EQ(t.encode("qq"), (Ids{3, 0}));           // one unknown id a run
    EXPECT_EQ(t.encode("qxq"), (Ids{3, 0, 4, 0}));    // a known piece ends the run
    EXPECT_EQ(t.encode("x\ty"), (Ids{3, 4, 0}));      // tabs are not spaces; tab and y are one run
}

TEST(SentencePieceTokenizerTest, ByteFallbackNeedsEveryByteAndTheSwitch) {
    const std::string base = piece("<unk>", 0, PieceType::unknown) + piece("\u2581", -1);
    const SentencePieceTokenizer on(base + trainerSpec(true) + bytePieces());
    // U+2603 is E2 98 83; byte pieces start at id 2.
    EXPECT_EQ(on.encode("\u2603"), (Ids{1, 2 + 0xE2, 2 + 0x98, 2 + 0x83}));
    EXPECT_EQ(on.encode("\u2603\u2603"), (Ids{1, 2 + 0xE2, 2 + 0x98, 2 + 0x83, 2 + 0xE2, 2 + 0x98, 2 + 0x83}));

    const SentencePieceTokenizer off(base + bytePieces());
    EXPECT_EQ(off.encode("\u2603\u2603"), (Ids{1, 0}));
    const SentencePieceTokenizer lastSpecOff(base + trainerSpec(true) + bytePieces() + trainerSpec(false));
    EXPECT_EQ(lastSpecOff.encode("\u2603"), (Ids{1, 0}));

    // Without the piece for 0x98 the whole character falls back to the unknown id.
    std::string partial = base + trainerSpec(true);
    for (int b : {0xE2, 0x83}) partial += piece(b == 0xE2 ? "<0xE2>" : "<0x83>", 0, PieceType::byte);
    EXPECT_EQ(SentencePieceTokenizer(partial).encode("\u2603"), (Ids{1, 0}));
}

TEST(SentencePieceTokenizerTest, ScoresOfSpecialPieces) {
    const SentencePieceTokenizer t(piece("abcd", -5, PieceType::userDefined) + piece("a", -7, PieceType::userDefined) +
                                   piece("b", -3) + piece("b", -4) + piece("c", -9, PieceType::control) +
                                   std::string(lengthDelimited(1, lengthDelimited(1, "z") + tag(3, 0) + varint(9))));
    EXPECT_FLOAT_EQ(t.scores()[0], 0.3f);
    EXPECT_FLOAT_EQ(t.scores()[1], 0.0f);
    EXPECT_FLOAT_EQ(t.scores()[4], -9.0f);
    EXPECT_EQ(t.idOf(U"b"), 3);       // a later equal text wins
    EXPECT_FALSE(t.idOf(U"c"));       // control pieces are never matched
    EXPECT_EQ(t.idOf(U"z"), 5);       // unknown type values read as normal
    EXPECT_FLOAT_EQ(t.unknownScore(), -14.0f);  // lowest normal (-4) minus ten
    EXPECT_EQ(t.maxPieceLength(), 4u);
    EXPECT_FALSE(t.unknownId());
    EXPECT_EQ(t.encode("abcd"), (Ids{0}));  // ▁ has no piece and no unknown id: no id
}

TEST(SentencePieceTokenizerTest, MalformedFilesAreRefused) {
    EXPECT_NO_THROW(SentencePieceTokenizer(""));
    EXPECT_EQ(SentencePieceTokenizer("").encode("ab"), Ids{});
    struct Row {
        const char* what;
        std::string bytes;
        ParseError::Case expected;
    };
    const std::string over10(10, '\xff');
    const Row rows[] = {
        {"wire type 3 at top", tag(7, 3), ParseError::Case::invalidData},
        {"wire type 3 in a piece", lengthDelimited(1, tag(5, 3)), ParseError::Case::invalidData},
        {"tenth varint byte continues", tag(9, 0) + over10 + "\x01", ParseError::Case::invalidData},
        {"varint cut by file end", tag(9, 0) + "\x80", ParseError::Case::unexpectedEnd},
        {"text longer than its piece", lengthDelimited(1, tag(1, 2) + varint(5) + "ab") + "cdefgh",
         ParseError::Case::unexpectedEnd},
        {"fixed skip past the piece", lengthDelimited(1, tag(9, 1) + "abc") + "defghijk",
         ParseError::Case::unexpectedEnd},
        {"huge length", tag(9, 2) + varint(~std::uint64_t(0)), ParseError::Case::invalidData},
        {"bad utf-8", lengthDelimited(1, lengthDelimited(1, "\xc3(")), ParseError::Case::invalidUtf8},
    };
    for (const auto& r : rows) EXPECT_EQ(parseFailure(r.bytes), r.expected) << r.what;
    // A ten-byte varint whose last byte is 1 is fine: skipped unknown field.
    EXPECT_NO_THROW(SentencePieceTokenizer(tag(9, 0) + std::string(9, '\x80') + "\x01"));
}

// Ids of a tokenizer trained by the test agree with the trainer's own encoder.
TEST(SentencePieceTokenizerTest, MatchesTrainedModelsEncoder) {
    if (!zov::test::commandExists("spm_train") || !zov::test::commandExists("spm_encode"))
        GTEST_SKIP() << "spm_train and spm_encode (package sentencepiece) are needed";
    zov::test::TempDir dir;
    {
        std::ofstream corpus(dir / "corpus.txt");
        const char* words[] = {"the", "cat", "sat", "on", "a", "mat", "und", "der", "Hund", "café", "naïve", "über",
                               "straße", "hello", "world", "good", "morning", "going", "home", "today"};
        std::uint32_t seed = 3;
        for (int line = 0; line < 300; ++line) {
            std::string s;
            for (int w = 0; w < 6; ++w) {
                seed = seed * 1664525u + 1013904223u;
                s += std::string(w ? " " : "") + words[(seed >> 8) % 20];
            }
            corpus << s << ".\n";
        }
    }
    zov::test::run("spm_train --input=" + zov::test::q(dir / "corpus.txt") + " --model_prefix=" +
                   zov::test::q(dir / "m") +
                   " --vocab_size=330 --model_type=unigram --byte_fallback=true --character_coverage=0.99"
                   " --normalization_rule_name=identity --add_dummy_prefix=true --remove_extra_whitespaces=false"
                   " --hard_vocab_limit=false");
    const std::vector<std::string> lines = {
        "the cat sat on a mat.", "        eight spaces before", "über straße naïve café", "Grüße 日本 ☃ done",
        "hello  world   twice", "ünïcödé everywhere ñ",
    };
    {
        std::ofstream in(dir / "in.txt");
        for (const auto& l : lines) in << l << "\n";
    }
    const std::string encode = "spm_encode --model=" + zov::test::q(dir / "m.model") + " --output_format=id < " +
                               zov::test::q(dir / "in.txt") + " > " + zov::test::q(dir / "out.txt");
    ASSERT_EQ(std::system(encode.c_str()), 0);
    std::ifstream modelFile(dir / "m.model", std::ios::binary);
    const std::string model((std::istreambuf_iterator<char>(modelFile)), {});
    const SentencePieceTokenizer t(model);
    std::ifstream out(dir / "out.txt");
    for (const auto& l : lines) {
        std::string row;
        ASSERT_TRUE(std::getline(out, row));
        Ids expected;
        std::istringstream ids(row);
        for (std::int64_t id; ids >> id;) expected.push_back(id);
        EXPECT_EQ(t.encode(l), expected) << l;
    }
}

}  // namespace
}  // namespace zov::speech
