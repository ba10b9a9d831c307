// Multilingual synthesis end to end over the stand-in bundles: the loopback
// hub serves the repository, HOME is a test folder, and the tones in the
// audio tell which speech tokens were voiced.
#include <gtest/gtest.h>

#include "speech/runtime/asset_downloader.hpp"
#include "speech/runtime/model_hub.hpp"
#include "speech/tts/chatterbox/manager.hpp"
#include "speech/tts/chatterbox/synthesizer.hpp"
#include "tests/speech/runtime/hub/test_hub.hpp"
#include "tests/speech/tts/chatterbox/fixtures.hpp"

namespace zov::speech {
namespace {

namespace fx = zov::test::chatterbox;
namespace cb = zov::testing::chatterbox;
const std::string kSynthesisRepo = "PexlaInference/chatterbox-multilingual-coreml";

class ChatterboxSynthesisTest : public ::testing::Test {
protected:
    ChatterboxSynthesisTest() : env_(hub_), home_(env_.root()) { fx::usePlugins(); }

    std::filesystem::path repoDir() const {
        return env_.root() / ".cache" / "pexlaaudio" / "Models" / "chatterbox-multilingual";
    }
    void serve(const fx::MultilingualFiles& files) {
        for (const auto& [name, meta] : files.bundles()) hub_.addBundle(kSynthesisRepo, name, meta, 64);
        for (const auto& [name, bytes] : files.aux()) hub_.addFile(kSynthesisRepo, name, bytes);
    }
    void fill(const fx::MultilingualFiles& files) { fx::fillFolder(repoDir(), files.bundles(), files.aux()); }
    ChatterboxModels loadOffline() {
        ModelHub::setOfflineMode(true);
        auto m = ChatterboxModels::load();
        ModelHub::setOfflineMode(false);
        return m;
    }
    std::string failureOf(const std::function<void()>& fn) {
        try {
            fn();
        } catch (const std::exception& e) {
            ModelHub::setOfflineMode(false);
            return e.what();
        }
        return "no error";
    }

