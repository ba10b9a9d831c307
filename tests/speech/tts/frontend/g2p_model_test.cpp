#include "speech/tts/frontend/g2p_model.hpp"

#include <gtest/gtest.h>

#include "platform/log/log.hpp"
#include "speech/runtime/environment.hpp"
#include "tests/speech/tts/frontend/g2p_fixtures.hpp"
#include "tests/speech/tts/frontend/test_files.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Phonemes = std::vector<std::string>;
using Error = G2PModel::G2PModelError;

const std::vector<std::string> kPhonemeSet = {"AA", "AE", "AH", "AO", "AW", "AY", "B",  "CH", "D",  "DH",
                                              "EH", "ER", "EY", "F",  "G",  "HH", "IH", "IY", "JH", "K",
                                              "L",  "M",  "N",  "NG", "OW", "OY", "P",  "R",  "S",  "SH",
                                              "T",  "TH", "UH", "UW", "V",  "W",  "Y",  "Z",  "ZH"};

// A models folder whose "kokoro" holds a vocabulary and the stand-in pair
// answering the sampled CMU words; letters outside the table spell as one phoneme each.
class EnglishG2P : public ::testing::Test {
protected:
    void SetUp() override {
        test::registerG2PStandIns();
        words = test::cmuSample(700);
        ASSERT_GT(words.size(), 100u) << "pocketsphinx-en-us is not installed";
    }

    std::int64_t phonemeId(const std::string& p) const {
        return 10 + (std::find(kPhonemeSet.begin(), kPhonemeSet.end(), p) - kPhonemeSet.begin());
    }

    // Writes the folder; `vocabExtra` is merged into the vocabulary.
    fs::path make(const test::ScratchFolder& dir, const std::string& variant = "", const Json& vocabExtra = Json::object(),
                  bool withDecoder = true) {
        const fs::path kokoro = dir.path() / "kokoro";
        Json graphemeToId = Json::object(), idToPhoneme = Json::object(), graphemes = Json::object(), letters = Json::object();
        const std::string alphabet = "abcdefghijklmnopqrstuvwxyz'";
        for (std::size_t i = 0; i < alphabet.size(); ++i) {
            const std::string c(1, alphabet[i]);
            graphemeToId[c] = 60 + i;
            graphemes[std::to_string(60 + i)] = c;
            letters[c] = 10 + i % kPhonemeSet.size();
        }
        graphemeToId["ab"] = 99;  // two characters: ignored
        for (std::size_t i = 0; i < kPhonemeSet.size(); ++i) idToPhoneme[std::to_string(10 + i)] = kPhonemeSet[i];
        idToPhoneme["x7"] = "ignored";
        Json vocab = {{"grapheme_to_id", graphemeToId}, {"id_to_phoneme", idToPhoneme}};
        vocab.update(vocabExtra);
        Json table = {{"graphemes", graphemes}, {"letters", letters}, {"words", Json::object()},
                      {"vocab_size", 64}, {"variant", variant},
                      {"bos", vocab.value("bos_token_id", 1)}, {"eos", vocab.value("eos_token_id", 2)}};
        for (const auto& [word, phonemes] : words) {
            Json ids = Json::array();
            for (const auto& p : phonemes) ids.push_back(phonemeId(p));
            table["words"][word] = ids;
        }
        test::g2p::writeEnglishBundles(kokoro, table);
        if (!withDecoder) fs::remove_all(kokoro / "G2PDecoder.mlmodelc");
        std::ofstream(kokoro / "g2p_vocab.json") << vocab.dump();
        return dir.path();
    }

    std::vector<std::pair<std::string, std::vector<std::string>>> words;
};

Error::Kind errorKind(const std::function<void()>& fn, std::string* text = nullptr) {
    try {
        fn();
    } catch (const Error& e) {
        if (text) *text = e.what();
        return e.kind();
    }
    ADD_FAILURE() << "no G2P error";
    return Error::Kind::vocabLoadFailed;
}

TEST_F(EnglishG2P, PhonemizesDictionaryWordsExactlyAndSpellsOthers) {
    test::ScratchFolder dir("g2p");
    auto sink = std::make_shared<platform::log::RecordingSink>();
    platform::log::ScopedSink scoped(sink);
    G2PModel model(make(dir));
    for (const auto& [word, phonemes] : words) EXPECT_EQ(model.phonemize(word), phonemes) << word;
    // Not in the table: one phoneme per letter; a character outside the vocabulary is the unknown id.
    EXPECT_EQ(model.phonemize("zq"), (Phonemes{kPhonemeSet[25 % kPhonemeSet.size()], kPhonemeSet[16]}));
    EXPECT_EQ(model.phonemize("zéq"), (Phonemes{kPhonemeSet[25 % kPhonemeSet.size()], kPhonemeSet[16]}));
    // An empty word still runs and decodes to nothing.
    EXPECT_EQ(model.phonemize(""), std::nullopt);
    EXPECT_EQ(sink->matching("Loaded G2P vocab (27 graphemes, 39 phonemes)").size(), 1u);
    EXPECT_EQ(sink->matching("Loaded G2P CoreML models").size(), 1u);
    EXPECT_EQ(sink->matching("Loaded G2P CoreML models").at(0).subsystem, "com.pexlaaudio.tts");
}

