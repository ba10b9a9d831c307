#include "speech/tts/pockettts/layer_keys.hpp"

#include <gtest/gtest.h>

namespace zov::speech {
namespace {

using platform::coreml::MLFeatureDescription;
using platform::coreml::MLFeatureType;
using platform::coreml::MLModelDescription;
using platform::coreml::MLMultiArrayConstraint;
using platform::coreml::Shape;
using Kind = PocketTtsLayerKeys::ModelKind;
using Names = std::vector<std::string>;

MLFeatureDescription feature(const std::string& name, Shape shape) {
    MLFeatureDescription f;
    f.name = name;
    f.type = MLFeatureType::multiArray;
    f.multiArrayConstraint = MLMultiArrayConstraint{};
    f.multiArrayConstraint->shape = std::move(shape);
    return f;
}

const Shape kCache = {2, 1, 512, 16, 64};

// A transformer model with `layers` caches and positions, in a scrambled order.
MLModelDescription transformer(int layers, bool hidden, bool eos) {
    MLModelDescription d;
    for (int i = layers - 1; i >= 0; --i) {
        d.outputs.push_back(feature("new_cache_" + std::to_string(2 * i + 1), kCache));
        d.outputs.push_back(feature("var_" + std::to_string(100 + i), {1}));
    }
    if (hidden) d.outputs.push_back(feature("hidden", {1, 1, 1024}));
    if (eos) d.outputs.push_back(feature("eos", {1, 1, 1}));
    d.outputs.push_back(feature("other", {3}));
    return d;
}

std::string discoveryMessage(const MLModelDescription& d, Kind kind, int layers, const std::string& name) {
    try {
        PocketTtsLayerKeys::discover(d, kind, layers, name);
    } catch (const PocketTtsLayerKeys::DiscoveryError& e) {
        return e.what();
    }
    return "no failure";
}

TEST(PocketTtsLayerKeysTest, FindsKeysByShapeInNumericOrder) {
    const auto keys = PocketTtsLayerKeys::discover(transformer(6, true, true), Kind::flowlm, 6, "flowlm_step");
    EXPECT_EQ(keys.cacheKeys, (Names{"new_cache_1", "new_cache_3", "new_cache_5", "new_cache_7", "new_cache_9",
                                     "new_cache_11"}));
    EXPECT_EQ(keys.positionKeys, (Names{"var_100", "var_101", "var_102", "var_103", "var_104", "var_105"}));
    EXPECT_EQ(keys.transformerOut, "hidden");
    EXPECT_EQ(keys.eosLogit, "eos");
    EXPECT_FALSE(keys.isSplit());

    const auto cond = PocketTtsLayerKeys::discover(transformer(2, true, true), Kind::cond, 2, "cond_prefill");
    EXPECT_FALSE(cond.transformerOut);
    EXPECT_FALSE(cond.eosLogit);

    // Unprefixed caches and unnumbered positions sort last, by name.
    MLModelDescription d = transformer(1, false, false);
    d.outputs.push_back(feature("zcache", kCache));
    d.outputs.push_back(feature("acache", kCache));
    d.outputs.push_back(feature("pos", {1}));
    d.outputs.push_back(feature("opos", {1}));
    const auto mixed = PocketTtsLayerKeys::discover(d, Kind::cond, 3, "cond_prefill");
    EXPECT_EQ(mixed.cacheKeys, (Names{"new_cache_1", "acache", "zcache"}));
    EXPECT_EQ(mixed.positionKeys, (Names{"var_100", "opos", "pos"}));

    EXPECT_EQ(PocketTtsKeyNames::cacheLayerIndex("new_cache_2_x"), 0);
    EXPECT_EQ(PocketTtsKeyNames::cacheLayerIndex("new_cache_"), std::nullopt);
    EXPECT_EQ(PocketTtsKeyNames::trailingNumber("x99999999999999999999"), std::nullopt);
}

TEST(PocketTtsLayerKeysTest, ReportsCountsInOrder) {
    MLModelDescription shortCaches;
    for (int i = 0; i < 6; ++i) {
        shortCaches.outputs.push_back(feature("new_cache_" + std::to_string(2 * i + 1), {2, 1, 256, 16, 64}));
        shortCaches.outputs.push_back(feature("p" + std::to_string(i), {1}));
    }
    MLModelDescription fewPositions = transformer(6, true, true);
    fewPositions.outputs.erase(fewPositions.outputs.begin() + 1);
    EXPECT_EQ(discoveryMessage(shortCaches, Kind::cond, 6, "cond_prefill"),
              "PocketTTS layer-key discovery on cond_prefill: expected 6 cache outputs, found 0");
    EXPECT_EQ(discoveryMessage(fewPositions, Kind::flowlm, 6, "flowlm_step"),
              "PocketTTS layer-key discovery on flowlm_step: 6 cache outputs but 5 position outputs");
    EXPECT_EQ(discoveryMessage(transformer(6, true, false), Kind::flowlm, 6, "flowlm_step"),
              "PocketTTS flowlm_step missing flowlm outputs (transformer=true, eos=false)");
    EXPECT_EQ(discoveryMessage(transformer(6, false, false), Kind::flowlm, 24, "flowlm_step"),
              "PocketTTS layer-key discovery on flowlm_step: expected 24 cache outputs, found 6");
}

TEST(PocketTtsLayerKeysTest, FixedSplitLayoutNames) {
    const auto keys = PocketTtsLayerKeys::aneKeys(2, Kind::flowlm);
    EXPECT_EQ(keys.cacheKeys, (Names{"new_k_cache0", "new_k_cache1"}));
    EXPECT_EQ(keys.vCacheKeys, (Names{"new_v_cache0", "new_v_cache1"}));
    EXPECT_EQ(keys.positionKeys, (Names{"new_position0", "new_position1"}));
    EXPECT_EQ(keys.transformerOut, "transformer_out");
    EXPECT_EQ(keys.eosLogit, "is_eos");
    const auto none = PocketTtsLayerKeys::aneKeys(0, Kind::cond);
    EXPECT_TRUE(none.isSplit() && none.cacheKeys.empty() && !none.transformerOut);
}

TEST(PocketTtsMimiKeysTest, PairsStatesBySameNameThenShapeAndNumber) {
    MLModelDescription d;
    d.inputs = {feature("latent", {1, 1, 32}), feature("attn0_cache", {2, 8}), feature("conv0_prev", {4}),
                feature("conv0_first", {4}), feature("upsample_partial", {9}), feature("extra", {5})};
    d.outputs = {feature("var_12", {4}), feature("audio", {1, 1, 1920}), feature("var_3", {4}),
                 feature("attn0_cache", {7}), feature("var_1", {9})};
    const auto keys = PocketTtsMimiKeys::discover(d);
    EXPECT_EQ(keys.audioOutput, "audio");
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(keys.stateMapping, (Pairs{{"upsample_partial", "var_1"},
                                        {"attn0_cache", "attn0_cache"},
                                        {"conv0_prev", "var_3"},
                                        {"conv0_first", "var_12"}}));
    EXPECT_EQ(keys.stateShapes.size(), 5u);
    EXPECT_FALSE(keys.stateShapes.count("latent"));
    EXPECT_EQ(keys.stateShapes.at("extra"), (Shape{5}));

    d.outputs.erase(d.outputs.begin());
    try {
        PocketTtsMimiKeys::discover(d);
        ADD_FAILURE();
    } catch (const PocketTtsMimiKeys::DiscoveryError& e) {
        EXPECT_STREQ(e.what(), "PocketTTS Mimi decoder: no output of shape [4] for state input 'conv0_first'");
    }
    d.outputs.erase(d.outputs.begin());
    EXPECT_THROW(PocketTtsMimiKeys::discover(d), PocketTtsMimiKeys::DiscoveryError);
}

}  // namespace
}  // namespace zov::speech
