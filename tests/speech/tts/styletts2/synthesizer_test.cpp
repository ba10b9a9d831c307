// The StyleTTS2 model store and stage chain over a local models folder of
// stand-ins: what the decoded audio says about tokens, durations, style and
// noise, which bucket serves which length, and how bad outputs are refused.
#include "speech/tts/styletts2/synthesizer.hpp"

#include <gtest/gtest.h>

#include "platform/log/log.hpp"
#include "speech/tts/styletts2/constants.hpp"
#include "speech/tts/styletts2/model_store.hpp"
#include "speech/tts/styletts2/signal.hpp"
#include "tests/speech/tts/styletts2/fixtures.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;
namespace st = zov::testing::styletts2;
using test::styletts2::expectedFrames;
using test::styletts2::errorOf;
using test::styletts2::idsOf;
using Ids = std::vector<std::int32_t>;
using Floats = std::vector<float>;
using Kind = StyleTTS2Error::Kind;
using platform::coreml::MLComputeUnits;

// A reference mel whose loudest band is `band`.
Floats melWithBand(int band, std::int64_t frames, float level = 0.5f) {
    Floats mel(std::size_t(80 * frames), -1.0f);
    for (std::int64_t f = 0; f < frames; ++f) mel[std::size_t(band * frames + f)] = level;
    return mel;
}

Ids countingIds(std::size_t n) {
    if (n == 0) return {};
    Ids ids{0};
    for (std::size_t i = 1; i < n; ++i) ids.push_back(std::int32_t(1 + (i * 7) % 176));
    return ids;
}

class StyleTTS2ChainTest : public ::testing::Test {
protected:
    void SetUp() override { test::styletts2::registerStandIns(); }

    std::shared_ptr<StyleTTS2ModelStore> loaded(const test::styletts2::Variants& variants = {},
                                                MLComputeUnits units = MLComputeUnits::all) {
        test::styletts2::writeStages(dir_.path(), variants);
        auto store = std::make_shared<StyleTTS2ModelStore>(dir_.path(), units);
        store->loadIfNeeded();
        return store;
    }


    std::shared_ptr<platform::log::RecordingSink> sink_ = std::make_shared<platform::log::RecordingSink>();
    platform::log::ScopedSink scoped_{sink_};
    test::TempDir dir_;
};

TEST_F(StyleTTS2ChainTest, AudioCarriesTokensDurationsAndStyle) {
    StyleTTS2Synthesizer synth(loaded());
    const Ids ids = {0, 50, 83, 54, 156, 57, 135, 3, 176, 11};
    const Floats mel = melWithBand(30, 12);
    for (const auto& [alpha, beta] : std::vector<std::pair<float, float>>{{0, 0}, {1, 1}, {0.3f, 0.7f}}) {
        const Floats wave = synth.synthesize(ids, mel, 12, alpha, beta, 42);
        const auto frames = expectedFrames(ids);
        ASSERT_EQ(wave.size(), frames.size() * 300 - 50);
        const auto decoded = st::decode(wave);
        ASSERT_EQ(decoded.size(), frames.size() - 1);  // the last frame lost its tail
        EXPECT_EQ(idsOf(decoded), std::vector<std::int64_t>(frames.begin(), frames.end() - 1));

        // The sampler's style, recomputed from the seed's stream and the schedule.
        StyleTTS2NoiseSource noise(42);
        const Floats init = noise.nextGaussianArray(256), aux = noise.nextGaussianArray(1024);
        const auto sigmas = StyleTTS2DiffusionSchedule::karrasSigmas(5, 0.0001, 3.0, 9.0);
        const double refAcoustic = 30 / 80.0, refProsodic = 0.5;
        double x0 = sigmas[0] * init[0], x128 = sigmas[0] * init[128];
        for (int step = 0; step < 5; ++step) {
            const double ratio = (sigmas[step + 1] - sigmas[step]) / sigmas[step];
            x0 += 0.5 * ratio * (x0 - refAcoustic);
            x128 += 0.5 * ratio * (x128 - refProsodic);
            if (step < 4) x0 += 0.1 * sigmas[step + 1] * aux[step * 256], x128 += 0.1 * sigmas[step + 1] * aux[step * 256 + 128];
        }
        const double acoustic = st::amplitudeFor(alpha * x0 + (1 - alpha) * refAcoustic);
        const double prosodic = st::amplitudeFor(beta * x128 + (1 - beta) * refProsodic);
        for (const auto& f : decoded) {
            EXPECT_NEAR(f.acoustic, acoustic, 1e-3) << alpha;
            EXPECT_NEAR(f.prosodic, prosodic, 1e-3) << beta;
        }
    }
    EXPECT_EQ(sink_->matching("StyleTTS2 alignment: 10 tokens → " + std::to_string(expectedFrames(ids).size()) +
                              " frames").size(), 3u);
}

