// Nano synthesis end to end over the stand-in bundles, both output capacities.
#include <gtest/gtest.h>

#include "speech/runtime/model_hub.hpp"
#include "speech/tts/chatterbox/constants.hpp"
#include "speech/tts/chatterbox/nano/manager.hpp"
#include "speech/tts/chatterbox/nano/synthesizer.hpp"
#include "tests/speech/runtime/hub/test_hub.hpp"
#include "tests/speech/tts/chatterbox/fixtures.hpp"

namespace zov::speech {
namespace {

namespace fx = zov::test::chatterbox;
namespace cb = zov::testing::chatterbox;
namespace N = ModelNames::ChatterboxNano;
const std::string kRepo = "PexlaInference/chatterbox-nano-coreml";

class ChatterboxNanoSynthesisTest : public ::testing::Test {
protected:
    ChatterboxNanoSynthesisTest() : env_(hub_), home_(env_.root()) { fx::usePlugins(); }

    std::filesystem::path repoDir() const {
        return env_.root() / ".cache" / "pexlaaudio" / "Models" / "chatterbox-nano";
    }
    ChatterboxNanoModels loadOffline(ChatterboxNanoOutputCapacity capacity = ChatterboxNanoOutputCapacity::standard) {
        ModelHub::setOfflineMode(true);
        auto m = ChatterboxNanoModels::load(std::nullopt, capacity);
        ModelHub::setOfflineMode(false);
        return m;
    }

