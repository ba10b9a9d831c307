#include "speech/tts/pockettts/mimi_decoder.hpp"

#include <cstring>

#include "platform/base/util.hpp"
#include "speech/tts/pockettts/tensor_values.hpp"
#include "speech/tts/pockettts/types.hpp"

namespace zov::speech::PocketTtsSynthesizer {

namespace fs = std::filesystem;
using platform::coreml::MLMultiArray;

std::vector<float> runMimiDecoder(const std::vector<float>& latent, MimiState& state,
                                  const platform::coreml::MLModel& model, const PocketTtsMimiKeys& mimiKeys) {
    if (latent.size() != static_cast<std::size_t>(PocketTtsConstants::latentDim))
        throw PocketTTSError::processingFailed("Mimi latent has " + std::to_string(latent.size()) +
                                               " values, expected 32");
    std::map<std::string, platform::coreml::MLFeatureValue> inputs{
        {"latent", PocketTtsTensors::floats({1, PocketTtsConstants::latentDim}, latent)}};
    for (const auto& [input, output] : mimiKeys.stateMapping) {
        auto it = state.tensors.find(input);
        if (it == state.tensors.end())
            throw PocketTTSError::processingFailed("Mimi state missing tensor '" + input + "'");
        inputs[input] = it->second;
    }
    const auto outputs = model.prediction(platform::coreml::MLDictionaryFeatureProvider(std::move(inputs)));
    auto audio = outputs.multiArray(mimiKeys.audioOutput);
    if (!audio) throw PocketTTSError::processingFailed("Missing Mimi audio output");
    auto samples = PocketTtsTensors::readFloats(*audio, PocketTtsConstants::samplesPerFrame, "Mimi audio output");
    for (const auto& [input, output] : mimiKeys.stateMapping) {
        auto next = outputs.multiArray(output);
        if (!next)
            throw PocketTTSError::processingFailed("Missing Mimi state output: " + output + " (for " + input + ")");
        state.tensors[input] = *next;
    }
    return samples;
}

MimiState loadMimiInitialState(const fs::path& languageFolder, const PocketTtsMimiKeys& mimiKeys) {
    MimiState state;
    for (const auto& [name, shape] : mimiKeys.stateShapes) {
        MLMultiArray array(shape, platform::coreml::MLMultiArrayDataType::float32);
        const fs::path file = languageFolder / "constants_bin" / "mimi_init_state" / (name + ".bin");
        // Read only when it holds the state exactly, whatever size it is.
        std::error_code ec;
        const auto bytes = fs::file_size(file, ec);
        if (array.count() > 0 && !ec && bytes == static_cast<std::uintmax_t>(array.count()) * sizeof(float)) {
            const std::string values = readFile(file);
            if (values.size() == bytes) std::memcpy(array.dataPointer(), values.data(), values.size());
        }
        state.tensors[name] = array;
    }
    return state;
}

}  // namespace zov::speech::PocketTtsSynthesizer
