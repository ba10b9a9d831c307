#include "speech/tts/kokoro/frontends/japanese/mecab_dictionary.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "platform/base/error.hpp"
#include "platform/base/util.hpp"
#include "platform/text/text.hpp"
#include "speech/tts/kokoro/shared/kokoro_types.hpp"
#include "tests/speech/tts/kokoro/frontends/mecab_fixture.hpp"

namespace zov::speech {
namespace {

using Dictionary = JapaneseMecabDictionary;

// The message of the modelNotLoaded error `fn` throws, or "" when it succeeds.
std::string validationMessage(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const KokoroAneError& e) {
        EXPECT_EQ(e.kind(), KokoroAneError::Kind::modelNotLoaded);
        return e.texts().at(0);
    }
    return "";
}

void putU32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) s[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
}

std::string lexiconHeader(std::uint32_t version, std::uint32_t darts, std::uint32_t tokens, std::uint32_t features) {
    std::string s(72, '\0');
    putU32(s, 4, version);
    putU32(s, 12, 1);
    putU32(s, 16, 2);
    putU32(s, 20, 2);
    putU32(s, 24, darts);
    putU32(s, 28, tokens);
    putU32(s, 32, features);
    return s;
}

std::string matrixBytes(std::uint16_t l, std::uint16_t r, std::size_t extra = 0) {
    std::string s(4 + 2u * l * r + extra, '\0');
    s[0] = static_cast<char>(l & 0xFF);
    s[1] = static_cast<char>(l >> 8);
    s[2] = static_cast<char>(r & 0xFF);
    s[3] = static_cast<char>(r >> 8);
    return s;
}

TEST(JapaneseMecabDictionary, ValidationMessages) {
    std::string sized = lexiconHeader(102, 8, 16, 4);
    sized.resize(72 + 8 + 16 + 4 + 1);
    std::string charBin(262176, '\0');
    putU32(charBin, 0, 1);
    std::string zeroCategories(262144, '\0');

    const std::pair<std::function<void()>, std::string> rows[] = {
        {[] { Dictionary::validateLexicon(std::string(71, '\0'), "sys.dic"); }, "MeCab dictionary sys.dic is truncated"},
        {[] { Dictionary::validateLexicon(lexiconHeader(102, 0, 0, 0), "unk.dic"); },
         "MeCab dictionary unk.dic has an empty section"},
        {[] { Dictionary::validateLexicon(lexiconHeader(101, 8, 16, 4) + std::string(28, '\0'), "sys.dic"); },
         "MeCab dictionary sys.dic has version 101, expected 102"},
        {[] { Dictionary::validateLexicon(lexiconHeader(102, 12, 16, 4) + std::string(32, '\0'), "sys.dic"); },
         "MeCab dictionary sys.dic has an empty section"},
        {[] { Dictionary::validateLexicon(lexiconHeader(102, 8, 20, 4) + std::string(32, '\0'), "sys.dic"); },
         "MeCab dictionary sys.dic has an empty section"},
        {[&] { Dictionary::validateLexicon(sized, "sys.dic"); }, "MeCab dictionary sys.dic is 101 bytes, header implies 100"},
        {[&] { Dictionary::validateLexicon(sized.substr(0, 100), "sys.dic"); }, ""},
        {[] { Dictionary::validateCharCategories("abc"); }, "MeCab char.bin is truncated"},
        {[&] { Dictionary::validateCharCategories(charBin); }, ""},
        {[&] { Dictionary::validateCharCategories(charBin.substr(0, charBin.size() - 1)); }, "MeCab char.bin is 262175 bytes with 1 categories"},
        {[&] { Dictionary::validateCharCategories(zeroCategories); }, "MeCab char.bin is 262144 bytes with 0 categories"},
        {[] { Dictionary::validateConnectionMatrix("abc"); }, "MeCab matrix.bin is truncated"},
        {[] { Dictionary::validateConnectionMatrix(matrixBytes(2, 3)); }, ""},
        {[] { Dictionary::validateConnectionMatrix(matrixBytes(2, 3, 1)); }, "MeCab matrix.bin is 17 bytes for 2×3 contexts"},
        {[] { Dictionary::validateConnectionMatrix(matrixBytes(0, 3)); }, "MeCab matrix.bin is 4 bytes for 0×3 contexts"},
    };
    int row = 0;
    for (const auto& [fn, message] : rows) EXPECT_EQ(validationMessage(fn), message) << "row " << row++;

    test::ScratchFolder dir("mecab");
    EXPECT_EQ(validationMessage([&] { Dictionary::validateAsset("ja_words.txt", dir.write("ja_words.txt", "")); }),
              "Japanese G2P asset ja_words.txt is empty");
    EXPECT_EQ(validationMessage([&] { Dictionary::validateAsset("other.bin", dir.write("other.bin", "x")); }), "");
    EXPECT_EQ(validationMessage([&] { Dictionary::validateAsset("matrix.bin", dir.write("m", matrixBytes(1, 1))); }), "");
    EXPECT_THROW(Dictionary::validateAsset("sys.dic", dir.path() / "missing"), zov::Error);
}

