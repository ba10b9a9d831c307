// The Mandarin, Japanese and French managers end to end on a models folder
// the test fills (stand-in stages, the languages' small front-end data, a
// voice per variant): the phonemes each front end gives reach the chain, and
// the variant's default voice speaks them.
#include <gtest/gtest.h>

#include "speech/tts/kokoro/manager.hpp"
#include "tests/speech/tts/frontend/test_files.hpp"
#include "tests/speech/tts/kokoro/fixtures.hpp"
#include "tests/speech/tts/kokoro/frontends/mecab_fixture.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;
namespace kt = zov::test::kokoro;
namespace ks = zov::testing::kokoro;

void putPinyin(std::string& out, const std::string& reading) {
    out.push_back(static_cast<char>(reading.size()));
    out += reading;
}

// The reading tables of the Mandarin front end: four characters and one phrase.
void writeMandarinReadings(const fs::path& folder) {
    std::string singles;
    const std::pair<char32_t, const char*> rows[] = {{U'你', "nǐ"}, {U'好', "hǎo"}, {U'世', "shì"}, {U'界', "jiè"}};
    for (const auto& [c, reading] : rows) {
        for (int k = 0; k < 4; ++k) singles.push_back(static_cast<char>(std::uint32_t(c) >> (8 * k) & 0xFF));
        singles.push_back(1);
        putPinyin(singles, reading);
    }
    const std::string phrase = "世界";
    std::string phrases;
    phrases.push_back(static_cast<char>(phrase.size()));
    phrases.push_back(0);
    phrases += phrase;
    phrases.push_back(2);
    putPinyin(phrases, "shì");
    putPinyin(phrases, "jiè");
    atomicWriteFile(folder / "pinyin_single.bin", singles);
    atomicWriteFile(folder / "pinyin_phrases.bin", phrases);
}

class KokoroVariantsTest : public ::testing::Test {
protected:
    void SetUp() override { kt::registerStandIns(); }

    fs::path models() const { return env_.root() / "models"; }
    fs::path family() const { return models() / "kokoro-82m-coreml"; }

    test::TestHub hub_;
    test::HubEnvironment env_{hub_};
    test::ScopedHome scopedHome_{env_.root() / "home"};
};

TEST_F(KokoroVariantsTest, EachFrontEndsPhonemesReachTheChainInTheVariantsVoice) {
    // Mandarin: the stages, its default voice under voices/, the reading
    // tables and a g2pW bundle without its vocabulary (so the front end runs on the tables alone).
    const fs::path zh = family() / "ANE-zh";
    kt::writeRepository(zh);
    atomicWriteFile(zh / "vocab.json", kt::vocabJSON(kt::mandarinSymbols()));
    atomicWriteFile(zh / "voices/zf_001.bin", kt::voicePackBytes(1));
    ks::writeBundle(zh / "g2pw/g2pw.mlmodelc", ks::describe("MandarinG2pwAbsent", {}, {}));
    writeMandarinReadings(zh / "g2p");

    // Japanese: a tiny compiled dictionary and word list.
    const fs::path ja = family() / "ANE-ja";
    kt::writeRepository(ja);
    atomicWriteFile(ja / "vocab.json", kt::vocabJSON(kt::mandarinSymbols()));
    atomicWriteFile(ja / "voices/jf_alpha.bin", kt::voicePackBytes(2));
    test::ScratchFolder scratch("kokoro-ja");
    ASSERT_TRUE(test::compileTinyDictionary(scratch, ja / "g2p",
                                            "東京,1,1,100,名詞,トーキョー,トウキョウ\n"
                                            "です,0,0,50,助動詞,デス,デス\n"))
        << "mecab-utils missing";
    atomicWriteFile(ja / "g2p/ja_words.txt", "東京\n");

    // French: the shared folder with its voice and the lexicon cache.
    kt::writeRepository(family() / "ANE");
    atomicWriteFile(family() / "ANE/vocab.json", kt::vocabJSON(kt::mandarinSymbols()));
    atomicWriteFile(family() / "ANE/ff_siwis.bin", kt::voicePackBytes(3));
    atomicWriteFile(models() / "kokoro/fr_lexicon_cache.json",
                    R"({"lower": {"le": ["l", "ə"], "chat": ["ʃ", "a"]}})");

    const struct {
        KokoroAneVariant variant;
        std::string text;
        std::string phonemes;
        bool normalized;
        int voice;
    } rows[] = {
        {KokoroAneVariant::mandarin, "你好，世界", "ㄋㄧ2ㄏㄠ3,ㄕ十4ㄐㄝ4", true, 1},
        {KokoroAneVariant::japanese, "東京です", "toːkʲoː desɨ", true, 2},
        {KokoroAneVariant::japanese, "kʲoː desɨ.", "kʲoː desɨ.", false, 2},  // IPA passes through
        {KokoroAneVariant::french, "le chat", "lə ʃˈa", true, 3},
    };
    // One vocabulary for all three (ids stay below 178).
    const auto vocab = kt::vocab(kt::mandarinSymbols());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        KokoroAneManager manager(row.variant, std::nullopt, models());
        const auto r = manager.synthesizeDetailed(row.text);
        EXPECT_EQ(r.phonemes(), row.phonemes);
        EXPECT_EQ(r.normalizedText().has_value(), row.normalized);
        const auto ids = vocab.encode(row.phonemes);
        // Every scalar is a vocabulary token, so the ids carry the whole string.
        ASSERT_EQ(ids.size(), KokoroAneVocab::phonemeLength(row.phonemes) + 2);
        EXPECT_EQ(r.inputIds(), ids);
        const auto frames = kt::decode(r.samples());
        ASSERT_EQ(kt::idsOf(frames), kt::expectedFrameIds(ids));
        const double amplitude =
            ks::amplitudeOf(kt::timbreOf(row.voice, int(KokoroAneVocab::phonemeLength(row.phonemes)) - 1));
        for (const auto& f : frames) ASSERT_NEAR(f.amplitude, amplitude, 2e-3);
    }
}

}  // namespace
}  // namespace zov::speech
