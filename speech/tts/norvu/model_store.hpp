#pragma once
// The Norvu files under one models root (a plain existence check, else one
// hub download) and the loaded models: the encoder at start, each frame
// bucket's synthesizer on first use, kept until unload().
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/coreml/model.hpp"
#include "platform/dispatch/cancellation.hpp"
#include "speech/runtime/download_types.hpp"
#include "speech/runtime/logger.hpp"
#include "speech/tts/norvu/constants.hpp"

namespace zov::speech {

namespace NorvuResourceDownloader {
// Root: `directory` as given, else "Models" of the synthesis cache root
// (created). Returns the variant's repository folder.
std::filesystem::path ensureModels(NorvuVariant variant, const std::optional<std::filesystem::path>& directory,
                                   const ProgressHandler& progressHandler = {}, const CancellationToken& cancel = {});
}  // namespace NorvuResourceDownloader

class NorvuModelStore {
public:
    using MLModel = platform::coreml::MLModel;
    using MLComputeUnits = platform::coreml::MLComputeUnits;

    NorvuModelStore(NorvuVariant variant, std::optional<std::filesystem::path> directory, MLComputeUnits computeUnits);

    void loadIfNeeded(const CancellationToken& cancel = {});
    MLModel encoder() const;
    // The smallest bucket holding `frames` and its model, loaded once.
    std::pair<MLModel, int> synthesizer(std::int64_t frames);
    void unload();

    NorvuVariant variant() const { return variant_; }

private:
    MLModel loadModel(const std::filesystem::path& repoDir, const std::string& fileName) const;

    AppLogger logger_{"NorvuModelStore"};
    const NorvuVariant variant_;
    const std::optional<std::filesystem::path> directory_;
    const MLComputeUnits computeUnits_;
    mutable std::mutex mutex_;
    MLModel encoderModel_;
    std::map<int, MLModel> bucketModels_;
    std::optional<std::filesystem::path> repoDirectory_;
};

}  // namespace zov::speech
