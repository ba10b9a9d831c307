// NeuTTS-2E synthesis end to end over the stand-in bundles: the loopback hub
// serves the repository, HOME is a test folder, and the tones in the audio
// tell which codes were voiced, in which order.
#include <gtest/gtest.h>

#include "speech/runtime/asset_downloader.hpp"
#include "speech/runtime/model_hub.hpp"
#include "speech/tts/neutts/manager.hpp"
#include "speech/tts/neutts/prompt.hpp"
#include "speech/tts/neutts/synthesizer.hpp"
#include "tests/speech/runtime/hub/test_hub.hpp"
#include "tests/speech/tts/neutts/fixtures.hpp"

namespace zov::speech {
namespace {

namespace fx = zov::test::neutts;
namespace N = ModelNames::NeuTts;
using Ids = std::vector<std::int64_t>;
const std::string kRepo = "PexlaInference/neutts-2e-coreml";

// Text ids between the markers for emily's "Hi." and "Hello there".
const Ids kEmilyNeutral{72, 105, 46, 32, 259, 264};
const Ids kEmilyHappy{72, 105, 46, fx::kHappy, 259, 264};
const Ids kPaulNeutral{89, 101, 115, 46, 32, 259, 264};  // "Yes. Hello there"

class NeuTtsSynthesisTest : public ::testing::Test {
protected:
    NeuTtsSynthesisTest() : env_(hub_), home_(env_.root()) { fx::usePlugins(); }

