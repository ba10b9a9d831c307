#pragma once
// The offline pipeline's model set: segmentation, filter bank, embedding,
// PLDA projection and the PLDA psi vector, from one hub repository.
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/coreml/model.hpp"
#include "platform/dispatch/cancellation.hpp"
#include "speech/runtime/download_types.hpp"

namespace zov::speech {

struct OfflineDiarizerModels {
    platform::coreml::MLModel segmentationModel;
    platform::coreml::MLModel fbankModel;
    platform::coreml::MLModel embeddingModel;
    platform::coreml::MLModel pldaRhoModel;
    std::vector<double> pldaPsi;
    double compilationDuration = 0;  // seconds, downloads included

    // The package's models folder, without a repository sub-folder.
    static std::filesystem::path defaultModelsDirectory();

    // Fetches what is missing and loads the four models (the filter bank on the
    // CPU only, the others with `computeUnits`, all when absent) and psi.
    // Throws OfflineDiarizationError, hub, model and file errors.
    static OfflineDiarizerModels load(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                      std::optional<platform::coreml::MLComputeUnits> computeUnits = std::nullopt,
                                      const ProgressHandler& progressHandler = {},
                                      const CancellationToken& cancel = CancellationToken());

    // Finds and decodes "plda-parameters.json" below a models folder.
    static std::vector<double> loadPLDAPsi(const std::filesystem::path& directory);
};

}  // namespace zov::speech
