#include "speech/tts/kokoro/frontends/mandarin/mandarin_g2p.hpp"

#include <gtest/gtest.h>

#include "platform/log/log.hpp"
#include "speech/tts/kokoro/frontends/mandarin/characters.hpp"
#include "speech/tts/kokoro/shared/kokoro_types.hpp"
#include "tests/speech/tts/kokoro/frontends/mandarin/g2pw_fixture.hpp"

namespace zov::speech {
namespace {

using platform::log::RecordingSink;
using platform::log::ScopedSink;

std::string failure(const MandarinG2P& g2p, const std::string& text) {
    try {
        return "phonemes " + g2p.phonemize(text);
    } catch (const KokoroAneError& e) {
        EXPECT_EQ(e.kind(), KokoroAneError::Kind::inputProcessingFailed);
        return e.text();
    }
}

TEST(MandarinG2P, ReadsTextThroughTheDictionary) {
    const MandarinG2P g2p(test::fixtureDict(), MandarinCustomLexicon::empty());
    const std::pair<const char*, const char*> cases[] = {
        {"你好，世界", "ㄋㄧ2ㄏㄠ3,ㄕ十4ㄐㄝ4"},
        {"  \n你好，世界\t ", "ㄋㄧ2ㄏㄠ3,ㄕ十4ㄐㄝ4"},
        {"你好你好", "ㄋㄧ2ㄏㄠ2ㄋㄧ2ㄏㄠ3"},          // sandhi across words of a run
        {"很好。我好", "ㄏㄣ2ㄏㄠ3.我2ㄏㄠ3"},          // but never across punctuation
        {"不是一点儿", "ㄅㄨ2ㄕ十4ㄧ4ㄉ言ㄦ3"},         // 不 and 一, erhua merged
        {"花儿", "ㄏ穵1ㄦ2"},                          // a word whose 儿 is a syllable
        {"好儿", "ㄏㄠㄦ3"},                           // a lone 儿 after a character
        {"中国3", "ㄓ中1ㄍ我2ㄙㄢ1"},                   // numbers read first
        {"abc def，你", "abc def,ㄋㄧ3"},
        {"《你》", "《ㄋㄧ3》"},                        // no reading: kept in place
        {"你空好", "ㄋㄧ3空ㄏㄠ3"},                     // an empty reading list is no reading
        {"「你」", "“ㄋㄧ3”"},
        {"，。", ",."},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(g2p.phonemize(in), out) << in;
    EXPECT_EQ(failure(g2p, " \n\t "), "(empty input)");
    EXPECT_EQ(failure(g2p, "ー"), "phonemes ー");
}

TEST(MandarinG2P, UntranslatableSyllablesAreDroppedWithAWarning) {
    auto sink = std::make_shared<RecordingSink>();
    ScopedSink scoped(sink);
    const MandarinG2P g2p(test::fixtureDict(), MandarinCustomLexicon::empty());
    EXPECT_EQ(g2p.phonemize("嗯你"), "ㄋㄧ3");
    EXPECT_EQ(sink->matching("Mandarin G2P dropped untranslatable syllable 'ng4'").size(), 1u);
    EXPECT_EQ(failure(g2p, "嗯"), "Mandarin G2P produced no phonemes for input '嗯'");
}

TEST(MandarinG2P, CustomLexiconComesFirst) {
    MandarinG2P g2p(test::fixtureDict(), MandarinCustomLexicon::parse("重 @ㄓ中4\n好世 hao4 @ㄕ十4 shi4 @ㄦ5\n"));
    EXPECT_EQ(g2p.phonemize("重庆"), "ㄓ中4ㄑ应4");  // wins over the longer phrase 重庆
    EXPECT_EQ(g2p.phonemize("好世"), "ㄏㄠ4ㄕ十4ㄕ十4ㄦ5");
    g2p.setCustomLexicon(MandarinCustomLexicon::empty());
    EXPECT_EQ(g2p.phonemize("重庆"), "ㄔ中2ㄑ应4");
    EXPECT_EQ(g2p.phonemize("好世"), "ㄏㄠ3ㄕ十4");
    EXPECT_TRUE(g2p.customLexicon().isEmpty());
}

TEST(MandarinG2P, SegmentsAndTargets) {
    const MandarinG2P g2p(test::fixtureDict(), MandarinCustomLexicon::empty());
    using S = MandarinG2P::Segment;
    const auto r = g2p.segment(mandarin::characters("a中国好, 行"));
    EXPECT_EQ(r.segments, (std::vector<S>{S::literal("a"), S::pinyin({"zhōng", "guó"}, "中国"), S::pinyin({"hǎo"}, "好"),
                                          S::punctuation(","), S::punctuation(" "), S::pinyin({"xíng"}, "行")}));
    EXPECT_EQ(r.targets, (std::vector<MandarinG2P::PolyphoneTarget>{{2, 3}, {5, 6}}));

    // With the HMM the run's words are looked up first, and positions stay those of the text.
    using Row = MandarinJiebaHmmTables::Row;
    const MandarinJiebaHmm hmm(MandarinJiebaHmmTables({0, -100, -100, -1}, {Row{-100, -1, -0.1, -100}, Row{-100, -1, -0.1, -100},
                                                                            Row{-0.1, -100, -100, -1}, Row{-0.1, -100, -100, -1}},
                                                      {}));
    const MandarinG2P withHmm(test::fixtureDict(), hmm, nullptr);
    const auto h = withHmm.segment(mandarin::characters("你好好"));
    EXPECT_EQ(h.segments, (std::vector<S>{S::pinyin({"nǐ"}, "你"), S::pinyin({"hǎo"}, "好"), S::pinyin({"hǎo"}, "好")}));
    EXPECT_EQ(h.targets, (std::vector<MandarinG2P::PolyphoneTarget>{{1, 1}, {2, 2}}));
    EXPECT_EQ(withHmm.phonemize("你好好"), g2p.phonemize("你好好"));
}

TEST(MandarinG2P, PolyphoneModelReadsByContext) {
    auto sink = std::make_shared<RecordingSink>();
    ScopedSink scoped(sink);
    test::G2pwFixture f;
    const MandarinG2P dictOnly(test::fixtureDict(), MandarinCustomLexicon::empty());
    const MandarinG2P g2p(test::fixtureDict(), std::nullopt, f.model());
    EXPECT_EQ(dictOnly.phonemize("银行，行走"), "阴2ㄒ应2,ㄒ应2ㄗㄡ3");
    EXPECT_EQ(g2p.phonemize("银行，行走"), "阴2ㄏㄤ2,ㄒ应2ㄗㄡ3");
    EXPECT_TRUE(sink->entries().empty());

    // Past the window the default reading stands, silently.
    std::string longText = "银行";
    for (int i = 0; i < 600; ++i) longText += "你";
    longText += "银行";
    const std::string out = g2p.phonemize(longText);
    EXPECT_EQ(out.substr(0, std::string("阴2ㄏㄤ2").size()), "阴2ㄏㄤ2");
    EXPECT_EQ(out.substr(out.size() - std::string("阴2ㄒ应2").size()), "阴2ㄒ应2");
    EXPECT_TRUE(sink->entries().empty());

    // A label no syllable decodes keeps the dictionary's pick.
    EXPECT_EQ(g2p.phonemize("了"), "ㄌㄜ5");
    EXPECT_EQ(sink->matching("g2pW label 'ㄝ' for '了' is not a known syllable — keeping dict pick").size(), 1u);
}

TEST(MandarinG2P, PolyphoneModelFailureKeepsDictionaryReadings) {
    auto sink = std::make_shared<RecordingSink>();
    ScopedSink scoped(sink);
    test::G2pwFixture f;
    const MandarinG2P g2p(test::fixtureDict(), std::nullopt, f.model("fail"));
    EXPECT_EQ(g2p.phonemize("银行"), "阴2ㄒ应2");
    const auto warnings = sink->matching("g2pW disambiguation failed (");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].category, "MandarinG2P");
    EXPECT_NE(warnings[0].message.find("this variant always fails"), std::string::npos);
    EXPECT_TRUE(warnings[0].message.ends_with(") — falling back to dict pick"));
}

TEST(MandarinG2P, LooksLikeHanzi) {
    const std::pair<const char*, bool> cases[] = {{"", false},       {"hello", false}, {"hello 你", true}, {"〇", true},
                                                  {"かな", false},    {"㐀", true},     {"\U00020000", true}, {"豈", true}};
    for (const auto& [text, expected] : cases) EXPECT_EQ(MandarinG2P::looksLikeHanzi(text), expected) << text;
    EXPECT_EQ(MandarinG2P::normalizeText(" ，、。！？；：（）／「『」』 a \r\n b "), ",,.!?;:()/““”” a b");
}

}  // namespace
}  // namespace zov::speech