    std::filesystem::path repoDir() const { return env_.root() / ".cache" / "pexlaaudio" / "Models" / "neutts-2e"; }
    void serve(const fx::Files& files) {
        for (const auto& [name, meta] : files.bundles()) hub_.addBundle(kRepo, name, meta, 64);
        for (const auto& [name, bytes] : files.aux()) hub_.addFile(kRepo, name, bytes);
    }
    NeuTtsModels loadOffline(const std::filesystem::path& root) {
        ModelHub::setOfflineMode(true);
        auto m = NeuTtsModels::load(root);
        ModelHub::setOfflineMode(false);
        return m;
    }
    static std::string failureOf(const std::function<void()>& fn) {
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

TEST_F(NeuTtsSynthesisTest, DownloadsThenSpeaksInTheVoiceAndOrderOfTheModel) {
    serve(fx::Files());
    NeuTtsManager manager;
    const auto audio = manager.synthesize("Hello there", "emily", "neutral", 1.0f, 50, 1);
    EXPECT_TRUE(env_.logged("Downloading NeuTTS-2E CoreML assets from HuggingFace\u2026"));
    EXPECT_TRUE(env_.logged("NeuTTS-2E models ready"));
    // The end token is offered from the seventh draw but held back for fifty.
    EXPECT_TRUE(env_.logged("Synthesized 1.00s (50 codes): prefill "));
    ASSERT_EQ(audio.sampleRate, 24000);
    ASSERT_EQ(audio.samples.size(), 50u * 480);
    EXPECT_EQ(fx::tonesOf(audio.samples), fx::expectedTones(kEmilyNeutral, 11, 50));

    EXPECT_EQ(manager.synthesize("Hello there", "emily", "neutral", 1.0f, 50, 1).samples, audio.samples);
    EXPECT_EQ(fx::tonesOf(manager.synthesize("Hello there", "emily", "happy", 1.0f, 50, 1).samples),
              fx::expectedTones(kEmilyHappy, 11, 50));
    EXPECT_EQ(fx::tonesOf(manager.synthesize("Hello there", "paul", "neutral", 0.7f, 5, 2).samples),
              fx::expectedTones(kPaulNeutral, 44, 50));

    // A loaded manager touches nothing; a complete folder loads without the network.
    hub_.clearRequests();
    env_.log().clear();
    manager.initialize();
    EXPECT_TRUE(hub_.requests().empty());
    EXPECT_TRUE(env_.log().matching("NeuTTS").empty());
    ModelHub::setOfflineMode(true);
    NeuTtsManager offline;
    EXPECT_EQ(offline.synthesize("Hello there", "emily", "neutral", 1.0f, 50, 1).samples, audio.samples);
    ModelHub::setOfflineMode(false);
    EXPECT_TRUE(hub_.requests().empty());
    EXPECT_TRUE(env_.logged("NeuTTS-2E assets found in cache at " + repoDir().string()));
}

TEST_F(NeuTtsSynthesisTest, MissingSpeakerSampleIsFetchedAlone) {
    const fx::Files files;
    serve(files);
    fx::fill(repoDir(), files);
    const auto paul = repoDir() / "samples" / "paul.json";

    // Answered 404: the invalid response, nothing written, no model kept.
    std::filesystem::remove(paul);
    hub_.failNext(kRepo, "samples/paul.json", {.status = 404});
    NeuTtsManager manager;
    try {
        manager.initialize();
        ADD_FAILURE() << "no error";
    } catch (const AssetDownloader::Error& e) {
        EXPECT_EQ(e.statusCode(), 404);
        EXPECT_EQ(e.description(), "neutts samples/paul.json");
    }
    EXPECT_FALSE(manager.isLoaded());
    EXPECT_FALSE(std::filesystem::exists(paul));

    // Then the repository download, and the sample from "/resolve/main/" without a token.
    hub_.clearRequests();
    manager.initialize();
    EXPECT_FALSE(hub_.listingRequests().empty());
    std::vector<std::string> fetched;
    for (const auto& r : hub_.resolveRequests()) {
        if (r.path.find(".mlmodelc/") != std::string::npos) continue;
        fetched.push_back(r.path);
        EXPECT_FALSE(r.header("authorization").has_value());
    }
    EXPECT_EQ(fetched, std::vector<std::string>{"/" + kRepo + "/resolve/main/samples/paul.json"});
    EXPECT_EQ(SpeakerReference::read(paul).codes, (Ids{44, 55}));
    EXPECT_TRUE(manager.isLoaded());
}

TEST_F(NeuTtsSynthesisTest, RequestsOutsideTheContractFail) {
    fx::Files files;
    fx::fill(repoDir(), files);
    const auto samples = repoDir() / "samples";
    fx::writeFile(samples / "steven.json", fx::sampleJson({Ids(760, 5), "So."}));   // 3 + 6 + 760 = 769 ids
    fx::writeFile(samples / "sophie.json", fx::sampleJson({{1, 70000}, "Oh."}));
    const NeuTtsSynthesizer synth(loadOffline(repoDir().parent_path()));
    const auto run = [&](const std::string& text, const std::string& speaker, const std::string& emotion,
                         std::int64_t topK = 50) {
        return failureOf([&] {
            const auto r = synth.synthesize(text, speaker, emotion, 1.0f, topK, 3);
            throw std::runtime_error(std::to_string(r.codeCount) + " codes");
        });
    };
    EXPECT_EQ(run("Hello there", "Emily", "neutral"), PromptError::unknownSpeaker("Emily").what());
    EXPECT_EQ(run("Hello there", "emily", "Happy"), PromptError::unknownEmotion("Happy").what());
    EXPECT_EQ(run("Hello there", "steven", "neutral"), PromptError::promptTooLong(769, 768).what());
    EXPECT_EQ(run("Hello there", "sophie", "neutral"), "Speaker sample sophie.json: code 70000 outside 0 to 65535");
    EXPECT_EQ(run("Hello there", "emily", "neutral", 0), SynthesisError::invalidTopK(0).what());
    EXPECT_EQ(run("", "emily", "neutral"), "50 codes");  // the reference prompt alone

    // A tokenizer without the happy marker: happy fails, neutral speaks.
    fx::writeFile(repoDir() / N::tokenizerFile, fx::tokenizerDoc({.happy = false}).dump());
    const NeuTtsSynthesizer noHappy(loadOffline(repoDir().parent_path()));
    EXPECT_EQ(failureOf([&] { noHappy.synthesize("Hello there", "emily", "happy", 1.0f, 50, 3); }),
              PromptError::missingSpecialToken("<|HAPPY|>").what());
    EXPECT_EQ(noHappy.synthesize("Hello there", "emily", "neutral", 1.0f, 50, 3).codeCount, 50);

    // A tokenizer without merges fails the load after the models.
    fx::writeFile(repoDir() / N::tokenizerFile, fx::tokenizerDoc({.merges = false}).dump());
    EXPECT_EQ(failureOf([&] { loadOffline(repoDir().parent_path()); }), "Malformed tokenizer.json: missing model.merges");
}

TEST_F(NeuTtsSynthesisTest, ModelAnswersOutsideTheContract) {
    const std::filesystem::path root = env_.root() / "base";
    fx::fill(root / "neutts-2e", fx::Files());
    const NeuTtsModels base = loadOffline(root);
    // A copy of the text: the error it came from is gone after the call.
    const auto missing = [](const std::string& what) -> std::string {
        return SynthesisError::missingOutput(what).what();
    };
    struct Case {
        std::map<std::string, std::string> prefill, decode;
        std::string speaker, expected;
    } cases[] = {
        // No end token: the context ends the loop; the codec takes the first 2,000 codes.
        {{}, {{"no_end", "1"}}, "emily", "2035 codes, 2035 drawn, 960000 samples"},
        // A full window leaves 1,279 draws.
        {{}, {{"no_end", "1"}}, "steven", "1279 codes, 1279 drawn, 613920 samples"},
        {{}, {{"no_logits", "1"}}, "emily", missing("logits")},
        {{}, {{"float64_logits", "1"}}, "emily", missing("unexpected dataType 65600")},
        // Seeding refuses a short cache and a state buffer of another size.
        {{{"short_cache", "1"}}, {}, "emily", missing("kv_k")},
        {{}, {{"state_context", "2047"}}, "emily", missing("kv_k_0")},
    };
    fx::writeFile(root / "neutts-2e" / "samples" / "steven.json",
                  fx::sampleJson({Ids(759, 5), "So."}));
    int index = 0;
    for (const auto& c : cases) {
        fx::Files files;
        files.prefillKnobs = c.prefill;
        files.decodeKnobs = c.decode;
        const auto folder = env_.root() / ("case" + std::to_string(index++));
        for (const auto& [name, meta] : files.bundles()) {
            fx::writeFile(folder / name / "coremldata.bin", "stand-in");
            fx::writeFile(folder / name / "metadata.json", meta);
        }
        NeuTtsModels models = base;
        models.prefill = platform::coreml::MLModel::load(folder / N::prefillFile);
        models.decode = platform::coreml::MLModel::load(folder / N::decodeFile);
        EXPECT_EQ(failureOf([&] {
                      const auto r = NeuTtsSynthesizer(models).synthesize("Hello there", c.speaker, "neutral", 1.0f, 50, 5);
                      throw std::runtime_error(std::to_string(r.codeCount) + " codes, " +
                                               std::to_string(r.generatedCount) + " drawn, " +
                                               std::to_string(r.samples.size()) + " samples");
                  }),
                  c.expected);
    }
}

}  // namespace
}  // namespace zov::speech
