// Text to StyleTTS2 phonemes and symbol ids: the symbol table, the order of
// the word resolvers, and what happens when nothing resolves.
#include "speech/tts/styletts2/phonemizer.hpp"

#include <gtest/gtest.h>

#include "platform/log/log.hpp"
#include "speech/tts/styletts2/constants.hpp"
#include "tests/speech/tts/frontend/test_files.hpp"
#include "tests/speech/tts/styletts2/g2p_folder.hpp"

namespace zov::speech {
namespace {

using Ids = std::vector<std::int32_t>;
namespace Cleaner = StyleTTS2TextCleaner;

TEST(StyleTTS2TextCleaner, SymbolTableIsWholeCharacters) {
    EXPECT_EQ(Cleaner::vocabularySize(), 177u);
    const std::vector<std::pair<std::string, std::int32_t>> ids = {
        {"$", 0},   {";", 1},   {"\u2026", 10}, {"\u201D", 15}, {" ", 16},  {"A", 17},  {"Z", 42},
        {"a", 43},  {"z", 68},  {"ɑ", 69},      {"ə", 83},      {"ɛ", 86},  {"ɪ", 102}, {"ŋ", 112},
        {"ɹ", 123}, {"ʃ", 131}, {"ʊ", 135},     {"ˈ", 156},     {"ˌ", 157}, {"ː", 158}, {"'\u0329", 174},
        {"'", 175}, {"ᵻ", 176}};
    for (const auto& [symbol, id] : ids) EXPECT_EQ(Cleaner::dictionary().at(symbol), id) << symbol;
    EXPECT_EQ(Cleaner::dictionary().size(), 177u);  // no symbol twice

    struct Case { std::string text; bool pad; Ids ids; };
    const std::vector<Case> cases = {
        {"ab", true, {0, 43, 44}},
        {"ab", false, {43, 44}},
        {"həlˈoʊ", true, {0, 50, 83, 54, 156, 57, 135}},
        {"(a#)", true, {0, 43}},
        {"", true, {0}},
        {"n'\u0329 '", false, {56, 174, 16, 175}},
    };
    for (const auto& c : cases) EXPECT_EQ(Cleaner::encode(c.text, c.pad), c.ids) << c.text;
}

TEST(StyleTTS2Phonemizer, ShorthandSpellsOnlyCapitalDiphthongs) {
    EXPECT_EQ(StyleTTS2Phonemizer::expandMisakiShorthand("həlˈO"), "həlˈoʊ");
    EXPECT_EQ(StyleTTS2Phonemizer::expandMisakiShorthand("AIOWY aiowy B"), "eɪaɪoʊaʊɔɪ aiowy B");
}

class StyleTTS2PhonemizerTest : public ::testing::Test {
protected:
    void SetUp() override { test::registerG2PStandIns(); }

    // Lexicons of a few words and the letters A, I, N, S, U; G2P knows "well-known" and "Zorp".
    StyleTTS2Phonemizer make(const std::string& g2pVariant = "", bool letters = true, bool lower = true) {
        test::styletts2::writeG2PFolder(dir_.path(), {{"well-known", {"w", "ˈɛ", "l", "n", "O", "n"}},
                                                      {"Zorp", {"z", "ˈɔ", "ɹ", "p"}}},
                                        g2pVariant);
        LexiconTable word, cased;
        if (lower) {
            word = {{"hello", {"h", "ə", "l", "ˈ", "O"}}, {"world", {"w", "ˈɜ", "ɹ", "l", "d"}},
                    {"two", {"t", "ˈu"}}, {"us", {"ˈʌ", "s"}}, {"don't", {"d", "ˈO", "n", "t"}}};
        }
        if (letters)
            cased = {{"A", {"ˈA"}}, {"I", {"ˈI"}}, {"N", {"ˈɛ", "n"}}, {"S", {"ˈɛ", "s"}}, {"U", {"j", "ˈu"}}};
        return StyleTTS2Phonemizer(word, cased, G2PModel::shared(dir_.path()));
    }

