#include "speech/diarization/offline/offline_models.hpp"

#include <chrono>
#include <cstdio>
#include <cctype>
#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/base/util.hpp"
#include "speech/diarization/offline/offline_config.hpp"
#include "speech/diarization/offline/profiling.hpp"
#include "speech/runtime/logger.hpp"
#include "speech/runtime/model_catalogue.hpp"
#include "speech/runtime/model_configuration.hpp"
#include "speech/runtime/model_hub.hpp"

namespace zov::speech {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;

namespace {

std::string unitsName(MLComputeUnits units) {
    switch (units) {
        case MLComputeUnits::cpuOnly: return ".cpuOnly";
        case MLComputeUnits::cpuAndGPU: return ".cpuAndGPU";
        case MLComputeUnits::all: return ".all";
        case MLComputeUnits::cpuAndNeuralEngine: return ".cpuAndNeuralEngine";
    }
    return ".unknown";
}

}  // namespace

fs::path OfflineDiarizerModels::defaultModelsDirectory() { return MLModelConfigurationUtils::defaultModelsDirectory(); }

OfflineDiarizerModels OfflineDiarizerModels::load(const std::optional<fs::path>& directory,
                                                  std::optional<MLComputeUnits> computeUnits,
                                                  const ProgressHandler& progressHandler,
                                                  const CancellationToken& cancel) {
    static const AppLogger logger("OfflineDiarizerModels");
    const fs::path D = directory.value_or(defaultModelsDirectory());
    logger.info("Loading offline diarization models from " + D.string());
    const auto start = std::chrono::steady_clock::now();
    const MLComputeUnits U = computeUnits.value_or(MLComputeUnits::all);
    const std::string variant = "offline";

    auto groupA = ModelHub::loadModels(Repo::diarizer,
                                       {ModelNames::OfflineDiarizer::segmentationFile,
                                        ModelNames::OfflineDiarizer::embeddingFile,
                                        ModelNames::OfflineDiarizer::pldaRhoFile},
                                       D, U, variant, DownloadConfig::defaultConfig(), progressHandler, cancel);
    auto take = [](std::map<std::string, platform::coreml::MLModel>& group, const std::string& file,
                   const std::string& name) {
        auto it = group.find(file);
        if (it == group.end()) throw OfflineDiarizationError::modelNotLoaded(name);
        return it->second;
    };
    OfflineDiarizerModels models;
    models.segmentationModel = take(groupA, ModelNames::OfflineDiarizer::segmentationFile, "Segmentation");
    models.embeddingModel = take(groupA, ModelNames::OfflineDiarizer::embeddingFile, "Embedding");
    models.pldaRhoModel = take(groupA, ModelNames::OfflineDiarizer::pldaRhoFile, "PldaRho");

    auto groupB = ModelHub::loadModels(Repo::diarizer, {ModelNames::OfflineDiarizer::fbankFile}, D,
                                       MLComputeUnits::cpuOnly, variant, DownloadConfig::defaultConfig(),
                                       progressHandler, cancel);
    models.fbankModel = take(groupB, ModelNames::OfflineDiarizer::fbankFile, "FBank");
    models.pldaPsi = loadPLDAPsi(D);
    models.compilationDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    logger.info("Offline diarization models ready (compile: " + formatted("%.3f", models.compilationDuration) +
                "s, computeUnits: segmentation/embedding/plda=" + unitsName(U) + ", fbank=.cpuOnly)");
    return models;
}

std::vector<double> OfflineDiarizerModels::loadPLDAPsi(const fs::path& D) {
    std::optional<fs::path> file;
    for (const char* relative : {"plda-parameters.json", "speaker-diarization/plda-parameters.json",
                                 "speaker-diarization-coreml/plda-parameters.json",
                                 "speaker-diarization-offline/plda-parameters.json"}) {
        std::error_code ec;
        if (fs::exists(D / relative, ec)) {
            file = D / relative;
            break;
        }
    }
    if (!file) throw OfflineDiarizationError::processingFailed("PLDA parameters file not found in " + D.string());
    const auto json = nlohmann::json::parse(readFile(*file));

    std::optional<std::string> bytes;
    if (json.is_object()) {
        auto tensors = json.find("tensors");
        if (tensors != json.end() && tensors->is_object()) {
            auto psi = tensors->find("psi");
            if (psi != tensors->end() && psi->is_object()) {
                auto data = psi->find("data_base64");
                if (data != psi->end() && data->is_string()) {
                    std::string text;
                    for (char c : data->get<std::string>())
                        if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=') text += c;
                    bytes = base64Decode(text);
                }
            }
        }
    }
    if (!bytes) throw OfflineDiarizationError::processingFailed("Failed to decode PLDA psi parameters");
    if (bytes->size() < 4) throw OfflineDiarizationError::processingFailed("PLDA psi tensor is empty");
    std::vector<double> values(bytes->size() / 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint32_t bits = 0;
        for (int b = 3; b >= 0; --b) bits = bits << 8 | static_cast<unsigned char>((*bytes)[i * 4 + b]);
        float f;
        std::memcpy(&f, &bits, 4);
        values[i] = f;
    }
    return values;
}

}  // namespace zov::speech
