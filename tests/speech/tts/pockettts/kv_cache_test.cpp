// The cache outside the models: capacity, snapshots, positions, conditioning
// in both forms and the flow-LM step, on the stand-in models.
#include "speech/tts/pockettts/kv_cache.hpp"

#include <cmath>

#include "speech/tts/pockettts/synthesizer.hpp"

#include "tests/speech/tts/pockettts/pocket_fixtures.hpp"

namespace zov::speech::PocketTtsSynthesizer {
namespace {

using namespace pocket_test;
using platform::coreml::MLMultiArray;

TEST(PocketKVCacheTest, CapacityRule) {
    struct Case {
        std::int64_t position, more;
        bool ok;
    };
    for (const Case& c : {Case{500, 12, true}, Case{500, 13, false}, Case{512, 0, true}, Case{0, 512, true},
                          Case{-1, 0, false}, Case{513, 0, false}, Case{3, -1, false},
                          Case{INT64_MAX, 1, false}, Case{1, INT64_MAX, false}}) {
        const std::string e = errorOf([&] { validateKVCacheCapacity(c.position, c.more); });
        if (c.ok) EXPECT_EQ(e, "(no error)") << c.position << "+" << c.more;
        else EXPECT_NE(e, "(no error)") << c.position << "+" << c.more;
    }
    EXPECT_EQ(errorOf([] { validateKVCacheCapacity(500, 13); }),
              "Processing failed: PocketTTS KV cache capacity exceeded: position 500, requested 13 additional "
              "position(s), capacity 512");
}

PocketTtsVoiceCacheSnapshot snapshot(int layers, std::int64_t s, std::int64_t offset) {
    PocketTtsVoiceCacheSnapshot snap;
    snap.cacheSeqLen = s;
    for (int i = 0; i < layers; ++i) {
        std::vector<float> cache(std::size_t(2 * s * 1024));
        for (std::size_t j = 0; j < cache.size(); ++j) cache[j] = j < cache.size() / 2 ? 1.0f + float(i) : -2.0f;
        snap.layers.push_back({cache, offset});
    }
    return snap;
}

TEST(PocketKVCacheTest, SnapshotsFillKeysAndValuesInBothLayouts) {
    for (bool split : {false, true}) {
        const auto state = kvCacheStateFromSnapshot(snapshot(2, 3, 7), 2, split);
        ASSERT_EQ(state.caches.size(), 2u);
        EXPECT_EQ(state.vCaches.has_value(), split);
        const MLMultiArray& keys = state.caches[1];
        EXPECT_EQ(float(keys[0]), 2.0f);
        EXPECT_EQ(float(keys[3 * 1024 - 1]), 2.0f);
        EXPECT_EQ(float(keys[3 * 1024]), 0.0f);  // positions S ... 511 stay zero
        const MLMultiArray& values = split ? (*state.vCaches)[1] : keys;
        const std::int64_t v0 = split ? 0 : 524288;
        EXPECT_EQ(float(values[v0]), -2.0f);
        EXPECT_EQ(float(values[v0 + 3 * 1024]), 0.0f);
        EXPECT_EQ(kvCachePosition(state), 7);  // the stored offset, not S
    }
    const auto empty = kvCacheStateFromSnapshot(snapshot(1, 0, 42), 1, false);
    EXPECT_EQ(kvCachePosition(empty), 42);

    struct Bad {
        PocketTtsVoiceCacheSnapshot snap;
        int layers;
        std::string text;
    };
    auto shortLayer = snapshot(2, 3, 7);
    shortLayer.layers[1].cache.pop_back();
    for (const Bad& b : {Bad{snapshot(2, 3, 7), 3, "voice snapshot layer count 2 != model layer count 3"},
                         Bad{snapshot(1, 513, 1), 1, "voice snapshot seqLen 513 exceeds model capacity 512"},
                         Bad{shortLayer, 2, "voice snapshot layer 1 has 6143 floats, expected 6144"}})
        EXPECT_EQ(errorOf([&] { kvCacheStateFromSnapshot(b.snap, b.layers, false); }), "Processing failed: " + b.text);
}

TEST(PocketKVCacheTest, PositionsTruncateAndMustAgree) {
    auto state = emptyKVCacheState(2, false);
    state.positions[0][0] = 7.0;
    state.positions[1][0] = 7.9;
    EXPECT_EQ(kvCachePosition(state), 7);
    state.positions[1][0] = 8.0;
    EXPECT_EQ(errorOf([&] { kvCachePosition(state); }),
              "Processing failed: PocketTTS KV cache layer positions are inconsistent");
    EXPECT_EQ(errorOf([] { kvCachePosition(KVCacheState{}); }),
              "Processing failed: PocketTTS KV cache state has no position counters");

    // A clone is independent of the original.
    auto copy = cloneKVCacheState(state);
    copy.caches[0][5] = 3.0;
    EXPECT_EQ(float(state.caches[0][5]), 0.0f);
    EXPECT_FALSE(copy.positions[1].isIdenticalTo(state.positions[1]));
}

class PocketConditioningTest : public ::testing::TestWithParam<bool> {
protected:
    test::TempDir dir_;
    const bool split_ = GetParam();
    MLModel cond_ = loadBundle(dir_.path(), "cond", bundles::cacheModel(false, 2, split_));
    MLModel step_ = loadBundle(dir_.path(), "step", bundles::cacheModel(true, 2, split_));
    PocketTtsLayerKeys condKeys_ = split_ ? PocketTtsLayerKeys::aneKeys(2, PocketTtsLayerKeys::ModelKind::cond)
                                          : PocketTtsLayerKeys::discover(cond_, PocketTtsLayerKeys::ModelKind::cond, 2, "cond");
    PocketTtsLayerKeys stepKeys_ = split_ ? PocketTtsLayerKeys::aneKeys(2, PocketTtsLayerKeys::ModelKind::flowlm)
                                          : PocketTtsLayerKeys::discover(step_, PocketTtsLayerKeys::ModelKind::flowlm, 2, "step");
};

TEST_P(PocketConditioningTest, PrefillWindowsKeepTheRowOrder) {
    auto state = emptyKVCacheState(2, split_);
    // 300 rows tagged 1 ... 300 but only 299 given: the last row is zero.
    std::vector<float> flat;
    for (int r = 0; r < 299; ++r) {
        auto row = bundles::taggedRow(float(r + 1));
        flat.insert(flat.end(), row.begin(), row.end());
    }
    runCondPrefill(flat, 300, state, cond_, condKeys_);
    EXPECT_EQ(kvCachePosition(state), 300);
    const auto t = tags(state.caches[1], 300);
    for (int p = 0; p < 299; ++p) ASSERT_EQ(t[std::size_t(p)], float(p + 1)) << p;
    EXPECT_EQ(t[299], 0.0f);

    runCondPrefill(flat, 0, state, cond_, condKeys_);  // nothing, no capacity check
    EXPECT_EQ(kvCachePosition(state), 300);
    EXPECT_NE(errorOf([&] { runCondPrefill(flat, 213, state, cond_, condKeys_); }), "(no error)");
}

TEST_P(PocketConditioningTest, VoiceThenTextInBothForms) {
    PocketTtsVoiceData voice;
    for (int k = 0; k < 3; ++k) {
        auto row = bundles::taggedRow(500.0f + float(k));
        voice.audioPrompt.insert(voice.audioPrompt.end(), row.begin(), row.end());
    }
    voice.promptLength = 3;
    const std::vector<std::vector<float>> text = {bundles::taggedRow(1005), bundles::taggedRow(1007)};
    const auto bos = bundles::taggedRow(400);
    for (bool fast : {false, true}) {
        auto state = prefillKVCache(voice, text, bos, cond_, condKeys_, cond_, condKeys_, fast);
        EXPECT_EQ(tags(state.caches[0], 6), (std::vector<float>{400, 500, 501, 502, 1005, 1007})) << fast;

        // The flow-LM step reads the text back: two steps a token, then end of speech.
        auto sequence = fast ? createNaNSequence() : createSequenceFromLatent(std::vector<float>(32, 9.0f));
        std::vector<float> voiced;
        float lastLogit = 0;
        for (int s = 0; s < 5; ++s) {
            auto r = runFlowLMStep(sequence, createBosEmbedding(constants().bosEmbedding), state, step_, stepKeys_);
            voiced.push_back(float(r.transformerOut[0]));
            if (s == 0) {
                EXPECT_EQ(std::isnan(float(r.transformerOut[2])), fast);  // the first sequence
            }
            if (s < 4) {
                EXPECT_LT(r.eosLogit, -4.0f);
            }
            lastLogit = r.eosLogit;
        }
        EXPECT_EQ(voiced, (std::vector<float>{5, 5, 7, 7, -1}));
        EXPECT_GT(lastLogit, -4.0f);
        EXPECT_EQ(kvCachePosition(state), 11);
    }

    // A snapshot wins over the prompt; without any voice or text the state stays empty.
    voice.cacheSnapshot = snapshot(2, 1, 1);
    auto fromSnapshot = prefillKVCache(voice, {}, std::nullopt, cond_, condKeys_, cond_, condKeys_, true);
    EXPECT_EQ(kvCachePosition(fromSnapshot), 1);
    auto empty = prefillKVCache(PocketTtsVoiceData{}, {}, std::nullopt, cond_, condKeys_, cond_, condKeys_, true);
    EXPECT_EQ(kvCachePosition(empty), 0);
}

TEST_P(PocketConditioningTest, PromptVoicesNeedTheirFrames) {
    PocketTtsVoiceData voice;
    voice.promptLength = 3;
    voice.audioPrompt.assign(3 * 1024, 0.5f);
    auto run = [&](std::optional<std::vector<float>> bos) {
        return errorOf([&] { prefillKVCache(voice, {}, bos, cond_, condKeys_, cond_, condKeys_, true); });
    };
    EXPECT_EQ(run(std::nullopt),
              "Processing failed: PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download "
              "the language pack to get constants_bin/bos_before_voice.bin (added in the PexlaAudio #592 fix).");
    EXPECT_EQ(run(std::vector<float>(1023)), "Processing failed: bos_before_voice has 1023 floats, expected 1024");
    voice.audioPrompt.resize(2 * 1024 + 5);
    EXPECT_EQ(run(std::vector<float>(1024)),
              "Processing failed: voice prompt holds 2053 floats, expected 3 frames of 1024");
}

INSTANTIATE_TEST_SUITE_P(Layouts, PocketConditioningTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "split" : "joined"; });

TEST(PocketFlowLMStepTest, OutputsAreCheckedByNameAndType) {
    test::TempDir dir;
    auto keys = PocketTtsLayerKeys::aneKeys(1, PocketTtsLayerKeys::ModelKind::flowlm);
    auto state = emptyKVCacheState(1, true);
    const auto seq = createNaNSequence();
    const auto bos = createBosEmbedding(constants().bosEmbedding);

    auto doubles = loadBundle(dir.path(), "doubles", bundles::cacheModel(true, 1, true, {}, "float64"));
    EXPECT_EQ(errorOf([&] { runFlowLMStep(seq, bos, state, doubles, keys); }),
              "Processing failed: flowlm_step EOS logit is float64, expected 32-bit or 16-bit floats");
    auto ints = loadBundle(dir.path(), "ints", bundles::cacheModel(true, 1, true, {}, "int32"));
    EXPECT_NE(errorOf([&] { runFlowLMStep(seq, bos, state, ints, keys); }), "(no error)");

    auto good = loadBundle(dir.path(), "good", bundles::cacheModel(true, 1, true));
    auto renamed = keys;
    renamed.eosLogit = "eos";
    EXPECT_EQ(errorOf([&] { runFlowLMStep(seq, bos, state, good, renamed); }),
              "Processing failed: Missing flowlm_step EOS logit");
    renamed.eosLogit.reset();
    EXPECT_EQ(errorOf([&] { runFlowLMStep(seq, bos, state, good, renamed); }),
              "Processing failed: flowlm_step layer keys missing transformer/eos outputs");
    renamed = keys;
    (*renamed.vCacheKeys)[0] = "v_out";
    EXPECT_EQ(errorOf([&] { runFlowLMStep(seq, bos, state, good, renamed); }),
              "Processing failed: Missing flowlm_step v-cache output: v_out");
}

}  // namespace
}  // namespace zov::speech::PocketTtsSynthesizer
