#pragma once
// The Orvel files of one version and precision under a models root (a plain
// existence check, else one hub download) and the loaded text and acoustic
// models with their phoneme vocabulary. Only CPU and CPU with Neural Engine
// are accepted: the models' recurrent layers abort on the GPU.
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/coreml/model.hpp"
#include "platform/dispatch/cancellation.hpp"
#include "speech/runtime/logger.hpp"
#include "speech/tts/kokoro/shared/vocab.hpp"
#include "speech/tts/orvel/types.hpp"

namespace zov::speech {

class OrvelModelStore {
public:
    using MLModel = platform::coreml::MLModel;
    using MLComputeUnits = platform::coreml::MLComputeUnits;

    OrvelModelStore(OrvelVersion version, OrvelVariant variant, std::optional<std::filesystem::path> directory,
                    MLComputeUnits computeUnits);

    void loadIfNeeded(const CancellationToken& cancel = {});
    // Text and acoustic models; notInitialized unless both are loaded.
    std::pair<MLModel, MLModel> models() const;
    KokoroAneVocab vocabulary() const;
    bool modelsLoaded() const;
    void unload();

    OrvelVersion version() const { return version_; }
    OrvelVariant variant() const { return variant_; }
    const std::optional<std::filesystem::path>& directory() const { return directory_; }

private:
    std::filesystem::path ensureModels(const CancellationToken& cancel);
    MLModel loadModel(const std::filesystem::path& repoDir, const std::string& fileName) const;
    static std::filesystem::path defaultCacheRoot();

    AppLogger logger_{"OrvelModelStore"};
    const OrvelVersion version_;
    const OrvelVariant variant_;
    const std::optional<std::filesystem::path> directory_;
    const MLComputeUnits computeUnits_;
    mutable std::mutex mutex_;
    MLModel textModel_;
    MLModel acousticModel_;
    std::optional<KokoroAneVocab> vocab_;
};

}  // namespace zov::speech
