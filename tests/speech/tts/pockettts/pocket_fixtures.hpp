#pragma once
// Shared set-up of the PocketTTS tests: the stand-in executor plugin, bundles
// written on the spot, and small constants.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/coreml/coreml.hpp"
#include "speech/tts/pockettts/types.hpp"
#include "speech/tts/pockettts/voice_data.hpp"
#include "tests/plugins/pocket_tts_bundles.hpp"
#include "tests/plugins/tts_tones.hpp"
#include "tests/speech/audio/fixtures.hpp"
#include "tests/speech/tts/pockettts/safetensors_writer.hpp"
#include "tests/speech/tts/pockettts/sentencepiece_model_writer.hpp"

namespace zov::speech::pocket_test {

namespace fs = std::filesystem;
namespace bundles = zov::testing::pocket;
namespace tones = zov::testing::tts_tones;
using platform::coreml::MLModel;

// Names the stand-in plugin before the first model load of the process.
inline const bool pluginNamed = [] {
    const std::string plugin = ZOV_BINARY_DIR "/plugins/libzov_plugin_pocket_tts_models.so";
    const char* existing = std::getenv("ZOV_COREML_PLUGINS");
    std::string value = existing ? existing : "";
    if (value.find(plugin) == std::string::npos) value = value.empty() ? plugin : value + ":" + plugin;
    ::setenv("ZOV_COREML_PLUGINS", value.c_str(), 1);
    return true;
}();

inline MLModel loadBundle(const fs::path& folder, const std::string& name, const bundles::Json& metadata,
                          const std::optional<std::string>& function = std::nullopt) {
    bundles::writeBundle(folder / (name + ".mlmodelc"), metadata);
    platform::coreml::MLModelConfiguration config;
    config.functionName = function;
    return MLModel::load(folder / (name + ".mlmodelc"), config);
}

// Character tokenizer, tagged table of 96 rows, BOS latent 0.25 ... 8.
inline PocketTtsConstantsBundle constants(std::optional<std::vector<float>> bosBeforeVoice = std::nullopt) {
    std::vector<float> bos(32);
    for (int i = 0; i < 32; ++i) bos[std::size_t(i)] = 0.25f * float(i + 1);
    return PocketTtsConstantsBundle{bos, bundles::taggedTable(96),
                                    SentencePieceTokenizer(zov::test::spm::characterModel()),
                                    std::move(bosBeforeVoice)};
}

// A snapshot voice whose every cache value of layer i is tag + i (layer 0's
// value is the voice tag the stand-ins read); all layers at `offset`.
inline std::string voiceFile(int layers, std::int64_t seqLen, std::int64_t offset, float tag) {
    zov::test::SafetensorsWriter w;
    for (int i = 0; i < layers; ++i) {
        const std::string stem = "transformer.layers." + std::to_string(i) + ".self_attn/";
        w.addFloats(stem + "cache", {2, 1, seqLen, 16, 64}, std::vector<float>(std::size_t(2 * seqLen * 1024), tag + float(i)));
        w.addInt64(stem + "offset", offset);
    }
    return w.bytes();
}

struct PackSpec {
    int layers = 6;
    bundles::Knobs flowlmKnobs = {};
    std::int64_t voiceOffset = 2;
};

// Every bundle of every placement, the constants (character tokenizer, 96
// tagged rows, BOS-before-voice tagged 400) and the voices "alba" (tag 0.5)
// and "bria" (tag 2.5) in one language folder.
inline void writePack(const fs::path& folder, const PackSpec& spec = {}) {
    const int l = spec.layers;
    bundles::writeBundle(folder / "cond_prefill.mlmodelc", bundles::cacheModel(false, l, false));
    bundles::writeBundle(folder / "cond_prefill_ane.mlmodelc", bundles::cacheModel(false, l, true));
    bundles::writeBundle(folder / "flowlm_step.mlmodelc", bundles::cacheModel(true, l, false, spec.flowlmKnobs));
    bundles::writeBundle(folder / "flowlm_stepv2.mlmodelc", bundles::cacheModel(true, l, false, spec.flowlmKnobs));
    bundles::writeBundle(folder / "flowlm_step_ane.mlmodelc", bundles::cacheModel(true, l, true, spec.flowlmKnobs));
    bundles::writeBundle(folder / "flow_decoder_fused.mlmodelc", bundles::flowDecoder());
    bundles::writeBundle(folder / "mimi_decoder.mlmodelc", bundles::mimiDecoder());
    bundles::writeBundle(folder / "pocket_state.mlmodelc", bundles::stateModel(l, spec.flowlmKnobs));
    bundles::writeConstants(folder, zov::test::spm::characterModel(), 96);
    bundles::writeFile(folder / "constants_bin/bos_before_voice.bin", bundles::floatBytes(bundles::taggedRow(400)));
    bundles::writeFile(folder / "constants_bin/alba.safetensors", voiceFile(l, 2, spec.voiceOffset, 0.5f));
    bundles::writeFile(folder / "constants_bin/bria.safetensors", voiceFile(l, 2, spec.voiceOffset, 2.5f));
}

// The tag of every filled position of layer 0's keys (joined or split layout).
inline std::vector<float> tags(const platform::coreml::MLMultiArray& keys, long long positions) {
    std::vector<float> out;
    for (long long p = 0; p < positions; ++p) out.push_back(static_cast<float>(keys[p * 1024]));
    return out;
}

// The error text of a call expected to throw E.
template <class E = PocketTTSError, class F>
std::string errorOf(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace zov::speech::pocket_test
