#include "speech/tts/kokoro/frontends/mandarin/pinyin_rules.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "speech/tts/kokoro/frontends/mandarin/characters.hpp"

namespace zov::speech {
namespace {

using MandarinPinyinNormalizer::Syllable;
using mandarin::characters;

std::vector<Syllable> syllables(std::initializer_list<std::pair<const char*, int>> list) {
    std::vector<Syllable> out;
    for (const auto& [base, tone] : list) out.emplace_back(base, tone);
    return out;
}

std::vector<int> tones(const std::vector<Syllable>& s) {
    std::vector<int> out;
    for (const auto& x : s) out.push_back(x.tone);
    return out;
}

TEST(MandarinPinyinNormalizer, ToneMarkedAndDigitForms) {
    const std::tuple<const char*, const char*, int> marked[] = {
        {"zhōng", "zhong", 1}, {"ma", "ma", 5}, {"lǘ", "lv", 2}, {"lü", "lv", 5},
        {"ń", "n", 2},         {"Zhōng", "Zhong", 1}, {"ḿ", "m", 2}, {"hǎo4", "hao4", 3}};
    for (const auto& [in, base, tone] : marked) EXPECT_EQ(MandarinPinyinNormalizer::normalize(in), Syllable(base, tone)) << in;

    const std::tuple<const char*, const char*, int> digits[] = {
        {"zi4", "zi", 4}, {"Lv3", "lv", 3}, {"lü3", "lv", 3}, {"LÜ2", "lv", 2}, {"ma5", "ma", 5}};
    for (const auto& [in, base, tone] : digits)
        EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm(in), Syllable(base, tone)) << in;
    for (const char* bad : {"ma0", "ma6", "ma", "4", "ni3hao3", "", "zhōng1", "n'3", "a b1"})
        EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm(bad), std::nullopt) << bad;
}

TEST(MandarinErhua, SuffixDecisionsAndMerge) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"花儿", "", false},  {"女兒", "", false}, {"小院儿", "", true}, {"一点儿", "", true},
        {"儿", "", false},    {"儿", "婴", false}, {"儿", "一会", true}, {"儿", "我是婴", false},
        {"点", "", false},    {"", "", false},     {"婴幼儿", "", false}, {"儿", "小院", true}};
    for (const auto& [word, before, expected] : cases)
        EXPECT_EQ(MandarinErhua::isSuffix(characters(word), characters(before)), expected) << before << "+" << word;

    std::vector<Syllable> s = {Syllable("hua", 1), Syllable("er", 2, false, true)};
    MandarinErhua::merge(s);
    EXPECT_EQ(s, (std::vector<Syllable>{Syllable("hua", 1, true)}));

    // A suffix at the start or after another er stays; the walk goes right to left.
    std::vector<Syllable> kept = {Syllable("er", 2, false, true), Syllable("er", 2, false, true),
                                  Syllable("yi", 1), Syllable("dian", 3), Syllable("er", 5, false, true)};
    MandarinErhua::merge(kept);
    EXPECT_EQ(kept.size(), 4u);
    EXPECT_TRUE(kept[3].erhua);
    EXPECT_TRUE(kept[0].isErhuaSuffix && kept[1].isErhuaSuffix);
    std::vector<Syllable> unmarked = {Syllable("hua", 1), Syllable("er", 2)};
    MandarinErhua::merge(unmarked);
    EXPECT_EQ(unmarked.size(), 2u);
}

TEST(MandarinToneSandhi, BuYiAndThirdToneRuns) {
    struct Case {
        std::vector<Syllable> in;
        std::vector<int> out;
    };
    const Case cases[] = {
        {syllables({{"bu", 4}, {"shi", 4}}), {2, 4}},
        {syllables({{"bu", 4}, {"hao", 3}}), {4, 3}},
        {syllables({{"yi", 1}, {"tian", 1}}), {4, 1}},
        {syllables({{"yi", 1}, {"ge", 4}}), {2, 4}},
        {syllables({{"yi", 1}, {"ge", 5}}), {1, 5}},
        {syllables({{"ni", 3}, {"hao", 3}}), {2, 3}},
        {syllables({{"wo", 3}, {"ye", 3}, {"hen", 3}, {"hao", 3}}), {2, 2, 2, 3}},
        {syllables({{"hao", 3}}), {3}},
        // The next tone is read before it changes: yi then bu then a fourth tone.
        {syllables({{"yi", 1}, {"bu", 4}, {"qu", 4}}), {2, 2, 4}},
    };
    for (const auto& c : cases) {
        auto s = c.in;
        MandarinToneSandhi::apply(s);
        EXPECT_EQ(tones(s), c.out) << c.in.front().base;
    }
}

TEST(MandarinToneSandhiPOS, WordsAndTags) {
    auto yi = syllables({{"yi", 1}, {"tian", 1}});
    MandarinToneSandhiPOS::apply(yi, {{0, 1}, {1, 2}}, {"m", "n"});
    EXPECT_EQ(tones(yi), (std::vector<int>{1, 1}));

    auto question = syllables({{"kan", 4}, {"bu", 4}, {"kan", 4}});
    MandarinToneSandhiPOS::apply(question, {{0, 1}, {1, 2}, {2, 3}}, {"v", "d", "v"});
    EXPECT_EQ(tones(question), (std::vector<int>{4, 4, 4}));

    auto words = syllables({{"ni", 3}, {"hao", 3}});
    MandarinToneSandhiPOS::apply(words, {{0, 1}, {1, 2}}, {"r", "a"});
    EXPECT_EQ(tones(words), (std::vector<int>{2, 3}));

    auto inside = syllables({{"zhan", 3}, {"lan", 3}, {"guan", 3}});
    MandarinToneSandhiPOS::apply(inside, {{0, 2}, {2, 3}}, {"n", "n"});
    EXPECT_EQ(tones(inside), (std::vector<int>{2, 2, 3}));

    auto s = syllables({{"ni", 3}, {"hao", 3}});
    EXPECT_THROW(MandarinToneSandhiPOS::apply(s, {{0, 3}}, {"n"}), std::invalid_argument);
    EXPECT_THROW(MandarinToneSandhiPOS::apply(s, {{0, 2}}, {}), std::invalid_argument);
}

}  // namespace
}  // namespace zov::speech