TEST_F(StyleTTS2ChainTest, SeedsRepeatAndZeroIsTheFixedSeed) {
    StyleTTS2Synthesizer synth(loaded());
    const Ids ids = countingIds(20);
    const Floats mel = melWithBand(12, 5);
    const auto a = synth.synthesize(ids, mel, 5, 1, 1, 7);
    EXPECT_EQ(synth.synthesize(ids, mel, 5, 1, 1, 7), a);
    EXPECT_NE(synth.synthesize(ids, mel, 5, 1, 1, 8), a);
    EXPECT_EQ(synth.synthesize(ids, mel, 5, 1, 1, 0), synth.synthesize(ids, mel, 5, 1, 1, 0xDEADBEEFCAFEBABEULL));
    EXPECT_EQ(StyleTTS2Synthesizer::samplerNoise(0), StyleTTS2Synthesizer::samplerNoise(0xDEADBEEFCAFEBABEULL));
}

TEST_F(StyleTTS2ChainTest, BucketsByTokenCount) {
    auto store = loaded();
    StyleTTS2Synthesizer synth(store);
    const Floats mel = melWithBand(3, 2);
    struct Case { std::size_t tokens; const char* loads; };
    const std::vector<Case> cases = {{57, nullptr}, {58, "t64"}, {65, "t128"}, {256, "t256"}, {64, nullptr}};
    for (const auto& c : cases) {
        sink_->clear();
        const Ids ids = countingIds(c.tokens);
        const auto decoded = st::decode(synth.synthesize(ids, mel, 2, 0.3f, 0.7f, 1));
        EXPECT_EQ(decoded.size(), expectedFrames(ids).size() - 1) << c.tokens;
        for (const char* stem : {"Loaded bert_fp16_", "Loaded fused_diffusion_sampler_fp16_"})
            EXPECT_EQ(sink_->matching(std::string(stem) + (c.loads ? c.loads : "t")).size(), c.loads ? 1u : 0u)
                << c.tokens;
    }
    EXPECT_EQ(StyleTTS2ModelStore::resolveBucket(1), 64);
    // Too many tokens: refused before any model runs, even by an empty store.
    StyleTTS2Synthesizer empty(std::make_shared<StyleTTS2ModelStore>(dir_.path(), MLComputeUnits::all));
    std::string text;
    EXPECT_EQ(errorOf([&] { empty.synthesize(countingIds(257), mel, 2, 0.3f, 0.7f, 1); }, &text), Kind::noBucketAvailable);
    EXPECT_EQ(text, "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256).");
    EXPECT_EQ(errorOf([&] { empty.synthesize(countingIds(5), mel, 2, 0.3f, 0.7f, 1); }), Kind::notInitialized);
}

TEST_F(StyleTTS2ChainTest, BadInputsAndOutputsAreRefused) {
    const Floats mel = melWithBand(3, 2);
    struct Case {
        test::styletts2::Variants variants;
        std::size_t tokens;
        Kind kind;
        std::string text;  // start of the description
    };
    const std::vector<Case> cases = {
        {{}, 0, Kind::invalidTensorShape, "StyleTTS2 tokens tensor shape mismatch"},
        {{{"bert_fp16_t64.mlmodelc", "d_en_60"}}, 58, Kind::invalidTensorShape,
         "StyleTTS2 bert.d_en tensor shape mismatch: expected [1, C, 64], got [1, 768, 60]"},
        {{{"decoder_pre_fp16.mlmodelc", "fail"}}, 5, Kind::inferenceFailed,
         "StyleTTS2 decoder_pre inference failed: StyleTTS2 stand-in refuses its input: this variant always fails"},
        {{{"duration_predictor_fp16.mlmodelc", "nan"}}, 5, Kind::inferenceFailed,
         "StyleTTS2 duration_predictor inference failed: non-finite duration"},
    };
    for (const auto& c : cases) {
        StyleTTS2Synthesizer synth(loaded(c.variants));
        std::string text;
        EXPECT_EQ(errorOf([&] { synth.synthesize(countingIds(c.tokens), mel, 2, 0.3f, 0.7f, 1); }, &text), c.kind);
        EXPECT_EQ(text.substr(0, c.text.size()), c.text);
    }
    StyleTTS2Synthesizer synth(loaded());
    EXPECT_EQ(errorOf([&] { synth.synthesize(countingIds(5), Floats(159), 2, 0.3f, 0.7f, 1); }), Kind::invalidTensorShape);
    EXPECT_EQ(errorOf([&] { synth.synthesize(countingIds(5), {}, 0, 0.3f, 0.7f, 1); }), Kind::invalidTensorShape);
}

