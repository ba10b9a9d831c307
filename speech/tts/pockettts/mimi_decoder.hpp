#pragma once
// The streaming Mimi decoder step: one 32-value latent to 1,920 samples at
// 24 kHz, with the decoder's buffers carried outside the model.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/coreml/model.hpp"
#include "speech/tts/pockettts/layer_keys.hpp"

namespace zov::speech::PocketTtsSynthesizer {

// Steps replace the arrays, so a copy taken before a step keeps the old state.
struct MimiState {
    std::map<std::string, platform::coreml::MLMultiArray> tensors;
};

std::vector<float> runMimiDecoder(const std::vector<float>& latent, MimiState& state,
                                  const platform::coreml::MLModel& model, const PocketTtsMimiKeys& mimiKeys);

// Zeros, or the pack's "constants_bin/mimi_init_state/<name>.bin" when its size fits.
MimiState loadMimiInitialState(const std::filesystem::path& languageFolder, const PocketTtsMimiKeys& mimiKeys);

}  // namespace zov::speech::PocketTtsSynthesizer