std::string wordsBefore(int count) {
    std::string csv;
    for (int k = 0; k < count; ++k) {
        csv += text::fromCodePoint(static_cast<char32_t>(0x3042 + k)) + ",1,1,100,名詞,ア,ア\n";
    }
    return csv;
}

TEST(JapaneseMecabDictionary, LooksUpCompiledDictionary) {
    test::ScratchFolder dir("mecab");
    const std::string csv = wordsBefore(40) +
                            "ん,0,0,1,記号,イチ,いち\nん,0,1,2,記号,ニ,に\nん,1,0,-3,記号,サン,さん\n"
                            "東,1,1,300,名詞,ヒガシ,ヒガシ\n東京,1,1,100,名詞,トーキョー,トウキョウ\n"
                            "記,1,1,100,名詞,*,キ\n空,1,1,100,名詞,,ソラ,ソラ\n";
    const auto out = dir.path() / "dic";
    ASSERT_TRUE(test::compileTinyDictionary(dir, out, csv)) << "mecab-utils missing";
    const Dictionary dictionary(out);
    const auto& sys = dictionary.system();

    // Three records of one key, stored after the forty keys that sort before it.
    const auto found = sys.commonPrefixSearch("ん", 0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], std::make_pair(std::int64_t{40 * 256 + 3}, std::int64_t{3}));
    const auto n = sys.entries("xん", 1);
    ASSERT_EQ(n.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        const auto t = sys.token(40 + k);
        EXPECT_EQ(n[k], (Dictionary::Entry{3, t.leftID, t.rightID, t.cost, t.featureOffset}));
    }
    EXPECT_EQ(n[2].cost, -3);
    EXPECT_EQ(sys.feature(n[0].featureOffset), (Dictionary::Feature{"イチ", "いち"}));

    const auto east = sys.entries("東京都", 0);
    ASSERT_EQ(east.size(), 2u);
    EXPECT_EQ(east[0].byteLength, 3);
    EXPECT_EQ(east[1].byteLength, 6);
    EXPECT_EQ(sys.feature(east[1].featureOffset), (Dictionary::Feature{"トーキョー", "トウキョウ"}));
    EXPECT_EQ(sys.entriesForExactKey("東京").size(), 1u);
    EXPECT_TRUE(sys.entriesForExactKey("東京都").empty());
    EXPECT_TRUE(sys.entries("都", 0).empty());
    EXPECT_TRUE(sys.entries("東", 3).empty());

    EXPECT_EQ(sys.feature(sys.entriesForExactKey("記").at(0).featureOffset), (Dictionary::Feature{"", "キ"}));
    EXPECT_EQ(sys.feature(sys.entriesForExactKey("空").at(0).featureOffset), (Dictionary::Feature{"", "ソラ"}));
    EXPECT_EQ(sys.feature(sys.featuresLength), Dictionary::Feature{});
    EXPECT_EQ(sys.feature(-1), Dictionary::Feature{});

    // Character categories and unknown-word templates.
    EXPECT_EQ(dictionary.categoryName(7), "KATAKANA");
    EXPECT_EQ(dictionary.categoryName(8), "DEFAULT");
    const auto katakana = dictionary.charInfo(U'カ');
    EXPECT_EQ(katakana.defaultCategory, 7u);
    EXPECT_TRUE(katakana.invoke && katakana.group);
    EXPECT_EQ(katakana.length, 2u);
    EXPECT_EQ(katakana.categoryMask, 1u << 7);
    const auto emoji = dictionary.charInfo(U'😀');
    const auto nul = dictionary.charInfo(0);
    EXPECT_EQ(emoji.categoryMask, nul.categoryMask);
    EXPECT_EQ(emoji.defaultCategory, nul.defaultCategory);
    EXPECT_EQ(dictionary.unknown().entriesForExactKey("KATAKANA").size(), 1u);
    EXPECT_EQ(dictionary.unknown().entriesForExactKey("KATAKANA").at(0).cost, 2000);
    EXPECT_EQ(dictionary.leftSize(), 2);
}

