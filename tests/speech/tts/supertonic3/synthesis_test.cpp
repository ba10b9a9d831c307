// The Supertonic-3 model store, noise latent and synthesizer over a local
// folder of stand-in networks: compute units per build, buckets, the
// configuration file, steps, speed, padding and cropping, tensor faults.
#include "speech/tts/supertonic3/synthesizer.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/log/log.hpp"
#include "speech/tts/supertonic3/model_store.hpp"
#include "tests/speech/tts/supertonic3/fixtures.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;
namespace s3 = zov::testing::supertonic3;
namespace fx = zov::test::supertonic3;
using Kind = Supertonic3Error::Kind;
using Q = Supertonic3Quantization;
using VE = Supertonic3VectorEstimator;
using Units = platform::coreml::MLComputeUnits;

class Supertonic3SynthesisTest : public ::testing::Test {
protected:
    void SetUp() override { fx::registerStandIns(); }

    std::shared_ptr<Supertonic3ModelStore> store(VE ve, Units units = Units::all, const fx::Variants& variants = {}) {
        fx::writeFolder(dir_.path(), variants);
        auto s = std::make_shared<Supertonic3ModelStore>(dir_.path(), units, ve);
        s->loadIfNeeded();
        return s;
    }
    Supertonic3Synthesizer synthesizer(VE ve, const fx::Variants& variants = {}) {
        return Supertonic3Synthesizer(store(ve, Units::all, variants), Supertonic3UnicodeProcessor(fx::indexer()));
    }
    Supertonic3VoiceStyle voice(const fx::TestVoice& v) {
        return Supertonic3VoiceStyle::load(dir_.path() / "supertonic-3/voice_styles" / (v.name + ".json"));
    }

    std::shared_ptr<platform::log::RecordingSink> sink_ = std::make_shared<platform::log::RecordingSink>();
    platform::log::ScopedSink scoped_{sink_};
    test::TempDir dir_;
};

TEST_F(Supertonic3SynthesisTest, StoreLoadsEachBuildOnItsUnits) {
    struct Case {
        VE ve;
        Units store, estimator;
    };
    const std::vector<Case> cases = {
        {VE::dynamic(Q::int8), Units::all, Units::cpuAndGPU},
        {VE::dynamic(Q::int6), Units::cpuOnly, Units::cpuOnly},
        {VE::fp16Dynamic(), Units::cpuAndNeuralEngine, Units::cpuAndNeuralEngine},
        {VE::aneBucketed(Q::int4), Units::all, Units::cpuAndNeuralEngine},
        {VE::aneBucketed(Q::int4), Units::cpuOnly, Units::cpuOnly},
    };
    for (const auto& c : cases) {
        auto s = store(c.ve, c.store);
        for (const auto& m : {s->textEncoder(), s->durationPredictor(), s->vocoder()})
            EXPECT_EQ(m.configuration().computeUnits, c.store);
        const auto choice = s->vectorEstimator(40);
        EXPECT_EQ(choice.model.configuration().computeUnits, c.estimator);
        EXPECT_EQ(choice.paddedLength, c.ve.kind() == VE::Kind::aneBucketed ? 128 : 40);
        const std::string expected = c.ve.kind() == VE::Kind::fp16Dynamic ? "VectorEstimator_v2.mlmodelc"
                                     : c.ve.kind() == VE::Kind::dynamic
                                         ? "VectorEstimatorVariants/VectorEstimator_v2_" + rawValue(c.ve.quantization()) + ".mlmodelc"
                                         : "VectorEstimatorVariants/VectorEstimator_v2_L128_int4.mlmodelc";
        EXPECT_EQ(choice.model.bundlePath(), dir_.path() / "supertonic-3" / expected);
    }
}

