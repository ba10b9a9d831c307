#include "speech/tts/kokoro/frontends/japanese/japanese_g2p.hpp"

#include <gtest/gtest.h>

#include "platform/base/error.hpp"
#include "speech/tts/kokoro/frontends/japanese/cutlet.hpp"
#include "speech/tts/kokoro/shared/kokoro_types.hpp"
#include "tests/speech/tts/kokoro/frontends/mecab_fixture.hpp"

namespace zov::speech {
namespace {

namespace JC = JapaneseCutlet;

TEST(JapaneseCutlet, KanaOfOneWord) {
    const std::tuple<const char*, std::int64_t, const char*> rows[] = {
        {"きゃ", 6, "kʲa"},         {"ちぃ", 6, "ʨi"},          {"かんば", 6, "kamba"},  {"かんか", 6, "kaŋka"},
        {"かんに", 6, "kaɲɲi"},     {"かんた", 6, "kanta"},     {"かんあ", 6, "kaɴa"},   {"かん", 6, "kaɴ"},
        {"かった", 6, "kaʔta"},     {"かー", 6, "kaː"},         {"いすゞ", 6, "isɨzɨ"},  {"こゝろ", 6, "koこɾo"},
        {"ゞ", 6, ""},              {"あゞ", 6, "a"},           {"ひゝ々", 6, "çiひ"},   {"ヷ", 6, "va"},
        {"っ", 6, "ʔ"},             {"っゃ", 6, ""},           {"んー", 6, "ɴː"},       {"しゅっちょう", 6, "ɕɨʔʨoɯ"},
        {"「。」・", 3, "“.” "},    {"→。", 3, "→."},           {"漢字", 2, ""},         {"abc 1", 2, "abc 1"},
        {"", 2, ""},
    };
    // A kana word's surface is its written form, never ASCII-only.
    for (const auto& [kana, type, expected] : rows)
        EXPECT_EQ(JC::romajiWord({type == 6 ? "語" : kana, kana, type}), expected) << kana;
    EXPECT_EQ(JC::addDakuten("ほ"), "ぼ");
    EXPECT_EQ(JC::addDakuten("あ"), std::nullopt);
    EXPECT_EQ(JC::katakanaToHiragana("カタカナヴァヷー"), "かたかなゔぁヷー");
}

TEST(JapaneseCutlet, TextPreparationAndFolding) {
    const std::pair<const char*, const char*> prepared[] = {
        {"3時", " さん時"},      {"１２", " じゅうに"},    {"1〜3", " いちから さん"}, {"1～3", " いちから さん"},
        {"〜a", "〜a"},         {"ㇰㇿ", "クロ"},         {"ｶﾞ", "ガ"},               {"a12b", "a じゅうにb"},
        {"\r\n12", "\r\n じゅうに"},
    };
    for (const auto& [in, out] : prepared) EXPECT_EQ(JC::normalize(in), out) << in;
    EXPECT_TRUE(JC::isDecimalDigit("３"));
    EXPECT_FALSE(JC::isDecimalDigit("三"));

    const std::pair<const char*, const char*> folded[] = {
        {"ｶﾞｷﾞ", "ガギ"}, {"～3", "〜3"}, {"～a", "～a"}, {"Ａ", "Ａ"}, {"ﾊﾟﾝ｡", "パン。"}, {"x～３", "x〜３"},
    };
    for (const auto& [in, out] : folded) EXPECT_EQ(JC::foldingHalfWidthForms(in), out) << in;

    const std::pair<const char*, const char*> glottal[] = {
        {"a ʔb", "aʔb"}, {". ʔb", ". ʔb"}, {"! ʔb", "! ʔb"}, {"aʔ b", "aʔb"}, {"aʔ “b", "aʔ “b"},
        {" ʔb", " ʔb"},  {"a b", "a b"},
    };
    for (const auto& [in, out] : glottal) EXPECT_EQ(JC::removingSpacesAroundGlottalStop(in), out) << in;
}

TEST(JapaneseCutlet, WordListJoinsWordsAndQuotesSpaceAsWritten) {
    const std::vector<JC::Word> words = {{"彼", "かれ", 6}, {"「", "「", 3}, {"はい", "はい", 6},
                                         {"」", "」", 3},    {"と", "と", 6},   {"東", "ひがし", 6},
                                         {"京", "きょう", 6}};
    const auto tokens = JC::romajiTokens(words, {"東京"});
    EXPECT_EQ(tokens, (std::vector<JC::Token>{{"kaɾe", true},
                                              {"“", false},
                                              {"hai", false},
                                              {"”", true},
                                              {"to", true},
                                              {"çiɡaɕikʲoɯ", true}}));
    EXPECT_EQ(JC::romajiTokens(words, {}).back(), (JC::Token{"kʲoɯ", true}));
    // A listed form must lie within one run of one category.
    EXPECT_EQ(JC::romajiTokens(words, {"」と"}).size(), 7u);
}

class JapaneseG2PTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::compileTinyDictionary(dir_, folder(),
                                                "東京,1,1,100,名詞,トーキョー,トウキョウ\n東,1,1,300,名詞,ヒガシ,ヒガシ\n"
                                                "京,1,1,300,名詞,キョー,キョウ\nは,0,0,20,助詞,ワ,ハ\n"
                                                "です,0,0,50,助動詞,デス,デス\n時,1,1,100,名詞,ジ,ジ\n"
                                                "さん,1,1,100,名詞,サン,サン\n"))
            << "mecab-utils missing";
        dir_.write("dic/ja_words.txt", "東京\r\n  東京  \r\n\r\n");
    }
    std::filesystem::path folder() const { return dir_.path() / "dic"; }
    test::ScratchFolder dir_{"jag2p"};
};

