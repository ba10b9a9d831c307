#include "speech/tts/frontend/multilingual_g2p_model.hpp"

#include <gtest/gtest.h>

#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "speech/runtime/environment.hpp"
#include "tests/speech/tts/frontend/g2p_fixtures.hpp"
#include "tests/speech/tts/frontend/test_files.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Tokens = std::vector<std::string>;
using Language = MultilingualG2PLanguage;

struct Word {
    Language language;
    const char* voice;  // espeak-ng voice
    std::string word;
};

const Word kWords[] = {
    {Language::french, "fr", "bonjour"},    {Language::french, "fr", "château"},   {Language::french, "fr", "œuvre"},
    {Language::spanish, "es", "mañana"},    {Language::spanish, "es", "corazón"},  {Language::spanish, "es", "guitarra"},
    {Language::hindi, "hi", "नमस्ते"},       {Language::hindi, "hi", "भारत"},        {Language::hindi, "hi", "किताब"},
};

fs::path makeFolder(const test::ScratchFolder& dir, const Json& words, const std::string& variant = "") {
    test::g2p::writeMultilingualBundles(dir.path() / "kokoro", {{"words", words}, {"variant", variant}});
    return dir.path();
}

Tokens expectedTokens(const std::string& ipa) {
    Tokens tokens;
    for (const auto& c : text::graphemes(ipa))
        if (c != " " && c != "\t") tokens.push_back(c);
    return tokens;
}

MultilingualG2PError::Kind multilingualG2pModelErrorKind(const std::function<void()>& fn, std::string* text = nullptr) {
    try {
        fn();
    } catch (const MultilingualG2PError& e) {
        if (text) *text = e.what();
        return e.kind();
    }
    ADD_FAILURE() << "no multilingual G2P error";
    return MultilingualG2PError::Kind::modelLoadFailed;
}

TEST(MultilingualG2PLanguage, CodesPrefixesAndVoices) {
    EXPECT_EQ(Language(Language::brazilianPortuguese).prefix(), "<por-bz>: ");
    EXPECT_EQ(Language::Value(*Language::fromRawValue("por-bz")), Language::brazilianPortuguese);
    EXPECT_FALSE(Language::fromRawValue("POR-BZ"));
    EXPECT_EQ(Language::Value(*Language::fromKokoroVoice("af_heart")), Language::americanEnglish);
    EXPECT_EQ(Language::Value(*Language::fromKokoroVoice("zm_yunxi")), Language::mandarinChinese);
    EXPECT_FALSE(Language::fromKokoroVoice("a"));
    EXPECT_FALSE(Language::fromKokoroVoice("Af_heart"));
    ASSERT_EQ(Language::allCases().size(), 9u);
    EXPECT_EQ(Language::allCases()[8].charsiuCode(), "cmn");
}

TEST(MultilingualG2PModel, PhonemizesEspeakReferencesIntoCharacters) {
    test::registerG2PStandIns();
    Json words = Json::object();
    std::vector<std::pair<const Word*, std::string>> references;
    for (const Word& w : kWords) {
        const std::string ipa = test::espeakIpa(w.voice, w.word);
        ASSERT_FALSE(ipa.empty()) << "espeak-ng gave nothing for " << w.word;
        words[Language(w.language).prefix() + w.word] = ipa;
        references.emplace_back(&w, ipa);
    }
    test::ScratchFolder dir("mg2p");
    auto sink = std::make_shared<platform::log::RecordingSink>();
    platform::log::ScopedSink scoped(sink);
    MultilingualG2PModel model(makeFolder(dir, words));
    for (const auto& [w, ipa] : references) EXPECT_EQ(model.phonemize(w->word, w->language), expectedTokens(ipa)) << w->word;
    // The table answers per language: the same word in another language spells its letters.
    EXPECT_EQ(model.phonemize("bonjour", Language::italian), expectedTokens("bonjour"));
    EXPECT_EQ(sink->matching("Loaded multilingual G2P CoreML models from " + (dir.path() / "kokoro").string()).size(), 1u);
}