TEST_F(Supertonic3SynthesisTest, StoreChoosesAndKeepsBuckets) {
    std::string message;
    auto unloaded = std::make_shared<Supertonic3ModelStore>(dir_.path(), Units::all, VE::defaultValue());
    EXPECT_EQ(fx::errorOf([&] { unloaded->repoDir(); }), Kind::notInitialized);
    EXPECT_EQ(fx::errorOf([&] { unloaded->vectorEstimator(1); }), Kind::notInitialized);

    auto s = store(VE::aneBucketed(Q::int4));
    EXPECT_FALSE(sink_->matching("L128").size());  // nothing loaded before first use
    for (auto [length, bucket] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {1, 128}, {0, 128}, {-3, 128}, {128, 128}, {129, 256}, {512, 512}})
        EXPECT_EQ(s->vectorEstimator(length).paddedLength, bucket) << length;
    EXPECT_EQ(fx::errorOf([&] { s->vectorEstimator(513); }, &message), Kind::inferenceFailed);
    EXPECT_EQ(message, "Supertonic3 vector_estimator inference failed: latent length 513 exceeds largest ANE bucket "
                       "512; use a dynamic VectorEstimator");
    // Cached: the bundle can go away without the store noticing.
    const auto first = s->vectorEstimator(100).model;
    fs::remove_all(dir_.path() / "supertonic-3/VectorEstimatorVariants/VectorEstimator_v2_L128_int4.mlmodelc");
    EXPECT_TRUE(s->vectorEstimator(7).model.bundlePath() == first.bundlePath());
    EXPECT_EQ(sink_->matching("Loaded VectorEstimatorVariants/VectorEstimator_v2_L128_int4.mlmodelc").size(), 1u);

    s->unload();
    EXPECT_EQ(fx::errorOf([&] { s->textEncoder(); }), Kind::notInitialized);
    EXPECT_EQ(s->repoDir(), dir_.path() / "supertonic-3");
    EXPECT_EQ(fx::errorOf([&] { s->vectorEstimator(7); }, &message), Kind::modelFileNotFound);
    EXPECT_EQ(message, "Supertonic3 model file not found: VectorEstimatorVariants/VectorEstimator_v2_L128_int4.mlmodelc");
}

TEST_F(Supertonic3SynthesisTest, UnusableConfigurationKeepsTheDefaults) {
    const std::vector<std::string> texts = {
        R"({"ae":{"sample_rate":44100}})",
        R"({"ae":{"sample_rate":0,"base_chunk_size":512},"ttl":{"chunk_compress_factor":6,"latent_dim":24}})",
        R"({"ae":{"sample_rate":44100,"base_chunk_size":512},"ttl":{"chunk_compress_factor":6,"latent_dim":1e300}})",
        "[]",
    };
    for (const auto& t : texts) {
        sink_->clear();
        fx::writeFolder(dir_.path());
        fx::writeText(dir_.path() / "supertonic-3/tts.json", t);
        Supertonic3ModelStore s(dir_.path(), Units::all, VE::dynamic(Q::int8));
        s.loadIfNeeded();
        EXPECT_EQ(s.config(), Supertonic3Config::defaults()) << t;
        EXPECT_EQ(sink_->matching("Failed to decode tts.json (").size(), 1u) << t;
        EXPECT_EQ(sink_->matching("); using compile-time defaults").size(), 1u) << t;
    }
    fx::writeText(dir_.path() / "supertonic-3/tts.json", Supertonic3Config{{22050, 256}, {6, 24}}.encode());
    Supertonic3ModelStore s(dir_.path(), Units::all, VE::dynamic(Q::int8));
    s.loadIfNeeded();
    EXPECT_EQ(s.config().ae.sampleRate, 22050);
}