TEST_F(EnglishG2P, VariantsOfTheDecoder) {
    const auto& [word, phonemes] = words.at(3);
    struct Case { const char* variant; std::optional<Phonemes> result; std::optional<Error::Kind> error; };
    Phonemes endless;
    for (int i = 0; i < G2PModel::maxDecodeSteps; ++i) endless.push_back(phonemes[i % phonemes.size()]);
    const Case cases[] = {
        {"strided", phonemes, {}},
        {"tie", phonemes, {}},
        {"endless", endless, {}},
        {"fail", {}, Error::Kind::decoderPredictionFailed},
        {"flat", {}, Error::Kind::decoderPredictionFailed},
        {"short", {}, Error::Kind::decoderPredictionFailed},
    };
    for (const Case& c : cases) {
        test::ScratchFolder dir("g2p");
        G2PModel model(make(dir, c.variant));
        if (c.error) {
            EXPECT_EQ(errorKind([&] { model.phonemize(word); }), *c.error) << c.variant;
            EXPECT_EQ(errorKind([&] { model.phonemize(word); }), *c.error) << c.variant << " (still loaded)";
        } else {
            EXPECT_EQ(model.phonemize(word), c.result) << c.variant;
        }
    }
}

TEST_F(EnglishG2P, VocabularyIdsAndDefaults) {
    const auto& [word, phonemes] = words.at(5);
    test::ScratchFolder dir("g2p");
    // Other special ids travel to the model; the unknown id's phoneme is never spoken.
    G2PModel model(make(dir, "", {{"bos_token_id", 4}, {"eos_token_id", 5}, {"unk_token_id", 10}}));
    Phonemes expected;
    for (const auto& p : phonemes)
        if (p != kPhonemeSet[0]) expected.push_back(p);
    EXPECT_EQ(model.phonemize(word), expected.empty() ? std::nullopt : std::optional(expected));

    test::ScratchFolder bad("g2p");
    make(bad);
    std::ofstream(bad.path() / "kokoro" / "g2p_vocab.json") << R"({"grapheme_to_id": {"a": "x"}, "id_to_phoneme": {}})";
    std::string text;
    EXPECT_EQ(errorKind([&] { G2PModel(bad.path()).ensureModelsAvailable(); }, &text), Error::Kind::vocabLoadFailed);
    EXPECT_EQ(text, "Failed to load G2P g2p_vocab.json: invalid JSON structure");
}

TEST_F(EnglishG2P, MissingFilesThrowWithoutCIAndGiveNothingUnderIt) {
    test::ScratchFolder empty("g2p");
    G2PModel model(empty.path());
    {
        AsrEnvironment::ScopedOverride ci("CI", std::nullopt);
        std::string text;
        EXPECT_EQ(errorKind([&] { model.phonemize("word"); }, &text), Error::Kind::vocabLoadFailed);
        EXPECT_EQ(text, "Failed to load G2P g2p_vocab.json: g2p_vocab.json not found at " +
                            (empty.path() / "kokoro" / "g2p_vocab.json").string());
        test::ScratchFolder half("g2p");
        G2PModel noDecoder(make(half, "", Json::object(), false));
        EXPECT_EQ(errorKind([&] { noDecoder.ensureModelsAvailable(); }, &text), Error::Kind::modelLoadFailed);
        EXPECT_NE(text.find("G2PDecoder.mlmodelc not found at "), std::string::npos) << text;
    }
    AsrEnvironment::ScopedOverride ci("CI", "");
    auto sink = std::make_shared<platform::log::RecordingSink>();
    platform::log::ScopedSink scoped(sink);
    EXPECT_EQ(model.phonemize("word"), std::nullopt);
    EXPECT_EQ(sink->matching("G2P unavailable in CI, returning nil for word: word").size(), 1u);
    EXPECT_THROW(model.ensureModelsAvailable(), Error);
    // Files that appear later are loaded by the next call.
    make(empty);
    EXPECT_EQ(model.phonemize(words.at(0).first), words.at(0).second);
}

TEST(G2PRegistry, OneModelPerFolderThroughLinksAndANewOneAfterRelease) {
    test::ScratchFolder dir("g2p");
    fs::create_directories(dir.path() / "real");
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
    auto a = G2PModel::shared(dir.path() / "real");
    auto b = G2PModel::shared(dir.path() / "link" / "." / "sub" / "..");
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(a->modelsDirectory(), dir.path() / "real");
    EXPECT_EQ(G2PModel::registryKey(dir.path() / "link"), fs::canonical(dir.path() / "real").string());
    auto other = G2PModel::shared(dir.path());
    EXPECT_NE(other.get(), a.get());
    std::weak_ptr<G2PModel> old = a;
    a.reset();
    b.reset();
    EXPECT_TRUE(old.expired());
    auto fresh = G2PModel::shared(dir.path() / "link");
    EXPECT_EQ(fresh->modelsDirectory(), dir.path() / "link");
    EXPECT_EQ(fresh->kokoroDirectory(), dir.path() / "link" / "kokoro");
}

}  // namespace
}  // namespace zov::speech
