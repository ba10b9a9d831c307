// One LuxTTS pass on the stand-in networks: what the audio says about the
// tokens, frames, bucket and prompt loudness; the checks that run before any
// network; the output layouts it reads and refuses; and the model store.
#include "speech/tts/luxtts/synthesizer.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "speech/runtime/model_hub.hpp"
#include "speech/tts/luxtts/resource_downloader.hpp"
#include "tests/speech/tts/frontend/test_files.hpp"
#include "tests/speech/tts/luxtts/fixtures.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;
namespace lx = zov::testing::luxtts;
using test::luxtts::errorOf;
using test::luxtts::expectedValues;
using test::luxtts::valuesOf;
using Ids = std::vector<std::int64_t>;
using Kind = LuxTtsError::Kind;
using Units = platform::coreml::MLComputeUnits;

std::vector<float> tone(std::size_t count, float amplitude) {
    std::vector<float> s(count);
    for (std::size_t i = 0; i < count; ++i) s[i] = amplitude * float(std::sin(2 * 3.14159265 * 440.0 * double(i) / 24000));
    return s;
}

Ids range(std::int64_t from, std::int64_t count) {
    Ids out;
    for (std::int64_t i = 0; i < count; ++i) out.push_back(from + i % 40);
    return out;
}

class LuxTtsSynthesizerTest : public ::testing::Test {
protected:
    void SetUp() override { test::luxtts::registerStandIns(); }

    std::shared_ptr<LuxTtsModelStore> store(const nlohmann::json& encoderKnobs = nlohmann::json::object()) {
        test::luxtts::writeModels(root_.path() / "luxtts", "gpu", encoderKnobs);
        auto s = std::make_shared<LuxTtsModelStore>(root_.path(), "gpu");
        s->loadIfNeeded();
        return s;
    }

    test::ScratchFolder root_{"luxtts"};
};

TEST_F(LuxTtsSynthesizerTest, AudioCarriesTokensFramesBucketAndLoudness) {
    LuxTtsSynthesizer synth(store());
    const Ids prompt = range(10, 10), text = range(20, 20);
    struct Case { std::size_t samples; float amplitude; Ids text; float speed; std::int64_t M, W; int bucket; };
    const Case cases[] = {
        {12000, 0.5f, text, 1.0f, 47, 94, 282},             // 47 / 10 * 20 = 94
        {12000, 0.01f, text, 2.0f, 47, 47, 282},            // quiet prompt: raised, output lowered back
    };
    for (const auto& c : cases) {
        const auto r = synth.synthesize(prompt, c.text, tone(c.samples, c.amplitude), c.speed, 7);
        EXPECT_EQ(r.promptFrames, c.M);
        EXPECT_EQ(r.generatedFrames, c.W);
        EXPECT_EQ(r.featuresLength, c.M + c.W);
        EXPECT_EQ(r.sampleRate, 48000);
        ASSERT_EQ(r.samples.size(), std::size_t((c.W - 1) * 512));
        const auto frames = lx::decode(r.samples);
        EXPECT_EQ(valuesOf(frames), expectedValues(prompt, c.text, c.M, c.W));
        const double rms = c.amplitude / std::sqrt(2.0);
        for (const auto& f : frames) {
            EXPECT_EQ(f.bucket(), c.bucket);
            EXPECT_NEAR(f.amplitude, lx::kAmplitude * std::min(1.0, rms / 0.1), 2e-3);
        }
    }
    // 283 generated frames take the larger vocoder.
    const auto big = synth.synthesize(range(10, 10), range(20, 60), tone(12000, 0.5f), 1.0f, 7);
    EXPECT_EQ(big.generatedFrames, 282);
    const auto bigger = synth.synthesize(range(10, 10), range(20, 61), tone(12000, 0.5f), 1.0f, 7);
    EXPECT_EQ(bigger.generatedFrames, 287);
    EXPECT_EQ(lx::decode(bigger.samples).at(3).bucket(), 555);
    EXPECT_EQ(lx::decode(big.samples).at(3).bucket(), 282);
}

