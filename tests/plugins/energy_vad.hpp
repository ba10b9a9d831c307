#pragma once
// A deterministic stand-in for the recurrent voice-activity model: speech
// probability from the energy of the 4,096 new samples. The state outputs
// make the carried state observable: new_hidden_state[0] counts the calls of
// one stream, new_cell_state[0] echoes the first context sample.
#include <cmath>
#include <map>
#include <string>

#include "platform/coreml/executor.hpp"

namespace zov::test {

inline constexpr const char* kEnergyVadKey = "silero-vad-unified-256ms-v6.2.1";
inline constexpr float kEnergyVadSpeech = 0.97f;
inline constexpr float kEnergyVadSilence = 0.03f;
inline constexpr double kEnergyVadRms = 0.005;

inline std::map<std::string, platform::coreml::MLFeatureValue> energyVadPredict(
    const std::map<std::string, platform::coreml::MLFeatureValue>& in) {
    using namespace platform::coreml;
    const MLMultiArray audio = *in.at("audio_input").multiArrayValue();
    const MLMultiArray hidden = *in.at("hidden_state").multiArrayValue();
    const MLMultiArray cell = *in.at("cell_state").multiArrayValue();
    if (audio.count() != 4160 || hidden.count() != 128 || cell.count() != 128)
        throw CoreMLError("energy VAD: unexpected input shapes");
    double sum = 0;
    for (std::int64_t i = 64; i < 4160; ++i) {
        const double v = audio[i];
        sum += v * v;
    }
    const double rms = std::sqrt(sum / 4096);
    MLMultiArray p({1, 1}, MLMultiArrayDataType::float32);
    p[0] = rms >= kEnergyVadRms ? kEnergyVadSpeech : kEnergyVadSilence;
    MLMultiArray h({1, 128}, MLMultiArrayDataType::float32);
    MLMultiArray c({1, 128}, MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < 128; ++i) {
        h[i] = static_cast<double>(hidden[i]);
        c[i] = static_cast<double>(cell[i]);
    }
    h[0] = static_cast<double>(hidden[0]) + 1;
    c[0] = static_cast<double>(audio[0]);
    return {{"vad_output", MLFeatureValue(p)},
            {"new_hidden_state", MLFeatureValue(h)},
            {"new_cell_state", MLFeatureValue(c)}};
}

inline const char* energyVadMetadata() {
    return R"({
  "inputs": [
    {"name": "audio_input", "type": "multiArray", "dataType": "float32", "shape": [1, 4160]},
    {"name": "hidden_state", "type": "multiArray", "dataType": "float32", "shape": [1, 128]},
    {"name": "cell_state", "type": "multiArray", "dataType": "float32", "shape": [1, 128]}
  ],
  "outputs": [
    {"name": "vad_output", "type": "multiArray", "dataType": "float32", "shape": [1, 1]},
    {"name": "new_hidden_state", "type": "multiArray", "dataType": "float32", "shape": [1, 128]},
    {"name": "new_cell_state", "type": "multiArray", "dataType": "float32", "shape": [1, 128]}
  ]
})";
}

}  // namespace zov::test
