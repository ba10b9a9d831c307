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