TEST_F(LuxTtsSynthesizerTest, ChecksRunBeforeAnyNetwork) {
    // A store that never loaded: any network asked for throws notInitialized.
    LuxTtsSynthesizer synth(std::make_shared<LuxTtsModelStore>(root_.path(), "gpu"));
    const Ids ten = range(10, 10), twenty = range(20, 20);
    struct Case { Ids prompt, text; std::vector<float> audio; float speed; Kind kind; std::string text_; };
    const auto loud = tone(12000, 0.5f);
    const Case cases[] = {
        {{}, twenty, loud, 1, Kind::tokenizerFailed, "prompt produced no tokens"},
        {ten, {}, loud, 1, Kind::tokenizerFailed, "text produced no tokens"},
        {ten, twenty, {}, 1, Kind::invalidPromptAudio, "no samples"},
        {ten, twenty, loud, 0, Kind::invalidPromptAudio, "speed must be > 0 (got 0.0)"},
        {ten, twenty, loud, NAN, Kind::invalidPromptAudio, "speed must be > 0 (got nan)"},
        {ten, twenty, loud, -1, Kind::invalidPromptAudio, "speed must be > 0 (got -1.0)"},
        {ten, twenty, std::vector<float>(12000, 0.0f), 1, Kind::invalidPromptAudio, "prompt audio is silent"},
        {ten, twenty, tone(100, 0.5f), 1, Kind::invalidPromptAudio, "prompt too short for one mel frame"},
        {range(1, 200), range(1, 56), loud, 1, Kind::inputTooLong, "prompt + text tokens 256 + pad slot > 256"},
        {ten, twenty, loud, 1e-30f, Kind::inputTooLong, "> 1024 frames (shorter text or shorter prompt required)"},
        {ten, range(1, 200), tone(120000, 0.5f), 1, Kind::inputTooLong, "features length 9849 > 1024 frames"},
        {range(1, 94), range(1, 1), tone(24000, 0.5f), 1, Kind::tokenizerFailed,
         "estimated only 1 generated frames \u2014 text too short"},
        {ten, range(1, 95), tone(15000, 0.5f), 1, Kind::inputTooLong,
         "generated frames 561 exceed the largest vocoder bucket (555)"},
        {ten, Ids{1, 5000000000}, loud, 1, Kind::tokenizerFailed, "token id 5000000000 does not fit 32 bits"},
        {ten, twenty, tone(200, 0.5f), 1, Kind::degenerateDuration, "features length 3 < token count 30"},
    };
    for (const auto& c : cases) {
        std::string what;
        EXPECT_EQ(errorOf([&] { synth.synthesize(c.prompt, c.text, c.audio, c.speed, 1); }, &what), c.kind) << c.text_;
        EXPECT_NE(what.find(c.text_), std::string::npos) << what;
    }
    // Past every check, the unloaded store answers.
    EXPECT_EQ(errorOf([&] { synth.synthesize(ten, twenty, loud, 1, 1); }), Kind::notInitialized);
}

TEST_F(LuxTtsSynthesizerTest, ReadsPaddedRowsAndRefusesOtherLayouts) {
    const Ids prompt = range(10, 10), text = range(20, 20);
    const auto dense = LuxTtsSynthesizer(store()).synthesize(prompt, text, tone(12000, 0.5f), 1, 3);
    const auto padded =
        LuxTtsSynthesizer(store({{"layout", "padded"}})).synthesize(prompt, text, tone(12000, 0.5f), 1, 3);
    EXPECT_EQ(padded.samples, dense.samples);
    std::string what;
    EXPECT_EQ(errorOf([&] {
                  LuxTtsSynthesizer(store({{"layout", "transposed"}})).synthesize(prompt, text, tone(12000, 0.5f), 1, 3);
              }, &what),
              Kind::inferenceFailed);
    EXPECT_EQ(what, "LuxTTS inference failed at TextEncoder: unexpected output layout: shape [1, 256, 100] strides "
                    "[25600, 1, 256] dtype 65568 for 31\u00D7100 read");
}

TEST_F(LuxTtsSynthesizerTest, StoreLoadsUnitsVocodersAndRefusesBadVariants) {
    struct Case { std::string variant; std::optional<Units> override_; Units stages, vocoders; };
    const Case cases[] = {
        {"ane", std::nullopt, Units::cpuAndNeuralEngine, Units::cpuAndGPU},
        {"gpu", std::nullopt, Units::cpuAndGPU, Units::cpuAndGPU},
        {"custom", std::nullopt, Units::cpuAndGPU, Units::cpuAndGPU},
        {"ane", Units::cpuOnly, Units::cpuOnly, Units::cpuOnly},
    };
    for (const auto& c : cases) {
        test::luxtts::writeModels(root_.path() / "luxtts", c.variant);
        LuxTtsModelStore s(root_.path(), c.variant, c.override_);
        EXPECT_EQ(errorOf([&] { s.textEncoder(); }), Kind::notInitialized);
        s.loadIfNeeded();
        EXPECT_EQ(s.textEncoder().configuration().computeUnits, c.stages) << c.variant;
        EXPECT_EQ(s.fmDecoder().configuration().computeUnits, c.stages);
        EXPECT_EQ(s.vocoder(282).configuration().computeUnits, c.vocoders);
    }
    LuxTtsModelStore s(root_.path(), "gpu");
    s.loadIfNeeded();
    auto bucketOf = [](const LuxTtsModelStore::MLModel& m) {
        return nlohmann::json::parse(m.modelDescription().metadata.creatorDefined.at("luxtts")).value("bucket", 0);
    };
    EXPECT_EQ(bucketOf(s.vocoder(282)), 282);
    EXPECT_EQ(bucketOf(s.vocoder(555)), 555);
    EXPECT_EQ(bucketOf(s.vocoder(300)), 555);
    fs::remove_all(root_.path() / "luxtts/vocoder");
    EXPECT_EQ(bucketOf(s.vocoder(300)), 555);  // cached under 300: the disk is not touched
    EXPECT_EQ(errorOf([&] { s.vocoder(400); }), Kind::modelFileNotFound);
    s.unload();
    EXPECT_EQ(errorOf([&] { s.tokenizer(); }), Kind::notInitialized);
    test::luxtts::writeModels(root_.path() / "luxtts");
    EXPECT_TRUE(bool(s.vocoder(282)));  // the folder is kept

    // A variant that is not one plain path component never reaches the disk or the network.
    for (const std::string bad : {"../x", "a/b", "..", ""}) {
        std::string what;
        EXPECT_EQ(errorOf([&] { LuxTtsModelStore(root_.path() / "fresh", bad).loadIfNeeded(); }, &what),
                  Kind::downloadFailed);
        EXPECT_EQ(what, "LuxTTS model download failed: invalid variant \"" + bad + "\"");
    }
    EXPECT_FALSE(fs::exists(root_.path() / "fresh"));
}

}  // namespace
}  // namespace zov::speech
