// The seven-stage chain and the model store over a local repository folder of
// stand-ins: durations, style checks, stage failures, the frame cap, one
// shared load, a missing stage bundle, voice caching and the v3 timing fold.
#include "speech/tts/kokoro/synthesizer.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/coreml/capabilities.hpp"
#include "platform/log/log.hpp"
#include "speech/tts/kokoro/model_store.hpp"
#include "tests/speech/tts/kokoro/fixtures.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;
namespace kt = zov::test::kokoro;
using Kind = KokoroAneError::Kind;

template <class F>
std::optional<KokoroAneError> errorOf(F&& fn) {
    try {
        fn();
    } catch (const KokoroAneError& e) {
        return e;
    }
    return std::nullopt;
}

class KokoroChainTest : public ::testing::Test {
protected:
    void SetUp() override { kt::registerStandIns(); }

    // A store over a models folder whose English repository holds the stand-ins.
    std::shared_ptr<KokoroAneModelStore> storeWith(const std::map<std::string, std::string>& knobs = {}) {
        kt::writeRepository(dir_ / "kokoro-82m-coreml/ANE", knobs);
        return std::make_shared<KokoroAneModelStore>(dir_.path(), KokoroAneComputeUnits::defaultUnits(),
                                                     KokoroAneVariant::english, KokoroAneVersion::legacy);
    }
    static KokoroAneSynthesisResult speak(KokoroAneModelStore& store, const std::string& phonemes, float speed = 1) {
        store.loadIfNeeded();
        const auto style = store.voicePack("af_heart").slice(std::int64_t(KokoroAneVocab::phonemeLength(phonemes)));
        return KokoroAneSynthesizer::synthesize(store.vocabulary().encode(phonemes), style.styleS, style.styleTimbre,
                                                speed, store);
    }

    test::TestHub hub_;  // empty: a download finds nothing
    test::HubEnvironment env_{hub_};
    platform::log::RecordingSink* sink_ = &env_.log();
    test::TempDir dir_;
};

TEST(KokoroDurations, RoundHalfAwayFromZeroAndClampToOneAndTwoThousand) {
    EXPECT_EQ(KokoroAneSynthesizer::predictedDurations({0.4f, 1.5f, 2.5f, -3, 2000.4f, 2500}),
              (std::vector<std::int32_t>{1, 2, 3, 1, 2000, 2000}));
    EXPECT_TRUE(KokoroAneSynthesizer::predictedDurations({}).empty());
    const auto e = errorOf([] { KokoroAneSynthesizer::predictedDurations({1, NAN, 2}); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), Kind::nonFiniteModelOutput);
    EXPECT_EQ(e->texts(), (std::vector<std::string>{"postAlbert", "duration"}));
}

TEST_F(KokoroChainTest, SpeaksTheIdsWithTheStyleAndReportsItsStages) {
    auto store = storeWith();
    const auto r = speak(*store, "hɛlɔ");
    EXPECT_EQ(kt::idsOf(kt::decode(r.samples())), kt::expectedFrameIds(kt::vocab().encode("hɛlɔ")));
    EXPECT_EQ(r.encoderTokens(), 6);
    EXPECT_FALSE(r.usedFastVocoder());
    EXPECT_EQ(r.timings().nativeSource + r.timings().decoder + r.timings().generator, 0.0);
    EXPECT_EQ(r.phonemes(), "");
    EXPECT_FALSE(r.normalizedText());

    // The speed reaches PostAlbert: half speed, twice the frames.
    EXPECT_EQ(speak(*store, "hɛlɔ", 0.5f).acousticFrames(), 2 * r.acousticFrames());

    const std::vector<float> ok(128, 0.f), short_(127, 0.f), long_(129, 0.f);
    const auto ids = kt::vocab().encode("a");
    EXPECT_STREQ(errorOf([&] { KokoroAneSynthesizer::synthesize(ids, short_, ok, 1, *store); })->what(),
                 "KokoroAne voice pack is invalid: style_s must be length 128, got 127");
    EXPECT_STREQ(errorOf([&] { KokoroAneSynthesizer::synthesize(ids, ok, long_, 1, *store); })->what(),
                 "KokoroAne voice pack is invalid: style_timbre must be length 128, got 129");

    // Over 2,000 frames: the cap names the sum.
    const auto capped = errorOf([&] { speak(*store, std::string(300, 'a'), 0.2f); });
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->kind(), Kind::acousticFramesExceedCap);
    EXPECT_GT(capped->numbers()[0], 2000);
    EXPECT_EQ(capped->numbers()[1], 2000);

    KokoroAneModelStore empty(dir_.path(), KokoroAneComputeUnits::defaultUnits(), KokoroAneVariant::english,
                              KokoroAneVersion::legacy);
    EXPECT_STREQ(errorOf([&] { KokoroAneSynthesizer::synthesize(ids, ok, ok, 1, empty); })->what(),
                 "KokoroAne model 'KokoroAlbert.mlmodelc' not loaded. Call initialize() first.");
}

