#include "speech/tts/kokoro/frontends/mandarin/polyphone_catalog.hpp"

#include <gtest/gtest.h>

#include "speech/tts/kokoro/frontends/mandarin/bopomofo_map.hpp"

namespace zov::speech {
namespace {

using Catalog = MandarinPolyphoneCatalog;

TEST(MandarinPolyphoneCatalog, OrdersLabelsCharsAndCandidates) {
    const Catalog c("# readings\r\n\r\n中\tㄓㄨㄥˋ\n行 ㄏㄤˊ\r\n  中\t\tㄓㄨㄥ  \n行\tㄒㄧㄥˊ\n中\tㄓㄨㄥˋ\n了\tㄌㄜ˙ x\n");
    EXPECT_EQ(c.labels(), (std::vector<std::string>{"ㄌㄜ˙ x", "ㄏㄤˊ", "ㄒㄧㄥˊ", "ㄓㄨㄥ", "ㄓㄨㄥˋ"}));
    EXPECT_EQ(c.chars(), (std::vector<std::string>{"中", "了", "行"}));
    EXPECT_EQ(c.candidates("中"), (std::vector<int>{4, 3}));  // file order, repeat dropped
    EXPECT_EQ(c.candidates("行"), (std::vector<int>{1, 2}));
    EXPECT_EQ(c.candidates("人"), std::nullopt);
    EXPECT_EQ(c.charIndex().at("行"), 2);
    EXPECT_EQ(c.bopomofo(3), "ㄓㄨㄥ");
    EXPECT_EQ(c.bopomofoDigitForm(4), "ㄓㄨㄥ4");
    for (std::int64_t bad : {std::int64_t{-1}, std::int64_t{5}}) {
        EXPECT_EQ(c.bopomofo(bad), std::nullopt);
        EXPECT_EQ(c.bopomofoDigitForm(bad), std::nullopt);
    }
    const Catalog empty("# only comments\n\n   \n");
    EXPECT_TRUE(empty.labels().empty() && empty.chars().empty());
}

TEST(MandarinPolyphoneCatalog, MalformedLinesFail) {
    const std::pair<const char*, const char*> bad[] = {
        {"中\tㄓㄨㄥ\n中ㄓㄨㄥ\n",
         "POLYPHONIC_CHARS.txt parse error: expected '<hanzi><sep><bopomofo>', got '中ㄓㄨㄥ'"},
        {"中国\tㄓㄨㄥ\n", "POLYPHONIC_CHARS.txt parse error: expected single hanzi in column 1, got '中国'"},
    };
    for (const auto& [text, message] : bad) {
        try {
            Catalog c(text);
            ADD_FAILURE() << text;
        } catch (const Catalog::LoadError& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
}

TEST(MandarinPolyphoneCatalog, ToneDigitForm) {
    const std::pair<const char*, const char*> cases[] = {
        {"ㄓㄨㄥ", "ㄓㄨㄥ1"}, {"ㄓㄨㄥˋ", "ㄓㄨㄥ4"}, {"ㄉㄜ˙", "ㄉㄜ5"}, {"ㄓㄨㄥ4", "ㄓㄨㄥ4"},
        {"ㄓㄨㄥ0", "ㄓㄨㄥ01"}, {"ㄇㄚˊ", "ㄇㄚ2"}, {"ㄇㄚˇ", "ㄇㄚ3"}, {"", ""}, {"˙ㄇㄚ", "˙ㄇㄚ1"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(Catalog::toneDigitForm(in), out) << in;
}

TEST(MandarinBopomofoMap, Encode) {
    const std::tuple<const char*, int, bool, const char*> cases[] = {
        {"zhong", 1, false, "ㄓ中1"}, {"zhi", 4, false, "ㄓ十4"}, {"si", 1, false, "ㄙㄭ1"},
        {"ju", 1, false, "ㄐㄩ1"},    {"xue", 2, false, "ㄒ月2"}, {"gui", 4, false, "ㄍ为4"},
        {"liu", 2, false, "ㄌ又2"},   {"lun", 2, false, "ㄌ文2"}, {"jun", 1, false, "ㄐ云1"},
        {"yi", 1, false, "ㄧ1"},      {"wu", 3, false, "ㄨ3"},    {"yu", 2, false, "ㄩ2"},
        {"you", 3, false, "又3"},     {"er", 2, false, "ㄦ2"},    {"hua", 1, true, "ㄏ穵ㄦ1"},
        {"ma", 5, false, "ㄇㄚ5"},    {"ma", 0, false, "ㄇㄚ"},   {"m", 2, false, "ㄇ2"},
        {"quan", 2, false, "ㄑ元2"},  {"ri", 4, false, "ㄖ十4"},  {"lv", 3, false, "ㄌㄩ3"}};
    for (const auto& [base, tone, erhua, out] : cases)
        EXPECT_EQ(MandarinBopomofoMap::encode(base, tone, erhua), out) << base << tone;
    for (const char* bad : {"", "ng", "hm", "yo"}) EXPECT_EQ(MandarinBopomofoMap::encode(bad, 1, false), std::nullopt) << bad;
}

TEST(MandarinBopomofoMap, Decode) {
    const std::tuple<const char*, const char*, int> cases[] = {
        {"ㄓㄨㄥ", "zhong", 1}, {"ㄓㄨㄥˋ", "zhong", 4}, {"ㄓ", "zhi", 1},   {"ㄙˋ", "si", 4},
        {"ㄐㄩ", "ju", 1},      {"ㄋㄩˇ", "nv", 3},      {"ㄨㄥ", "weng", 1}, {"ㄩㄥ", "yong", 1},
        {"ㄒㄩㄥ", "xiong", 1}, {"ㄌㄧㄡˊ", "liu", 2},   {"ㄧ", "yi", 1},     {"ㄦˊ", "er", 2},
        {"ㄍㄨㄟ4", "gui", 4},  {"ㄌㄜ˙", "le", 5}};
    for (const auto& [in, base, tone] : cases)
        EXPECT_EQ(MandarinBopomofoMap::decode(in), MandarinPinyinNormalizer::Syllable(base, tone)) << in;
    for (const char* bad : {"", "ㄅ", "ㄝ", "ㄓㄨㄥ0", "ˋ", "x1"})
        EXPECT_EQ(MandarinBopomofoMap::decode(bad), std::nullopt) << bad;
    EXPECT_EQ(MandarinBopomofoMap::allowedPunctuation().size(), 15u);
    EXPECT_EQ(MandarinBopomofoMap::bopomofoInitialMap().at("ㄓ"), "zh");
}

}  // namespace
}  // namespace zov::speech
