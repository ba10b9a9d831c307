#pragma once
// The default model configuration and the default models directory.
#include "platform/coreml/model.hpp"
#include "speech/runtime/repository.hpp"

#include <filesystem>
#include <optional>

namespace zov::speech::MLModelConfigurationUtils {

// Low-precision accumulation on the GPU allowed, the given compute units.
platform::coreml::MLModelConfiguration defaultConfiguration(
    platform::coreml::MLComputeUnits computeUnits = platform::coreml::MLComputeUnits::cpuAndNeuralEngine);

// "<home>/Library/Application Support/PexlaAudio/Models", then the repository's
// folder name (which may hold a "/") when one is given. Creates nothing.
std::filesystem::path defaultModelsDirectory(const std::optional<Repo>& repo = std::nullopt);

}  // namespace zov::speech::MLModelConfigurationUtils