TEST_F(Supertonic3SynthesisTest, NoiseLatentShapesMaskAndBoxMuller) {
    std::vector<float> draws = {0.5f, 0.25f, 0.0f, 0.5f};
    std::size_t next = 0;
    const auto rng = [&] { return draws[next++ % draws.size()]; };
    const auto one = Supertonic3LatentSampler::sampleNoisyLatent({1.0f}, 44100, 512, 6, 24, rng);
    EXPECT_EQ(one.dims, (Supertonic3LatentSampler::Dims{1, 144, 15}));
    EXPECT_EQ(one.latentMask, std::vector<float>(15, 1.0f));
    EXPECT_FLOAT_EQ(one.noisyLatent[0], std::cos(6.283185f * 0.25f) * std::sqrt(-2.0f * std::log(0.5f)));
    EXPECT_FLOAT_EQ(one.noisyLatent[1], std::cos(6.283185f * 0.5f) * std::sqrt(-2.0f * std::log(1e-4f)));

    const auto two = Supertonic3LatentSampler::sampleNoisyLatent({0.1f, 0.3f}, 44100, 512, 6, 24);
    ASSERT_EQ(two.dims, (Supertonic3LatentSampler::Dims{2, 144, 5}));
    EXPECT_EQ(two.latentMask, (std::vector<float>{1, 1, 0, 0, 0, 1, 1, 1, 1, 1}));
    for (std::int64_t c = 0; c < 144; ++c)
        for (std::int64_t t = 0; t < 5; ++t) {
            const float v = two.noisyLatent[std::size_t(c * 5 + t)];
            if (t >= 2) {
                EXPECT_EQ(v, 0.0f);
            }
            EXPECT_LE(std::fabs(v), 4.3f);
        }
    EXPECT_EQ(Supertonic3LatentSampler::sampleNoisyLatent({}, 44100, 512, 6, 24).dims,
              (Supertonic3LatentSampler::Dims{0, 144, 0}));
    for (float bad : {NAN, INFINITY, 1e9f})
        EXPECT_EQ(fx::errorOf([&] { Supertonic3LatentSampler::sampleNoisyLatent({bad}, 44100, 512, 6, 24); }),
                  Kind::inferenceFailed);
}

TEST_F(Supertonic3SynthesisTest, StepsCarryTheTextVoiceAndCount) {
    const std::string text = "Hello world";
    for (const VE ve : {VE::aneBucketed(Q::int4), VE::dynamic(Q::int8)})
        for (const auto& v : {fx::kF1, fx::kM1})
            for (int steps : {1, 8}) {
                const auto result = synthesizer(ve).infer(text, "en", voice(v), steps, 1.0f);
                EXPECT_FLOAT_EQ(result.duration, fx::durationOf(text, "en", v));
                ASSERT_EQ(result.samples.size(), fx::samplesOf(result.duration));
                fx::expectChunk(result.samples, 0, text, "en", v, steps);
            }
}

TEST_F(Supertonic3SynthesisTest, PadsToTheBucketAndCropsBack) {
    // 100 latent frames: the 128 bucket, the vocoder sees 100.
    const std::string text(std::size_t(100 * 3072 / 44100.0 / 0.05 / 2.0) - 8, 'a');
    const auto synth = synthesizer(VE::aneBucketed(Q::int4));
    const auto result = synth.infer(text, "en", voice(fx::kM1), 2, 1.0f);
    auto& probe = s3::vocoderProbe();
    {
        std::lock_guard lock(probe.mutex);
        EXPECT_EQ(probe.channels, 144);
        EXPECT_EQ(probe.frames, s3::latentFrames(result.duration));
        EXPECT_GT(probe.frames, 90);
        EXPECT_LT(probe.frames, 128);
    }
    fx::expectChunk(result.samples, 0, text, "en", fx::kM1, 2);
    // Zero steps: the vocoder gets the masked noise itself.
    synth.infer(text, "en", voice(fx::kM1), 0, 1.0f);
    std::lock_guard lock(probe.mutex);
    EXPECT_EQ(probe.frames, s3::latentFrames(result.duration));
    double energy = 0;
    for (float v : probe.latent) {
        EXPECT_LE(std::fabs(v), 4.3f);
        energy += double(v) * v;
    }
    EXPECT_GT(energy / double(probe.latent.size()), 0.5);
}

TEST_F(Supertonic3SynthesisTest, SpeedScalesTheDurationWithAFloor) {
    const auto synth = synthesizer(VE::dynamic(Q::int8));
    const auto style = voice(fx::kF1);
    const float predicted = fx::durationOf("Hi", "en", fx::kF1);
    for (float speed : {0.0f, -2.0f, 0.05f})
        EXPECT_FLOAT_EQ(synth.infer("Hi", "en", style, 1, speed).duration, predicted / 0.05f) << speed;
    EXPECT_FLOAT_EQ(synth.infer("Hi", "en", style, 1, 2.0f).duration, predicted / 2.0f);
    EXPECT_FLOAT_EQ(synth.infer("Hi", "en", style, 1, 1000.0f).duration, 0.05f);
}