TEST_F(KokoroChainTest, StageFaultsBecomeTheFamilysErrors) {
    const struct {
        std::string bundle, knob;
        Kind kind;
        std::vector<std::string> texts;
    } cases[] = {
        {"KokoroPostAlbert.mlmodelc", "nan_duration", Kind::nonFiniteModelOutput, {"postAlbert", "duration"}},
        {"KokoroTail_v2.mlmodelc", "nan_audio", Kind::nonFiniteModelOutput, {"tail", "audio"}},
        {"KokoroVocoder.mlmodelc", "missing_output", Kind::unexpectedOutputShape,
         {"vocoder", "MLMultiArray for 'x_pre'", "nil"}},
    };
    for (const auto& c : cases) {
        auto store = storeWith({{c.bundle, c.knob}});
        const auto e = errorOf([&] { speak(*store, "hɛlɔ"); });
        ASSERT_TRUE(e) << c.knob;
        EXPECT_EQ(e->kind(), c.kind) << c.knob;
        EXPECT_EQ(e->texts(), c.texts) << c.knob;
    }
}

TEST_F(KokoroChainTest, ConcurrentLoadsShareOneAndAMissingStageLeavesNothingLoaded) {
    auto store = storeWith();
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { store->loadIfNeeded(); });
    for (auto& t : threads) t.join();
    EXPECT_TRUE(store->isLoaded());
    EXPECT_EQ(sink_->matching("Loading 7 KokoroAne CoreML models").size(), 1u);
    EXPECT_EQ(sink_->matching("Loaded voice pack 'af_heart'").size(), 1u);
    store->voicePack("af_heart");
    EXPECT_EQ(sink_->matching("Loaded voice pack 'af_heart'").size(), 1u);
    EXPECT_NO_THROW(store->model(KokoroAneStage::tail));

    store->cleanup();
    EXPECT_FALSE(store->isLoaded());
    EXPECT_STREQ(errorOf([&] { store->voicePack("af_heart"); })->what(),
                 "KokoroAne model 'voice pack (repo not initialized)' not loaded. Call initialize() first.");

    sink_->clear();
    fs::remove_all(dir_ / "kokoro-82m-coreml/ANE/KokoroTail_v2.mlmodelc");
    // The hub has nothing either: the load fails as a whole and stores nothing.
    KokoroAneModelStore broken(dir_.path(), KokoroAneComputeUnits::defaultUnits(), KokoroAneVariant::english,
                               KokoroAneVersion::legacy);
    EXPECT_ANY_THROW(broken.loadIfNeeded());
    EXPECT_FALSE(broken.isLoaded());
    EXPECT_THROW(broken.model(KokoroAneStage::albert), KokoroAneError);
}

TEST(KokoroStore, FoldsV3TimingsAndPicksComputeUnitsByVersion) {
    const auto t = KokoroAneModelStore::foldV3Timings(
        {{"Albert_32", 3}, {"Albert_64", 5}, {"Decoder_120", 10}, {"Decoder_200", 12}, {"Tail", 1}, {"NativeSource", 2}});
    EXPECT_EQ(t.albert, 8);
    EXPECT_EQ(t.decoder, 22);
    EXPECT_EQ(t.generator, 0);
    EXPECT_EQ(t.tail, 1);
    EXPECT_EQ(t.nativeSource, 2);

    using platform::coreml::ScopedCapabilities;
    {
        ScopedCapabilities os(platform::coreml::OperatingSystemVersion{26, 0, 0}, std::nullopt);
        EXPECT_EQ(KokoroAneComputeUnits::fromPreset(TtsComputeUnitPreset::default_), KokoroAneComputeUnits::aneTailGpu());
    }
    ScopedCapabilities os(platform::coreml::OperatingSystemVersion{27, 0, 0}, std::nullopt);
    EXPECT_EQ(KokoroAneComputeUnits::fromPreset(TtsComputeUnitPreset::default_), KokoroAneComputeUnits::aneTailCpu());
    EXPECT_EQ(KokoroAneComputeUnits::fromPreset(TtsComputeUnitPreset::cpuOnly), KokoroAneComputeUnits::cpuOnly());
}

}  // namespace
}  // namespace zov::speech