TEST_F(JapaneseG2PTest, PhonemizesThroughTheDictionary) {
    JapaneseG2P g2p(folder());
    EXPECT_EQ(g2p.dictionaryWords(), (std::set<std::string>{"東京"}));
    const std::pair<const char*, const char*> rows[] = {
        {"東京はです。", "toːkʲoː βa desɨ."},
        {"  \n東京です\n ", "toːkʲoː desɨ"},
        {"（東京）", "«toːkʲoː»"},
        {"3時", "saɴ ʥi"},
        {"「東京」です", "“toːkʲoː” desɨ"},
        {"カナ", "kana"},
        {"Linux です", "Linux desɨ"},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(g2p.phonemize(in), out) << in;
}

TEST_F(JapaneseG2PTest, FailuresCarryTheirTexts) {
    JapaneseG2P g2p(folder());
    const std::pair<const char*, const char*> rows[] = {
        {" \n\t ", "Japanese G2P received empty text."},
        {"", "Japanese G2P received empty text."},
        {" 漢字 ", "Japanese G2P produced no phonemes for ' 漢字 '."},
    };
    for (const auto& [in, message] : rows) {
        try {
            g2p.phonemize(in);
            ADD_FAILURE() << in;
        } catch (const KokoroAneError& e) {
            EXPECT_EQ(e.kind(), KokoroAneError::Kind::inputProcessingFailed);
            EXPECT_EQ(e.texts().at(0), message);
        }
    }
    // Stray bytes are read, not trusted.
    EXPECT_EQ(g2p.phonemize("東京\xff"), "toːkʲoː");
}

TEST_F(JapaneseG2PTest, WordListIsRequiredAndReadLineByLine) {
    EXPECT_EQ(JapaneseG2P::parseWordList("a\r\nb\r\n"), JapaneseG2P::parseWordList("a\nb\n"));
    EXPECT_EQ(JapaneseG2P::parseWordList(" a \u2028b\u0085\x0b c\t\n   \n"),
              (std::set<std::string>{"a", "b", "c", ""}));

    dir_.write("dic/ja_words.txt", "\xff\xfe");
    EXPECT_THROW(JapaneseG2P{folder()}, zov::Error);
    std::filesystem::remove(folder() / "ja_words.txt");
    EXPECT_THROW(JapaneseG2P{folder()}, zov::Error);
    std::filesystem::remove(folder() / "matrix.bin");
    EXPECT_THROW(JapaneseG2P{folder()}, zov::Error);
}

}  // namespace
}  // namespace zov::speech
