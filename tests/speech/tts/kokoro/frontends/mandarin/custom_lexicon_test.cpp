#include "speech/tts/kokoro/frontends/mandarin/custom_lexicon.hpp"

#include <gtest/gtest.h>

#include "speech/tts/kokoro/frontends/mandarin/characters.hpp"
#include "speech/tts/kokoro/shared/kokoro_types.hpp"
#include "tests/speech/tts/kokoro/frontends/mandarin/mandarin_fixture.hpp"

namespace zov::speech {
namespace {

using Lexicon = MandarinCustomLexicon;
using Token = Lexicon::Token;
using MandarinPinyinNormalizer::Syllable;

std::string failure(const std::string& text) {
    try {
        Lexicon::parse(text);
    } catch (const KokoroAneError& e) {
        EXPECT_EQ(e.kind(), KokoroAneError::Kind::inputProcessingFailed);
        EXPECT_EQ(std::string(e.what()), "KokoroAne input processing failed: " + e.text());
        return e.text();
    }
    return "parsed";
}

TEST(MandarinCustomLexicon, ParsesWordsAndTokens) {
    const Lexicon lex = Lexicon::parse(
        "# my words\n\n  重庆\tchong2  qing4\n 字　Zi4\n"
        "行 @ㄏㄤ2 xing2\n长城 LÜ3 cheng2\n");
    EXPECT_EQ(lex.count(), 4u);
    EXPECT_EQ(lex.maxKeyCharCount(), 2);
    EXPECT_EQ(lex.entries().at("重庆"),
              (std::vector<Token>{Token::syllable(Syllable("chong", 2)), Token::syllable(Syllable("qing", 4))}));
    EXPECT_EQ(lex.entries().at("行"), (std::vector<Token>{Token::bopomofo("ㄏㄤ2"), Token::syllable(Syllable("xing", 2))}));
    EXPECT_EQ(lex.entries().at("长城").front(), Token::syllable(Syllable("lv", 3)));
    // Line ends of either kind read line by line.
    EXPECT_EQ(Lexicon::parse("# comment\r\n重庆 chong2 qing4\r\n字 zi4\r\n"),
              Lexicon::parse("# comment\n重庆 chong2 qing4\n字 zi4\n"));
    EXPECT_TRUE(Lexicon::parse("").isEmpty());
    EXPECT_EQ(Lexicon::parse("# only\n\n   # indented comment\n").maxKeyCharCount(), 0);
}

TEST(MandarinCustomLexicon, MessagesNameTheLineWordOrToken) {
    const std::pair<const char*, const char*> cases[] = {
        {"# c\n\n重庆\n", "MandarinCustomLexicon: line 3 has no tokens: '重庆'"},
        {"字 zi4\n\n字 zi3\n", "MandarinCustomLexicon: duplicate word '字' on line 3"},
        {"字 zi\n", "MandarinCustomLexicon: '字' has invalid pinyin token 'zi' (expected base+tone-digit, e.g. 'zi4')"},
        {"字 zi0\n", "MandarinCustomLexicon: '字' has invalid pinyin token 'zi0' (expected base+tone-digit, e.g. 'zi4')"},
        {"字 zi6\n", "MandarinCustomLexicon: '字' has invalid pinyin token 'zi6' (expected base+tone-digit, e.g. 'zi4')"},
        {"字 zi4 # note\n", "MandarinCustomLexicon: '字' has invalid pinyin token '#' (expected base+tone-digit, e.g. 'zi4')"},
        {"字 @\n", "MandarinCustomLexicon: '字' has a bare '@' token"},
        {"字 @ㄗx4\n", "MandarinCustomLexicon: '字' bopomofo token contains char 'x' that is not in the v1.1-zh vocab"},
        {"字 ng2\n", "MandarinCustomLexicon: '字' token 'ng2' parsed but MandarinBopomofoMap can't encode it"},
        // Line faults anywhere come before token faults.
        {"字 zi9\n词\n", "MandarinCustomLexicon: line 2 has no tokens: '词'"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(failure(text), message) << text;
    try {
        Lexicon(std::map<std::string, std::vector<std::string>>{{"", {"zi4"}}});
        ADD_FAILURE();
    } catch (const KokoroAneError& e) {
        EXPECT_EQ(e.text(), "MandarinCustomLexicon: empty word");
    }
    try {
        Lexicon(std::map<std::string, std::vector<std::string>>{{"字", {}}});
        ADD_FAILURE();
    } catch (const KokoroAneError& e) {
        EXPECT_EQ(e.text(), "MandarinCustomLexicon: '字' has no tokens");
    }
}

TEST(MandarinCustomLexicon, LoadLongestMatchAndMerge) {
    const auto dir = std::filesystem::temp_directory_path() / ("zov_lexicon_" + std::to_string(::getpid()));
    test::writeFile(dir / "bad.txt", "字 zi4\n\xFF\n");
    try {
        Lexicon::load(dir / "bad.txt");
        ADD_FAILURE();
    } catch (const KokoroAneError& e) {
        EXPECT_EQ(e.text(), "MandarinCustomLexicon: file is not valid UTF-8 at " + (dir / "bad.txt").string());
    }
    test::writeFile(dir / "good.txt", "重庆 chong2 qing4\n重庆市 chong2 qing4 shi4\n");
    const Lexicon lex = Lexicon::load(dir / "good.txt");
    EXPECT_THROW(Lexicon::load(dir / "missing.txt"), zov::Error);
    std::filesystem::remove_all(dir);

    const auto chars = mandarin::characters("重庆市长");
    const auto match = lex.longestMatch(chars, 0);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->length, 3);
    EXPECT_EQ(lex.longestMatch(chars, 1), std::nullopt);
    EXPECT_EQ(lex.longestMatch(chars, 4), std::nullopt);
    EXPECT_EQ(Lexicon::empty().longestMatch(chars, 0), std::nullopt);

    const Lexicon other = Lexicon::parse("重庆 zhong4 qing4\n字 zi4\n");
    const Lexicon merged = lex.merged(other);
    EXPECT_EQ(merged.count(), 3u);
    EXPECT_EQ(merged.entries().at("重庆").front(), Token::syllable(Syllable("zhong", 4)));
    EXPECT_EQ(lex.merged(lex), lex);
    EXPECT_EQ(Lexicon::empty().merged(other), other);
    EXPECT_EQ(other.merged(Lexicon::empty()), other);
}

}  // namespace
}  // namespace zov::speech