TEST(JapaneseMecabDictionary, ConnectionCostsAndContextAgreement) {
    test::ScratchFolder dir("mecab");
    const std::string csv = "東,1,1,300,名詞,ヒガシ,ヒガシ\n";
    const auto wide = dir.path() / "wide";
    const auto square = dir.path() / "square";
    ASSERT_TRUE(test::compileTinyDictionary(dir, wide, csv, "2 3\n0 0 0\n1 2 0\n"));
    ASSERT_TRUE(test::compileTinyDictionary(dir, square, csv));

    // The cost of left id 1 and right id 2 lies at byte 14 of a 2 x 3 matrix.
    std::string matrix = matrixBytes(2, 3);
    matrix[14] = static_cast<char>(0x2E);
    matrix[15] = static_cast<char>(0xFB);  // -1234
    std::ofstream(wide / "matrix.bin", std::ios::binary) << matrix;
    const Dictionary dictionary(wide);
    EXPECT_EQ(dictionary.connectionCost(1, 2), -1234);
    EXPECT_EQ(dictionary.connectionCost(0, 0), 0);
    EXPECT_EQ(dictionary.connectionCost(2, 0), 0);
    EXPECT_EQ(dictionary.connectionCost(0, 3), 0);

    // Files of two dictionaries mixed: the first lexicon that disagrees is named.
    const auto mixed = dir.path() / "mixed";
    std::filesystem::create_directories(mixed);
    for (const char* f : {"sys.dic", "unk.dic", "char.bin"}) std::filesystem::copy_file(square / f, mixed / f);
    std::filesystem::copy_file(wide / "matrix.bin", mixed / "matrix.bin");
    EXPECT_EQ(validationMessage([&] { (void)Dictionary(mixed); }), "MeCab dictionary contexts 2×2 do not match matrix.bin 2×3");
    std::filesystem::copy_file(wide / "unk.dic", mixed / "unk.dic", std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(square / "matrix.bin", mixed / "matrix.bin",
                               std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(validationMessage([&] { (void)Dictionary(mixed); }), "MeCab dictionary contexts 2×3 do not match matrix.bin 2×2");

    std::filesystem::remove(mixed / "char.bin");
    EXPECT_THROW((void)Dictionary(mixed), zov::Error);
}

TEST(JapaneseMecabDictionary, InstalledDictionaryValidatesAndDamagedCopiesDoNot) {
    const std::filesystem::path installed = "/var/lib/mecab/dic/ipadic-utf8";
    ASSERT_TRUE(std::filesystem::exists(installed / "sys.dic")) << "mecab-ipadic-utf8 missing";
    for (const char* f : {"sys.dic", "unk.dic", "char.bin", "matrix.bin"})
        EXPECT_EQ(validationMessage([&] { Dictionary::validateAsset(f, installed / f); }), "") << f;
    const Dictionary dictionary(installed);
    EXPECT_EQ(dictionary.categoryName(3), "SYMBOL");
    EXPECT_EQ(dictionary.categoryName(6), "HIRAGANA");
    EXPECT_EQ(dictionary.categoryName(7), "KATAKANA");
    EXPECT_FALSE(dictionary.system().entriesForExactKey("東京").empty());

    test::ScratchFolder dir("mecab");
    const std::string unk = readFile(installed / "unk.dic");
    const std::string charBin = readFile(installed / "char.bin");
    const std::string matrix = readFile(installed / "matrix.bin");
    std::string sysHead(1000, '\0');
    std::ifstream(installed / "sys.dic", std::ios::binary).read(sysHead.data(), 1000);
    const auto sysSize = std::filesystem::file_size(installed / "sys.dic");

    const std::tuple<const char*, std::string, std::string> rows[] = {
        {"sys.dic", sysHead, "MeCab dictionary sys.dic is 1000 bytes, header implies " + std::to_string(sysSize)},
        {"sys.dic", sysHead.substr(0, 71), "MeCab dictionary sys.dic is truncated"},
        {"unk.dic", unk + "x",
         "MeCab dictionary unk.dic is " + std::to_string(unk.size() + 1) + " bytes, header implies " +
             std::to_string(unk.size())},
        {"char.bin", charBin.substr(0, charBin.size() - 4),
         "MeCab char.bin is " + std::to_string(charBin.size() - 4) + " bytes with 11 categories"},
        {"matrix.bin", matrix + "xy", "MeCab matrix.bin is " + std::to_string(matrix.size() + 2) + " bytes for 1316×1316 contexts"},
        {"matrix.bin", matrix.substr(0, 2), "MeCab matrix.bin is truncated"},
    };
    for (const auto& [name, content, message] : rows) {
        const auto path = dir.write(name, content);
        EXPECT_EQ(validationMessage([&] { Dictionary::validateAsset(name, path); }), message) << name;
    }
}

}  // namespace
}  // namespace zov::speech