    std::shared_ptr<platform::log::RecordingSink> sink_ = std::make_shared<platform::log::RecordingSink>();
    platform::log::ScopedSink scoped_{sink_};
    test::ScratchFolder dir_{"styletts2-phonemizer"};
};

TEST_F(StyleTTS2PhonemizerTest, ResolvesWordsInOrder) {
    const auto p = make();
    struct Case { std::string text; std::string ipa; };
    const std::vector<Case> cases = {
        {"Hello, world.", "həlˈoʊ , wˈɜɹld ."},       // lexicon (through the lower-case key), punctuation apart
        {"AI US", "ˈeɪ ˈaɪ jˈu ˈɛs"},                // overrides spelled before any lookup
        {"NASA", "ˈɛn ˈeɪ ˈɛs ˈeɪ"},                  // initialism missing from the lexicons
        {"Don't", "dˈoʊnt"},
        {"well-known Zorp", "wˈɛlnoʊn zˈɔɹp"},       // whole words, case kept, to the G2P model
        {"I have 2", "ˈaɪ have tˈu"},                 // "have" passes as written; the number is spelled out
        {"!?", "! ?"},                                // punctuation alone counts as resolved
    };
    for (const auto& c : cases) EXPECT_EQ(p.phonemize(c.text), c.ipa) << c.text;
    EXPECT_EQ(p.encode("Hello"), Cleaner::encode("həlˈoʊ", true));
    EXPECT_EQ(sink_->matching("G2P returned nil for 'have'; passing graphemes").size(), 1u);
    EXPECT_EQ(sink_->matching("Phonemized 3 tokens — lexicon hits: 2, G2P fallback: 0").size(), 1u);
}

TEST_F(StyleTTS2PhonemizerTest, BlankTextIsEmptyWithoutALogLine) {
    const auto p = make();
    EXPECT_EQ(p.phonemize(" \n\t"), "");
    EXPECT_EQ(p.encode(""), (Ids{0}));
    EXPECT_TRUE(sink_->entries().empty());
}

TEST_F(StyleTTS2PhonemizerTest, OverrideWithoutLetterEntriesFallsBackToTheLexicon) {
    const auto p = make("", /*letters=*/false);
    EXPECT_EQ(p.phonemize("US"), "ˈʌs");
    EXPECT_EQ(sink_->matching("Letter-name override 'US' unspellable (missing per-letter lexicon entries); "
                              "falling back to the bundled pronunciation").size(), 1u);
}

TEST_F(StyleTTS2PhonemizerTest, NothingResolvedFailsWithTheInputsStart) {
    const std::string input = "  qqqq zzzz xxxx vvvv bbbb kkkk jjjj pppp wwww";
    for (const std::string variant : {"", "fail"}) {
        const auto p = make(variant, true, /*lower=*/false);
        try {
            p.phonemize(input);
            ADD_FAILURE() << "no error";
        } catch (const StyleTTS2Error& e) {
            EXPECT_EQ(e.kind(), StyleTTS2Error::Kind::phonemizationFailed);
            EXPECT_EQ(std::string(e.what()), "StyleTTS2 phonemization failed: no words resolved by lexicon or G2P (input='" +
                                                 input.substr(0, 40) + "')");
        }
    }
    EXPECT_FALSE(sink_->matching("G2P failed for 'qqqq': ").empty());
    EXPECT_TRUE(sink_->matching("Phonemized").empty());  // no lower-case lexicon, no summary
    // A failing G2P model does not fail a text in which something resolved.
    EXPECT_EQ(make("fail").phonemize("hello Zorp"), "həlˈoʊ Zorp");
}

TEST(StyleTTS2Constants, ValuesAndMessages) {
    EXPECT_EQ(StyleTTS2Constants::maxPhonemeChunkChars(), 255);
    EXPECT_EQ(StyleTTS2Constants::bucketTokenSizes(), (std::vector<int>{64, 128, 256}));
    EXPECT_STREQ(StyleTTS2Error::noBucketAvailable(300).what(),
                 "No StyleTTS2 token-axis bucket fits 300 tokens (max bucket = 256).");
    EXPECT_STREQ(StyleTTS2Error::notInitialized().what(),
                 "StyleTTS2 manager has not been initialized. Call initialize() first.");
    EXPECT_STREQ(StyleTTS2Error::textTooLong(70, 64).what(), "Text produced 70 tokens; StyleTTS2 max bucket holds 64.");
    EXPECT_STREQ(StyleTTS2Error::corruptedModel("bert_fp16.mlmodelc", "bad").what(),
                 "StyleTTS2 model appears corrupted: bert_fp16.mlmodelc (bad)");
    EXPECT_STREQ(StyleTTS2Error::invalidTensorShape("bert.d_en", "[1, C, 64]", "[1, 768, 60]").what(),
                 "StyleTTS2 bert.d_en tensor shape mismatch: expected [1, C, 64], got [1, 768, 60]");
}

}  // namespace
}  // namespace zov::speech