TEST_F(StyleTTS2ChainTest, HalfFloatOutputsWithPaddedStridesReadTheSame) {
    test::styletts2::Variants half;
    for (const auto& f : st::defaultFiles()) half[f] = "float16";
    const Ids ids = countingIds(30);
    const Floats mel = melWithBand(40, 3);
    const auto plain = st::decode(StyleTTS2Synthesizer(loaded()).synthesize(ids, mel, 3, 0, 0, 5));
    const auto halves = st::decode(StyleTTS2Synthesizer(loaded(half)).synthesize(ids, mel, 3, 0, 0, 5));
    ASSERT_EQ(idsOf(halves), idsOf(plain));
    EXPECT_NEAR(halves[3].acoustic, plain[3].acoustic, 1e-3);
    EXPECT_NEAR(halves[3].prosodic, plain[3].prosodic, 1e-3);
}

TEST_F(StyleTTS2ChainTest, StoreUnitsLifecycleAndBrokenBundles) {
    for (MLComputeUnits units : {MLComputeUnits::all, MLComputeUnits::cpuOnly}) {
        auto store = loaded({}, units);
        const bool cpu = units == MLComputeUnits::cpuOnly;
        EXPECT_EQ(store->textEncoder().configuration().computeUnits, MLComputeUnits::cpuOnly);
        EXPECT_EQ(store->bert().configuration().computeUnits, cpu ? MLComputeUnits::cpuOnly : MLComputeUnits::all);
        EXPECT_EQ(store->refEncoder().configuration().computeUnits, cpu ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndGPU);
        EXPECT_EQ(store->decoderPre().configuration().computeUnits,
                  cpu ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndNeuralEngine);
        EXPECT_EQ(store->decoderUpsample().configuration().computeUnits, MLComputeUnits::cpuOnly);
        EXPECT_EQ(store->samplerModel(100).configuration().computeUnits, cpu ? MLComputeUnits::cpuOnly : MLComputeUnits::all);
    }
    StyleTTS2ModelStore fresh(dir_.path(), MLComputeUnits::all);
    EXPECT_EQ(errorOf([&] { fresh.repoDir(); }), Kind::notInitialized);
    fresh.loadIfNeeded();
    fresh.unload();
    EXPECT_EQ(fresh.repoDir(), dir_.path() / "styletts2");
    EXPECT_EQ(errorOf([&] { fresh.textEncoder(); }), Kind::notInitialized);

    // A bundle that does not load: the ones before it stay loaded, nothing is deleted,
    // and once it is mended the next load completes the set.
    const fs::path bert = dir_.path() / "styletts2/bert_fp16.mlmodelc";
    test::styletts2::writeText(bert / "metadata.json", "{not json");
    StyleTTS2ModelStore broken(dir_.path(), MLComputeUnits::all);
    std::string text;
    EXPECT_EQ(errorOf([&] { broken.loadIfNeeded(); }, &text), Kind::corruptedModel);
    EXPECT_EQ(text.rfind("StyleTTS2 model appears corrupted: bert_fp16.mlmodelc (", 0), 0u) << text;
    EXPECT_TRUE(broken.isLoaded());
    EXPECT_TRUE(fs::exists(bert / "coremldata.bin"));
    st::writeBundle(bert, st::metadata("bert_fp16.mlmodelc"));
    broken.loadIfNeeded();
    EXPECT_TRUE(bool(broken.bert()));
}

}  // namespace
}  // namespace zov::speech
