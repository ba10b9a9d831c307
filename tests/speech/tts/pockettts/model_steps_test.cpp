// The seeded noise, the flow decoder, the Mimi step and the stateful engine,
// on the stand-in models.
#include <bit>
#include <cmath>

#include "platform/base/outside_input.hpp"
#include "platform/base/util.hpp"
#include "speech/tts/pockettts/flow_sampling.hpp"
#include "speech/tts/pockettts/kv_cache.hpp"
#include "speech/tts/pockettts/mimi_decoder.hpp"
#include "speech/tts/pockettts/state_engine.hpp"
#include "tests/peak_memory.hpp"
#include "tests/speech/tts/pockettts/pocket_fixtures.hpp"

namespace zov::speech {
namespace {

using namespace pocket_test;
using namespace PocketTtsSynthesizer;
using platform::coreml::MLMultiArray;

PocketTtsMimiKeys mimiKeysOf(const platform::coreml::MLModel& model) {
    platform::coreml::DescribedMemory memory("");
    return PocketTtsMimiKeys::discover(model, memory);
}

TEST(PocketSeededRNGTest, SeedsThroughSplitMixAndRepeats) {
    // The first four SplitMix64 outputs for seed 0.
    EXPECT_EQ(SeededRNG(0).s, (std::array<std::uint64_t, 4>{0xE220A8397B1DCDAFull, 0x6E789E6AA1B965F4ull,
                                                             0x06C45D188009454Full, 0xF88BB8A8724C81ECull}));
    SeededRNG a(42), b(42), c(43);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(a.next(), b.next());
    EXPECT_NE(a.next(), c.next());
    for (int i = 0; i < 1000; ++i) {
        const float u = a.nextUnitFloat();
        ASSERT_TRUE(u >= 0.0f && u <= 1.0f);
        ASSERT_LT(a.nextBounded(3), 3u);
    }
}

TEST(PocketSeededRNGTest, DrawsMatchTheGeneratorsReferenceValues) {
    // xoshiro256** outputs, worked out apart from this code.
    SeededRNG zero(0), answer(42);
    EXPECT_EQ(zero.next(), 0x99EC5F36CB75F2B4ull);
    EXPECT_EQ(zero.next(), 0xBF6E1F784956452Aull);
    EXPECT_EQ(zero.next(), 0x1A5F849D4933E6E0ull);
    EXPECT_EQ(answer.next(), 0x15780B2E0C2EC716ull);
    EXPECT_EQ(answer.next(), 0x6104D9866D113A7Eull);

    // The noise's integer draws over 0 ... 2^24, two a value, and the first values.
    struct Case {
        std::uint64_t seed;
        float temperature;
        std::vector<std::uint32_t> draws;
        std::vector<float> noise;
    };
    for (const auto& c : std::vector<Case>{
             {7, 0.7f, {5175670, 5195821, 9776250, 1998962, 8279043, 11936140, 9825368, 5533538},
              {-0.47007221f, 0.63704371f, -0.23851374f, -0.41611752f}},
             {42, 1.0f, {798407, 7147834, 3794073, 242528, 14871647, 96594, 5924318, 15459841},
              {-2.2061791f, 1.7171787f, 0.49072915f, 1.2708101f}}}) {
        SeededRNG draws(c.seed), values(c.seed);
        for (std::uint32_t expected : c.draws) EXPECT_EQ(draws.nextBounded(16777217), expected) << c.seed;
        const auto noise = flowNoise(values, c.temperature);
        for (std::size_t i = 0; i < c.noise.size(); ++i) EXPECT_NEAR(noise[i], c.noise[i], 2e-6f) << c.seed << " " << i;
    }
}

TEST(PocketSeededRNGTest, NoiseScalesWithTemperatureAndAlwaysAdvances) {
    SeededRNG cold(7), warm(7), again(7);
    const auto zero = flowNoise(cold, 0.0f);
    const auto noise = flowNoise(warm, 0.7f);
    EXPECT_EQ(zero, std::vector<float>(32, 0.0f));
    EXPECT_EQ(cold, warm);  // same number of draws at any temperature
    EXPECT_EQ(flowNoise(again, 0.7f), noise);
    for (float v : noise) EXPECT_TRUE(std::isfinite(v) && std::fabs(v) < 10.0f);
}

TEST(PocketFlowDecodeTest, NoiseGoesInAndTheLatentComesBack) {
    test::TempDir dir;
    MLMultiArray hidden({1, 1, 1024}, platform::coreml::MLMultiArrayDataType::float32);
    hidden[0] = 12.0;
    hidden[1] = 0.5;
    for (const auto& [name, shape, ok] : {std::tuple{std::string("latent_final"), std::vector<long long>{1, 32}, true},
                                          std::tuple{std::string("var_7"), std::vector<long long>{1, 32}, true},
                                          std::tuple{std::string("latent_final"), std::vector<long long>{1, 16}, false}}) {
        auto model = loadBundle(dir.path(), name + std::to_string(shape[1]), bundles::flowDecoder(name, shape));
        SeededRNG rng(3), reference(3);
        if (!ok) {
            EXPECT_EQ(errorOf([&] { flowDecode(hidden, 0.7f, model, rng); }),
                      "Processing failed: Missing fused flow decoder latent_final output");
            continue;
        }
        const auto latent = flowDecode(hidden, 0.7f, model, rng);
        const auto noise = flowNoise(reference, 0.7f);
        ASSERT_EQ(latent.size(), 32u);
        EXPECT_EQ(latent[0], 12.0f);
        EXPECT_EQ(latent[1], 0.5f);
        EXPECT_EQ(std::vector<float>(latent.begin() + 2, latent.end()), std::vector<float>(noise.begin() + 2, noise.end()));
        EXPECT_EQ(rng, reference);
    }
}

TEST(PocketMimiStepTest, StateCarriesThePhaseAndIsReplaced) {
    test::TempDir dir;
    for (const std::string type : {"float32", "float16"}) {
        auto model = loadBundle(dir.path(), "mimi_" + type, bundles::mimiDecoder(type));
        const auto keys = mimiKeysOf(model);
        auto state = loadMimiInitialState(dir.path(), keys);
        std::vector<float> latent(32, 0.0f);
        latent[0] = 7;
        latent[1] = 0.5f;
        runMimiDecoder(latent, state, model, keys);
        const MimiState before = state;
        const auto samples = runMimiDecoder(latent, state, model, keys);
        ASSERT_EQ(samples.size(), 1920u);
        const float tolerance = type == "float16" ? 1e-3f : 1e-6f;
        for (int n : {0, 1, 500, 1919})
            EXPECT_NEAR(samples[std::size_t(n)], tones::sample(7, tones::amplitudeForVoice(0.5f), 1, n), tolerance);
        EXPECT_EQ(float(before.tensors.at("attn0_offset")[0]), 1.0f);  // the copy kept the old counter
        EXPECT_EQ(float(state.tensors.at("attn0_offset")[0]), 2.0f);
        EXPECT_EQ(tones::decode(samples.data()).symbol, 7);
    }

    auto model = loadBundle(dir.path(), "mimi", bundles::mimiDecoder());
    const auto keys = mimiKeysOf(model);
    auto state = loadMimiInitialState(dir.path(), keys);
    state.tensors.erase("conv0_prev");
    const auto counter = state.tensors.at("attn0_offset");
    EXPECT_EQ(errorOf([&] { runMimiDecoder(std::vector<float>(32), state, model, keys); }),
              "Processing failed: Mimi state missing tensor 'conv0_prev'");
    EXPECT_TRUE(state.tensors.at("attn0_offset").isIdenticalTo(counter));
    EXPECT_NE(errorOf([&] { runMimiDecoder(std::vector<float>(31), state, model, keys); }), "(no error)");
}

TEST(PocketMimiStepTest, InitialStateFromFilesOfTheRightSize) {
    test::TempDir dir;
    auto model = loadBundle(dir.path(), "mimi", bundles::mimiDecoder());
    const auto keys = mimiKeysOf(model);
    bundles::writeFile(dir.path() / "constants_bin/mimi_init_state/attn0_offset.bin", bundles::floatBytes({40}));
    bundles::writeFile(dir.path() / "constants_bin/mimi_init_state/conv0_prev.bin", bundles::floatBytes({1, 2, 3}));
    const auto state = loadMimiInitialState(dir.path(), keys);
    EXPECT_EQ(float(state.tensors.at("attn0_offset")[0]), 40.0f);
    EXPECT_EQ(float(state.tensors.at("conv0_prev")[0]), 0.0f);  // 12 bytes for 16: ignored

    // A state of 2^28 floats, kept and replaced each step (2 GiB), is refused
    // naming the decoder's description before any of it is allocated.
    auto huge = bundles::mimiDecoder();
    huge["inputs"][2]["shape"] = {1, 1 << 28};
    huge["outputs"][2]["shape"] = {1, 1 << 28};
    const auto refusal = test_support::refusalOf([&] {
        auto big = loadBundle(dir.path(), "mimi_huge", huge);
        (void)loadMimiInitialState(dir.path(), mimiKeysOf(big));
    });
    EXPECT_EQ(refusal.message, "model description " + (dir.path() / "mimi_huge.mlmodelc" / "metadata.json").string() +
                                   " asks for 2147483648 bytes for Mimi state \"conv0_prev\", beyond the 512 MiB one "
                                   "model may hold");
    EXPECT_LT(refusal.peakGrowth, kMaxDescribedBytes);
}

class PocketStateEngineTest : public ::testing::Test {
protected:
    PocketTtsStateEngine engine(bool newPosition = true, const std::string& stateType = "float16", int layers = 2) {
        const auto meta = bundles::stateModel(layers, {}, newPosition, stateType);
        const std::string name = "pocket_state_" + std::to_string(++made_);
        return PocketTtsStateEngine({loadBundle(dir_.path(), name, meta, "prefill"),
                                     loadBundle(dir_.path(), name, meta, "generate")},
                                    layers);
    }
    static std::vector<float> rows(int count, float firstTag) {
        std::vector<float> flat;
        for (int r = 0; r < count; ++r) {
            auto row = bundles::taggedRow(firstTag + float(r));
            flat.insert(flat.end(), row.begin(), row.end());
        }
        return flat;
    }
    test::TempDir dir_;
    int made_ = 0;
};

TEST_F(PocketStateEngineTest, PrefillAndGenerateInsideTheModelState) {
    for (bool newPosition : {true, false}) {
        auto e = engine(newPosition);
        e.prefill({}, 0);
        EXPECT_EQ(e.position(), 0.0f);
        e.prefill(rows(300, 1.0f), 300);
        EXPECT_EQ(e.position(), 300.0f);
    }
    auto e = engine();
    e.resetToZero();
    e.prefill(rows(1, 0.5f), 1);    // the voice
    e.prefill(rows(2, 1009.0f), 2);  // tokens 9 and 10
    std::vector<float> voiced;
    for (int s = 0; s < 5; ++s) {
        const auto frame = e.generateFrame(std::vector<float>(32, 1.0f), std::vector<float>(32, 2.0f));
        voiced.push_back(frame.latent[0]);
        EXPECT_EQ(frame.latent[1], 0.5f);
        EXPECT_EQ(frame.latent[31], 2.0f);
        EXPECT_EQ(frame.eosLogit > -4.0f, s == 4);
    }
    EXPECT_EQ(voiced, (std::vector<float>{9, 9, 10, 10, -1}));
    EXPECT_EQ(e.position(), 8.0f);
}

TEST_F(PocketStateEngineTest, SnapshotsRoundTripAndAreChecked) {
    auto e = engine();
    e.resetToZero();
    e.prefill(rows(3, 1.5f), 3);
    const auto snap = e.captureSnapshot();
    EXPECT_EQ(snap.position, 3.0f);
    EXPECT_EQ(snap.kBuffers[1][1024], std::bit_cast<std::uint16_t>(platform::coreml::toHalf(2.5f)));
    e.prefill(rows(2, 9.0f), 2);
    e.reset(snap);
    EXPECT_EQ(e.captureSnapshot(), snap);

    auto shortBuffer = snap;
    shortBuffer.kBuffers[0].pop_back();
    try {
        e.reset(shortBuffer);
        ADD_FAILURE() << "no error";
    } catch (const PocketTtsStateEngine::StateError& err) {
        EXPECT_EQ(err.kind(), PocketTtsStateEngine::StateError::Case::stateBufferMismatch);
        EXPECT_EQ(err.expected(), 524287);
        EXPECT_EQ(err.actual(), 524288);
    }
    auto oneLayer = snap;
    oneLayer.kBuffers.pop_back();
    EXPECT_EQ(errorOf([&] { e.reset(oneLayer); }), "Processing failed: state snapshot holds 1 layers, expected 2");

    auto floats = engine(true, "float32");
    try {
        floats.resetToZero();
        ADD_FAILURE() << "no error";
    } catch (const PocketTtsStateEngine::StateError& err) {
        EXPECT_EQ(err.kind(), PocketTtsStateEngine::StateError::Case::unsupportedStateLayout);
        EXPECT_EQ(err.name(), "k_cache0");
    }
}

TEST_F(PocketStateEngineTest, CapacityEndsAt512) {
    auto e = engine(true, "float16", 1);
    e.prefill(rows(511, 1.0f), 511);
    EXPECT_NO_THROW(e.generateFrame({}, {}));
    EXPECT_EQ(errorOf([&] { e.generateFrame({}, {}); }),
              "Processing failed: PocketTTS KV cache capacity exceeded: position 512, requested 1 additional "
              "position(s), capacity 512");
}

TEST(PocketFp16SnapshotTest, ConvertsVoiceSnapshots) {
    PocketTtsVoiceCacheSnapshot voice;
    voice.cacheSeqLen = 0;
    voice.layers = {{{}, 9}, {{}, 11}};
    const auto empty = PocketTtsStateEngine::fp16Snapshot(voice, 2);
    EXPECT_EQ(empty.position, 9.0f);
    EXPECT_EQ(empty.kBuffers[1], std::vector<std::uint16_t>(524288, 0));

    voice.cacheSeqLen = 1;
    voice.layers = {{std::vector<float>(2048, 1.0f), 1}};
    voice.layers[0].cache[1024] = -0.5f;
    const auto one = PocketTtsStateEngine::fp16Snapshot(voice, 1);
    EXPECT_EQ(one.kBuffers[0][0], 0x3C00);
    EXPECT_EQ(one.vBuffers[0][0], 0xB800);
    EXPECT_EQ(one.vBuffers[0][1024], 0);
    EXPECT_EQ(errorOf([&] { PocketTtsStateEngine::fp16Snapshot(voice, 2); }),
              "Processing failed: voice snapshot layer count 1 != model layer count 2");
    voice.layers[0].cache.pop_back();
    EXPECT_EQ(errorOf([&] { PocketTtsStateEngine::fp16Snapshot(voice, 1); }),
              "Processing failed: voice snapshot layer 0 has 2047 floats, expected 2048");
}

TEST(PocketFp16SnapshotTest, Contiguity) {
    EXPECT_TRUE(PocketTtsStateEngine::isContiguous({}, {}));
    EXPECT_TRUE(PocketTtsStateEngine::isContiguous({1, 512, 16, 64}, {524288, 1024, 64, 1}));
    EXPECT_FALSE(PocketTtsStateEngine::isContiguous({1, 512, 16, 64}, {524288, 1024, 64, 2}));
    EXPECT_FALSE(PocketTtsStateEngine::isContiguous({2, 3}, {3}));
}

}  // namespace
}  // namespace zov::speech