    test::TestHub hub_;
    test::HubEnvironment env_;
    test::ScopedHome home_;
};

TEST_F(ChatterboxNanoSynthesisTest, BothCapacitiesSpeakTheTextThenSilence) {
    fx::NanoFiles files;
    files.fill(repoDir(), false);
    for (const bool extended : {false, true})
        for (const auto& [name, meta] : files.bundles(extended)) hub_.addBundle(kRepo, name, meta, 64);

    ChatterboxNanoManager standard;
    const auto audio = standard.synthesize("Hello world", 0.8f, 1000, 0.95f, 1.2f, 5);
    EXPECT_TRUE(env_.logged("Chatterbox Nano assets found in cache at " + repoDir().string()));
    EXPECT_TRUE(env_.logged("Chatterbox Nano models ready (standard capacity)"));
    EXPECT_TRUE(hub_.requests().empty());

    const std::vector<std::int64_t> ids{fx::nano_ids::hello, fx::nano_ids::world, fx::nano_ids::dot};
    ASSERT_EQ(audio.samples.size(), 960 * (ids.size() + 3));
    for (int i = 0; i <= 480; ++i) ASSERT_EQ(audio.samples[std::size_t(i)], 0.0f) << i;
    const auto tones = fx::tonesOf(audio.samples);
    std::vector<int> expected;
    for (std::size_t j = 0; j < ids.size(); ++j)
        expected.push_back(testing::tts_tone::toneOf(cb::tokenFor(ids[j], std::int64_t(j), 0.5f)));
    for (int i = 0; i < 3; ++i) expected.push_back(testing::tts_tone::toneOf(ChatterboxNanoConstants::silenceToken));
    for (std::size_t j = 1; j < tones.size(); ++j) {
        EXPECT_EQ(tones[j].tone, expected[j]) << j;
        EXPECT_NEAR(tones[j].amplitude, 0.25, 0.01) << j;
    }
    EXPECT_EQ(standard.synthesize("Hello world", 0.8f, 1000, 0.95f, 1.2f, 5).samples, audio.samples);
    EXPECT_NE(standard.synthesize("Hello world", 0.8f, 1000, 0.95f, 1.2f, 6).samples, audio.samples);

    // The extended capacity fetches its own flow and vocoder with the variant, and speaks the same tones.
    ChatterboxNanoManager extendedManager(ChatterboxNanoOutputCapacity::extended);
    extendedManager.initialize();
    EXPECT_TRUE(env_.logged("Downloading Chatterbox Nano CoreML assets from HuggingFace\u2026"));
    EXPECT_TRUE(env_.logged("Chatterbox Nano models ready (extended capacity)"));
    EXPECT_TRUE(std::filesystem::exists(repoDir() / N::flowFileExtended / "metadata.json"));
    const auto longer = extendedManager.synthesize("Hello world", 0.8f, 1000, 0.95f, 1.2f, 5);
    ASSERT_EQ(longer.samples.size(), audio.samples.size());
    const auto longerTones = fx::tonesOf(longer.samples);
    for (std::size_t j = 1; j < tones.size(); ++j) EXPECT_EQ(longerTones[j].tone, expected[j]) << j;
    const auto models = loadOffline(ChatterboxNanoOutputCapacity::extended);
    EXPECT_EQ(models.flow.bundlePath().filename(), N::flowFileExtended);
    EXPECT_EQ(models.vocoder.bundlePath().filename(), N::vocoderFileExtended);
}

TEST_F(ChatterboxNanoSynthesisTest, LimitsOfTextSpeechAndModels) {
    struct Case {
        fx::VoiceSpec voice;
        std::map<std::string, std::string> prefill, decode;
        std::string text;
        ChatterboxError::Kind kind;
        std::int64_t tokens, max;
        std::string text2;
    } cases[] = {
        // c = 10: 501 ids fill the window (and then outrun the speech budget), 502 do not fit.
        {{10, 10, 20, 0.5f, 0.25f}, {}, {}, std::string(501, 'a'), ChatterboxError::Kind::textTooLong, 502, 501, ""},
        {{10, 10, 20, 0.5f, 0.25f}, {}, {}, std::string(500, 'a'), ChatterboxError::Kind::generationTooLong, 488, 487, ""},
        {{10, 150, 300, 0.5f, 0.25f}, {}, {{"no_stop", "1"}}, "Hello world", ChatterboxError::Kind::generationTooLong,
         348, 347, ""},
        {{10, 10, 20, 0.5f, 0.25f}, {{"stop_first", "1"}}, {}, "Hello world", ChatterboxError::Kind::processingFailed,
         0, 0, "Chatterbox synthesis failed: no speech tokens generated"},
        {{10, 10, 20, 0.5f, 0.25f}, {}, {{"short_logits", "1"}}, "Hello world", ChatterboxError::Kind::processingFailed,
         0, 0, "Chatterbox synthesis failed: decode logits has 100 values, expected at least 6563"},
    };
    fx::NanoFiles plain;
    plain.fill(repoDir(), false);
    const ChatterboxNanoModels base = loadOffline();  // the tables load once
    int index = 0;
    for (const auto& c : cases) {
        fx::NanoFiles files;
        files.prefillKnobs = c.prefill;
        files.decodeKnobs = c.decode;
        const auto folder = env_.root() / ("case" + std::to_string(index++));
        fx::fillFolder(folder, files.bundles(false), {{"voice.safetensors", fx::voiceBytes(c.voice, 768)}});
        ChatterboxNanoModels models = base;
        models.prefill = platform::coreml::MLModel::load(folder / N::prefillFile);
        models.decode = platform::coreml::MLModel::load(folder / N::decodeFile);
        models.voice = std::make_shared<const ChatterboxTables::Voice>(
            ChatterboxTables::loadVoice(folder / "voice.safetensors"));
        const ChatterboxNanoSynthesizer synth(models);
        try {
            synth.synthesize(c.text, 0.8f, 1000, 0.95f, 1.2f, 2);
            ADD_FAILURE() << "no error for " << c.text.substr(0, 20);
        } catch (const ChatterboxError& e) {
            EXPECT_EQ(e.kind(), c.kind) << e.what();
            if (!c.text2.empty()) EXPECT_EQ(e.what(), c.text2);
            else {
                EXPECT_EQ(e.tokens(), c.tokens);
                EXPECT_EQ(e.max(), c.max);
            }
        }
    }
}

TEST_F(ChatterboxNanoSynthesisTest, LoadChecksTablesAndVoice) {
    fx::NanoFiles files;
    files.voice = {10, 300, 601, 0.5f, 0.25f};
    files.fill(repoDir(), false);
    ModelHub::setOfflineMode(true);
    try {
        ChatterboxNanoModels::load(std::nullopt, ChatterboxNanoOutputCapacity::standard);
        ADD_FAILURE() << "no error";
    } catch (const ChatterboxError& e) {
        EXPECT_STREQ(e.what(), "Chatterbox asset is malformed: voice dimensions mismatch");
    }
    ModelHub::setOfflineMode(false);
    EXPECT_TRUE(env_.logged("Offline mode: aux assets failed to load and re-fetch blocked. "));

    EXPECT_EQ(ChatterboxNanoCapacity::generationBudget(ChatterboxNanoOutputCapacity::standard, 497), 0);
    EXPECT_EQ(ChatterboxNanoCapacity::generationBudget(ChatterboxNanoOutputCapacity::extended, 497), 500);
    EXPECT_EQ(ChatterboxNanoCapacity::generationBudget(ChatterboxNanoOutputCapacity::standard, 600), 0);
    EXPECT_EQ(fromRawValue<ChatterboxNanoOutputCapacity>("Extended"), std::nullopt);
}

}  // namespace
}  // namespace zov::speech
