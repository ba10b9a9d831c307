#include "speech/runtime/model_configuration.hpp"

#include "platform/base/util.hpp"

namespace zov::speech::MLModelConfigurationUtils {

platform::coreml::MLModelConfiguration defaultConfiguration(platform::coreml::MLComputeUnits computeUnits) {
    platform::coreml::MLModelConfiguration config;
    config.allowLowPrecisionAccumulationOnGPU = true;
    config.computeUnits = computeUnits;
    return config;
}

std::filesystem::path defaultModelsDirectory(const std::optional<Repo>& repo) {
    // The user's Application Support folder lives under the home folder here too.
    std::filesystem::path dir = homeDirectory() / "Library" / "Application Support" / "PexlaAudio" / "Models";
    if (repo) dir /= repo->folderName();
    return dir;
}

}  // namespace zov::speech::MLModelConfigurationUtils