    test::TestHub hub_;
    test::HubEnvironment env_;
    test::ScopedHome home_;
};

TEST_F(ChatterboxSynthesisTest, DownloadsThenSpeaksTheTextInOrder) {
    fx::MultilingualFiles files;
    serve(files);
    ChatterboxManager manager;
    const auto audio = manager.synthesize("Hello world", "EN", 0.5f, 0.8f, 2.0f, 0.05f, 1.0f, 7);
    EXPECT_TRUE(env_.logged("Downloading Chatterbox Multilingual CoreML assets from HuggingFace\u2026"));
    EXPECT_TRUE(env_.logged("Chatterbox Multilingual models ready"));
    EXPECT_TRUE(env_.logged("Synthesized 0.28s (7 tokens): prefill "));

    const auto textIds = fx::helloWorldTextIds();
    ASSERT_EQ(audio.sampleRate, 24000);
    ASSERT_EQ(audio.samples.size(), 960 * textIds.size());
    for (int i = 0; i < 480; ++i) ASSERT_EQ(audio.samples[std::size_t(i)], 0.0f) << i;
    EXPECT_EQ(audio.samples[480], 0.0f);  // the ramp starts at gain 0
    const auto tones = fx::tonesOf(audio.samples);
    for (std::size_t j = 1; j < textIds.size(); ++j) {
        EXPECT_EQ(tones[j].tone, testing::tts_tone::toneOf(cb::tokenFor(textIds[j], std::int64_t(j), 0.5f))) << j;
        EXPECT_NEAR(tones[j].amplitude, 0.25, 0.01) << j;
    }

    // Same seed, same audio; another seed changes the noise.
    EXPECT_EQ(manager.synthesize("Hello world", "en", 0.5f, 0.8f, 2.0f, 0.05f, 1.0f, 7).samples, audio.samples);
    EXPECT_NE(manager.synthesize("Hello world", "en", 0.5f, 0.8f, 2.0f, 0.05f, 1.0f, 8).samples, audio.samples);

    // A loaded manager touches nothing; a full folder loads offline.
    hub_.clearRequests();
    manager.initialize();
    EXPECT_TRUE(hub_.requests().empty());
    ModelHub::setOfflineMode(true);
    ChatterboxManager offline;
    EXPECT_EQ(offline.synthesize("Hello world", "en", 0.5f, 0.8f, 2.0f, 0.05f, 1.0f, 7).samples, audio.samples);
    ModelHub::setOfflineMode(false);
    EXPECT_TRUE(hub_.requests().empty());
    EXPECT_TRUE(env_.logged("Chatterbox assets found in cache at " + repoDir().string()));
}

TEST_F(ChatterboxSynthesisTest, TruncatedVoiceIsFetchedAgainUnlessOffline) {
    fx::MultilingualFiles files;
    serve(files);
    fill(files);
    namespace N = ModelNames::Chatterbox;
    const auto voice = repoDir() / N::defaultVoiceFile;
    std::filesystem::resize_file(voice, 100);

    // Offline: the warning, the error, and nothing deleted.
    ModelHub::setOfflineMode(true);
    EXPECT_NE(failureOf([] { ChatterboxModels::load(); }).find("voice-default.safetensors: bad JSON header"),
              std::string::npos);
    EXPECT_TRUE(env_.logged("Offline mode: aux assets failed to load and re-fetch blocked. "));
    EXPECT_EQ(std::filesystem::file_size(voice), 100u);
    EXPECT_TRUE(std::filesystem::exists(repoDir() / N::tokenizerFile));

    // Online: one repair of all three files, then success.
    const auto models = ChatterboxModels::load();
    EXPECT_TRUE(env_.logged("Aux assets failed to load (Chatterbox asset is malformed: voice-default.safetensors: "
                            "bad JSON header); re-fetching"));
    std::set<std::string> fetched;
    for (const auto& r : hub_.resolveRequests()) {
        fetched.insert(r.path.substr(r.path.find("/resolve/main/") + 14));
        EXPECT_FALSE(r.header("authorization").has_value());
    }
    EXPECT_EQ(fetched, (std::set<std::string>{N::tablesFile, N::defaultVoiceFile, N::tokenizerFile}));
    EXPECT_EQ(models.voice->condEmb.rows, 34);
}

TEST_F(ChatterboxSynthesisTest, AuxFileAnswered404WritesNothing) {
    fx::MultilingualFiles files;
    serve(files);
    fill(files);
    namespace N = ModelNames::Chatterbox;
    std::filesystem::remove(repoDir() / N::tokenizerFile);
    hub_.failNext(kSynthesisRepo, N::tokenizerFile, {.status = 404});
    try {
        ChatterboxModels::load();
        FAIL() << "no error";
    } catch (const AssetDownloader::Error& e) {
        EXPECT_EQ(e.statusCode(), 404);
        EXPECT_EQ(e.description(), "chatterbox " + N::tokenizerFile);
    }
    EXPECT_FALSE(std::filesystem::exists(repoDir() / N::tokenizerFile));
    std::vector<std::string> auxFetches;
    for (const auto& r : hub_.resolveRequests())
        if (r.path.find(".mlmodelc/") == std::string::npos) auxFetches.push_back(r.path);
    EXPECT_EQ(auxFetches, std::vector<std::string>{"/" + kSynthesisRepo + "/resolve/main/" + N::tokenizerFile});
}

TEST_F(ChatterboxSynthesisTest, RequestsOutsideTheContractFail) {
    const std::string P = "Chatterbox synthesis failed: ";
    fx::MultilingualFiles files;
    files.voice = {34, 10, 20, 0.5f, 0.25f};
    fill(files);
    const ChatterboxSynthesizer synth(loadOffline());
    const auto run = [&](const std::string& text, const std::string& language = "en") {
        return failureOf([&] { synth.synthesize(text, language, 0.5f, 0.8f, 2.0f, 0.05f, 1.0f, 1); });
    };
    EXPECT_NE(run("Hello", "zh").find("'zh' is not supported by the "), std::string::npos);
    // T = 4 + the letters: 216 letters fill the window exactly, 217 are one too many.
    EXPECT_EQ(run(std::string(217, 'a')), ChatterboxError::textTooLong(221, 220).what());
    EXPECT_EQ(run(std::string(216, 'a')), "no error");
    // The empty text speaks the fallback sentence.
    const auto fallback = synth.synthesize("", "en", 0.5f, 0.8f, 2.0f, 0.05f, 1.0f, 1);
    EXPECT_GT(fallback.speechTokenCount, 30);
}

TEST_F(ChatterboxSynthesisTest, ModelAnswersOutsideTheContractFail) {
    const std::string P = "Chatterbox synthesis failed: ";
    struct Case {
        std::map<std::string, std::string> prefill, decode;
        std::string text, expected;
    } cases[] = {
        {{{"stop_first", "1"}}, {}, "a", P + "no speech tokens generated"},
        {{}, {{"short_logits", "1"}}, "Hello world", P + "decode logits has 200 values, expected at least 16388"},
        // A repeated token forces the stop after the second one.
        {{}, {{"repeat_token", "1"}}, "Hello world", "2 tokens"},
    };
    fill(fx::MultilingualFiles());
    const ChatterboxModels base = loadOffline();  // the tables load once
    int index = 0;
    for (const auto& c : cases) {
        fx::MultilingualFiles files;
        files.prefillKnobs = c.prefill;
        files.decodeKnobs = c.decode;
        const auto folder = env_.root() / ("case" + std::to_string(index++));
        fx::fillFolder(folder, files.bundles(), {});
        ChatterboxModels models = base;
        models.prefill = platform::coreml::MLModel::load(folder / ModelNames::Chatterbox::prefillFile);
        models.decode = platform::coreml::MLModel::load(folder / ModelNames::Chatterbox::decodeFile);
        const ChatterboxSynthesizer synth(models);
        EXPECT_EQ(failureOf([&] {
                      const auto r = synth.synthesize(c.text, "en", 0.5f, 0.8f, 2.0f, 0.05f, 1.0f, 3);
                      throw std::runtime_error(std::to_string(r.speechTokenCount) + " tokens");
                  }),
                  c.expected);
    }
}

TEST_F(ChatterboxSynthesisTest, TooMuchSpeechFailsAfterTheDecode) {
    fx::MultilingualFiles files;
    files.voice = {34, 150, 300, 0.5f, 0.25f};
    files.decodeKnobs = {{"no_stop", "1"}};
    fill(files);
    const ChatterboxSynthesizer synth(loadOffline());
    try {
        synth.synthesize("Hello world", "en", 0.5f, 0.8f, 2.0f, 0.05f, 1.0f, 3);
        FAIL() << "no error";
    } catch (const ChatterboxError& e) {
        EXPECT_EQ(e.kind(), ChatterboxError::Kind::generationTooLong);
        EXPECT_EQ(e.max(), 350);
        EXPECT_EQ(e.tokens(), 1023 - (34 + 7 + 2));  // every step ran: the limit is the context
    }
}

TEST_F(ChatterboxSynthesisTest, AssetsOutsideTheirLimitsFailTheLoad) {
    const std::string M = "Chatterbox asset is malformed: ";
    fx::MultilingualFiles badId;
    badId.extraVocabId = 2454;
    fx::MultilingualFiles badVoice;
    badVoice.voice = {34, 150, 301, 0.5f, 0.25f};
    for (const auto& [files, expected] :
         {std::pair{badId, M + "tokenizer vocab id 2454 for 'x' outside 0..<2454"},
          std::pair{badVoice, M + "voice dimensions mismatch"}}) {
        std::filesystem::remove_all(repoDir());
        fill(files);
        ModelHub::setOfflineMode(true);
        EXPECT_EQ(failureOf([] { ChatterboxModels::load(); }), expected);
    }
}

}  // namespace
}  // namespace zov::speech