TEST(MultilingualG2PModel, OutputBytesAndSpecialIds) {
    test::registerG2PStandIns();
    const std::string p = Language(Language::french).prefix();
    struct Case { const char* word; Json answer; std::optional<Tokens> tokens; };
    const Case cases[] = {
        {"spaces", "  \t ", Tokens{}},
        {"lines", "a\nb", Tokens{"a", "\n", "b"}},
        {"low", Json::array({0, 2, 2}), std::nullopt},
        {"high", Json::array({259, 299, 'x' + 3}), Tokens{"x"}},
        {"invalid", Json::array({0xC3 + 3}), std::nullopt},
    };
    Json words = Json::object();
    for (const Case& c : cases) words[p + c.word] = c.answer;
    test::ScratchFolder dir("mg2p");
    MultilingualG2PModel model(makeFolder(dir, words));
    for (const Case& c : cases) EXPECT_EQ(model.phonemize(c.word, Language::french), c.tokens) << c.word;
}

TEST(MultilingualG2PModel, VariantsAndStepCap) {
    test::registerG2PStandIns();
    const std::string word = "mañana";
    const Json words = {{Language(Language::spanish).prefix() + word, "maˈɲana"}};
    const Tokens plain = expectedTokens("maˈɲana");
    for (const char* variant : {"strided", "tie"}) {
        test::ScratchFolder dir("mg2p");
        EXPECT_EQ(MultilingualG2PModel(makeFolder(dir, words, variant)).phonemize(word, Language::spanish), plain) << variant;
    }
    {
        // Never ending: 128 bytes of the repeated answer, cut at a character boundary or not.
        test::ScratchFolder dir("mg2p");
        const Json ascii = {{Language(Language::spanish).prefix() + word, "abc"}};
        const auto tokens = MultilingualG2PModel(makeFolder(dir, ascii, "endless")).phonemize(word, Language::spanish);
        ASSERT_TRUE(tokens);
        EXPECT_EQ(tokens->size(), 128u);
    }
    for (const char* variant : {"fail", "flat", "short"}) {
        test::ScratchFolder dir("mg2p");
        MultilingualG2PModel model(makeFolder(dir, words, variant));
        EXPECT_EQ(multilingualG2pModelErrorKind([&] { model.phonemize(word, Language::spanish); }),
                  MultilingualG2PError::Kind::decoderPredictionFailed)
            << variant;
    }
}

TEST(MultilingualG2PModel, MissingFilesUnderAndOutsideCI) {
    test::ScratchFolder dir("mg2p");
    MultilingualG2PModel model(dir.path());
    {
        AsrEnvironment::ScopedOverride ci("CI", std::nullopt);
        std::string text;
        EXPECT_EQ(multilingualG2pModelErrorKind([&] { model.phonemize("x", Language::french); }, &text),
                  MultilingualG2PError::Kind::modelLoadFailed);
        EXPECT_EQ(text, "Failed to load multilingual G2P CoreML model: MultilingualG2PEncoder.mlmodelc not found at " +
                            (dir.path() / "kokoro" / "MultilingualG2PEncoder.mlmodelc").string());
    }
    AsrEnvironment::ScopedOverride ci("CI", "true");
    auto sink = std::make_shared<platform::log::RecordingSink>();
    platform::log::ScopedSink scoped(sink);
    EXPECT_EQ(model.phonemize("château", Language::french), std::nullopt);
    EXPECT_EQ(sink->matching("Multilingual G2P unavailable in CI, returning nil for word: château").size(), 1u);
}

TEST(MultilingualG2PRegistry, SeparateFromTheEnglishOneAndFollowsLinks) {
    test::ScratchFolder dir("mg2p");
    fs::create_directory_symlink(dir.path(), dir.path().string() + "-link");
    auto a = MultilingualG2PModel::shared(dir.path());
    auto b = MultilingualG2PModel::shared(fs::path(dir.path().string() + "-link"));
    EXPECT_EQ(a.get(), b.get());
    std::weak_ptr<MultilingualG2PModel> old = a;
    a.reset();
    b.reset();
    EXPECT_TRUE(old.expired());
    EXPECT_NE(MultilingualG2PModel::shared(dir.path()), nullptr);
    fs::remove(dir.path().string() + "-link");
}

}  // namespace
}  // namespace zov::speech