TEST_F(Supertonic3SynthesisTest, ReadsHalfFloatStridedOutputs) {
    fx::Variants variants;
    for (const auto& f : s3::allNetworkFiles()) variants[f] = "float16";
    const auto result = synthesizer(VE::aneBucketed(Q::int4), variants).infer("Strided", "en", voice(fx::kM1), 3, 1.0f);
    fx::expectChunk(result.samples, 0, "Strided", "en", fx::kM1, 3);
}

TEST_F(Supertonic3SynthesisTest, RefusesBadTensorsAndSteps) {
    std::string message;
    EXPECT_EQ(fx::errorOf([] { Supertonic3MultiArray::makeFloat32(std::vector<float>(100), {1, 128}); }, &message),
              Kind::invalidTensorShape);
    EXPECT_EQ(message, "Supertonic3 makeFloat32 tensor shape mismatch: expected 128 (shape [1, 128]), got 100");
    const auto f16 = platform::coreml::MLMultiArray({2, 3}, platform::coreml::MLMultiArrayDataType::float16);
    const auto same = Supertonic3MultiArray::makeFloat32(std::vector<float>(6, 1.0f), {1, 6});
    EXPECT_TRUE(Supertonic3Synthesizer::reshape(same, {1, 6}).isIdenticalTo(same));
    const auto converted = Supertonic3Synthesizer::reshape(f16, {1, 6});
    EXPECT_EQ(converted.dataType(), platform::coreml::MLMultiArrayDataType::float32);
    EXPECT_EQ(converted.shape(), (platform::coreml::Shape{1, 6}));
    EXPECT_EQ(fx::errorOf([&] { Supertonic3Synthesizer::reshape(f16, {1, 7}); }, &message), Kind::invalidTensorShape);
    EXPECT_EQ(message, "Supertonic3 vector_estimator tensor shape mismatch: expected [1, 7], got count=6");

    const auto synth = synthesizer(VE::dynamic(Q::int8));
    auto style = voice(fx::kF1);
    style.dpValues.pop_back();
    EXPECT_EQ(fx::errorOf([&] { synth.infer("Hi", "en", style, 1, 1.0f); }, &message), Kind::invalidTensorShape);
    EXPECT_EQ(message, "Supertonic3 tensor tensor shape mismatch: expected [1, 8, 16], got len=127 (Supertonic3 "
                       "makeFloat32 tensor shape mismatch: expected 128 (shape [1, 8, 16]), got 127)");
    const auto before = s3::predictionCount().load();
    EXPECT_EQ(fx::errorOf([&] { synth.infer("Hi", "en", voice(fx::kF1), -1, 1.0f); }), Kind::inferenceFailed);
    EXPECT_EQ(fx::errorOf([&] { synth.infer("Hi", "en", voice(fx::kF1), 1, NAN); }), Kind::inferenceFailed);
    EXPECT_EQ(s3::predictionCount().load(), before + 2);  // the NaN speed runs the duration predictor and the text encoder only
}

TEST_F(Supertonic3SynthesisTest, StageFailuresNameTheStage) {
    for (const auto& [file, stage] : std::vector<std::pair<std::string, std::string>>{
             {"DurationPredictor_v2.mlmodelc", "duration_predictor"},
             {"TextEncoder_v2.mlmodelc", "text_encoder"},
             {"VectorEstimatorVariants/VectorEstimator_v2_int8.mlmodelc", "vector_estimator"},
             {"Vocoder.mlmodelc", "vocoder"}}) {
        std::string message;
        const auto synth = synthesizer(VE::dynamic(Q::int8), {{file, "fail"}});
        EXPECT_EQ(fx::errorOf([&] { synth.infer("Hi", "en", voice(fx::kF1), 2, 1.0f); }, &message), Kind::inferenceFailed);
        EXPECT_EQ(message.rfind("Supertonic3 " + stage + " inference failed: ", 0), 0u) << message;
    }
}

}  // namespace
}  // namespace zov::speech
