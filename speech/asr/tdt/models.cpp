// Model versions, files, the model-set error and the presence checks.
#include "speech/asr/tdt/models.hpp"

#include "platform/text/text.hpp"
#include "speech/runtime/environment.hpp"
#include "speech/runtime/model_cache.hpp"
#include "speech/runtime/model_catalogue.hpp"
#include "speech/runtime/model_configuration.hpp"

namespace zov::speech {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;

const std::vector<AsrModelVersion>& AsrModelVersion::allCases() {
    static const std::vector<AsrModelVersion> all{v2, v3, redux, ultra, tivra2, tivra25, lumra3, lumra3Clean,
                                                  tdtCtc110m, tdtJa};
    return all;
}

int AsrModelVersion::blankId() const {
    switch (case_) {
        case v2:
        case tdtCtc110m: return 1024;
        case tdtJa: return 3072;
        default: return 8192;
    }
}

int AsrModelVersion::decoderLayers() const { return case_ == tdtCtc110m ? 1 : 2; }
int AsrModelVersion::encoderHiddenSize() const { return case_ == tdtCtc110m ? 512 : 1024; }
bool AsrModelVersion::hasFusedEncoder() const { return case_ == tdtCtc110m; }
bool AsrModelVersion::isV3Family() const { return case_ >= v3 && case_ <= lumra3Clean; }

bool AsrModelVersion::requiresMacOS15() const {
    return case_ == redux || case_ == tivra2 || case_ == tivra25 || case_ == lumra3 || case_ == lumra3Clean;
}

std::string AsrModelVersion::caseName() const {
    static const char* names[] = {"v2",     "v3",     "redux",       "ultra",      "tivra2",
                                  "tivra25", "lumra3", "lumra3Clean", "tdtCtc110m", "tdtJa"};
    return names[case_];
}

std::string AsrModelVersion::displayName() const {
    switch (case_) {
        case redux: return "Parakeet Redux";
        case tivra2: return "Tivra-2";
        case tivra25: return "Tivra-2.5";
        case lumra3: return "Lumra 3.0";
        case lumra3Clean: return "Lumra 3.0 Clean";
        default: return "";
    }
}

Repo AsrModelVersion::repo() const {
    switch (case_) {
        case v2: return Repo::parakeetV2;
        case v3: return Repo::parakeetV3;
        case redux: return Repo::parakeetRedux;
        case ultra: return Repo::parakeetUltra;
        case tivra2: return Repo::tivra2;
        case tivra25: return Repo::tivra25;
        case lumra3: return Repo::lumra3;
        case lumra3Clean: return Repo::lumra3Clean;
        case tdtCtc110m: return Repo::parakeetTdtCtc110m;
        case tdtJa: return Repo::parakeetJa;
    }
    return Repo::parakeetV3;
}

std::optional<std::string> AsrModelVersion::encoderFileName(ParakeetEncoderPrecision precision) const {
    if (case_ == tdtCtc110m) return std::nullopt;
    if (case_ == v3) return precision.encoderFileName();
    return std::string("Encoder.mlmodelc");
}

std::string AsrModelVersion::decoderFileName() const {
    return case_ == tdtJa ? "Decoderv2.mlmodelc" : "Decoder.mlmodelc";
}

std::string AsrModelVersion::jointFileName() const {
    if (case_ == tdtJa) return "Jointerv2.mlmodelc";
    if (isV3Family()) return "JointDecisionv3.mlmodelc";
    return "JointDecision.mlmodelc";
}

std::string AsrModelVersion::vocabularyFileName() const { return case_ == tdtJa ? "vocab.json" : "parakeet_vocab.json"; }

std::set<std::string> AsrModelVersion::requiredModels(ParakeetEncoderPrecision precision) const {
    switch (case_) {
        case v2: return ModelNames::ASR::requiredModels();
        case v3: return ModelNames::ASR::requiredModelsV3(precision);
        case tdtCtc110m: return ModelNames::ASR::requiredModelsFused();
        case tdtJa: return ModelNames::TDTJa::requiredModels();
        default:
            return {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"};
    }
}

// ---- AsrModelsError ----

AsrModelsError AsrModelsError::modelNotFound(const std::string& name, const fs::path& location) {
    return AsrModelsError(Case::modelNotFound, name, "ASR model '" + name + "' not found at: " + location.string());
}
AsrModelsError AsrModelsError::downloadFailed(const std::string& text) {
    return AsrModelsError(Case::downloadFailed, text, "Failed to download ASR models: " + text);
}
AsrModelsError AsrModelsError::loadingFailed(const std::string& text) {
    return AsrModelsError(Case::loadingFailed, text, "Failed to load ASR models: " + text);
}
AsrModelsError AsrModelsError::modelCompilationFailed(const std::string& text) {
    return AsrModelsError(Case::modelCompilationFailed, text,
                          "Failed to compile ASR models: " + text + ". Try deleting the models and re-downloading.");
}

// ---- AsrModels: configuration and presence ----

const std::set<std::string>& AsrModels::requiredModelNames() { return ModelNames::ASR::requiredModels(); }

MLModelConfiguration AsrModels::defaultConfiguration() {
    MLModelConfiguration c;
    c.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    c.allowLowPrecisionAccumulationOnGPU = true;
    return c;
}

MLModelConfiguration AsrModels::optimizedConfiguration(bool enableFP16) {
    MLModelConfiguration c;
    c.computeUnits = AsrEnvironment::value("CI") ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndNeuralEngine;
    c.allowLowPrecisionAccumulationOnGPU = enableFP16;
    return c;
}

platform::coreml::MLPredictionOptions AsrModels::optimizedPredictionOptions() { return {}; }

fs::path AsrModels::defaultCacheDirectory(AsrModelVersion version) {
    return MLModelConfigurationUtils::defaultModelsDirectory(version.repo());
}

void AsrModels::checkPlatformSupport(AsrModelVersion version) {
    if (version.requiresMacOS15() && !platform::coreml::isOperatingSystemAtLeast(15, 0, 0))
        throw AsrModelsError::loadingFailed(
            version.displayName() +
            " requires iOS 18 / macOS 15 (its compressed encoder uses iOS 18 Core ML ops). Use AsrModelVersion.ultra "
            "on iOS 17 / macOS 14.");
}

MLComputeUnits AsrModels::resolvedEncoderComputeUnits(AsrModelVersion version, MLComputeUnits configuration,
                                                      std::optional<MLComputeUnits> requested) {
    if (version != AsrModelVersion::tivra25) return requested.value_or(configuration);
    MLComputeUnits units = requested ? *requested
                                     : (configuration == MLComputeUnits::cpuOnly ? MLComputeUnits::cpuOnly
                                                                                 : MLComputeUnits::cpuAndGPU);
    if (units != MLComputeUnits::cpuOnly && units != MLComputeUnits::cpuAndGPU)
        throw AsrModelsError::loadingFailed(
            "Tivra-2.5 supports the GPU encoder or CPU-only diagnostics; ANE encoder parity is not validated. Use "
            "encoderComputeUnits: .cpuAndGPU.");
    return units;
}

fs::path repositoryFolder(const fs::path& folder, AsrModelVersion version) {
    fs::path f = folder;
    if (!f.has_filename()) f = f.parent_path();  // a trailing separator
    return f.parent_path() / version.repo().folderName();
}

bool AsrModels::modelsExist(const fs::path& folder, AsrModelVersion version, ParakeetEncoderPrecision precision) {
    NameSet required = version.requiredModels(precision);
    required.insert(version.vocabularyFileName());
    try {
        return ModelCache::incompleteFiles(repositoryFolder(folder, version), required).empty();
    } catch (...) {
        return false;
    }
}

std::optional<AsrModelVersion> AsrModels::inferredVersion(const fs::path& folder) {
    static const AsrModelVersion order[] = {AsrModelVersion::tdtCtc110m, AsrModelVersion::v2,     AsrModelVersion::v3,
                                            AsrModelVersion::redux,      AsrModelVersion::ultra,  AsrModelVersion::tivra25,
                                            AsrModelVersion::tivra2,     AsrModelVersion::lumra3Clean,
                                            AsrModelVersion::lumra3,     AsrModelVersion::tdtJa};
    auto candidateName = [](AsrModelVersion v) -> std::string {
        switch (v) {
            case AsrModelVersion::tdtCtc110m: return "parakeet-tdt-ctc-110m";
            case AsrModelVersion::lumra3: return "lumra-3.0";
            case AsrModelVersion::lumra3Clean: return "lumra-3.0-clean";
            case AsrModelVersion::tdtJa: return "parakeet-ja";
            default: {
                std::string s = v.repo().name();
                const std::string needle = "-coreml";
                for (auto p = s.find(needle); p != std::string::npos; p = s.find(needle, p)) s.erase(p, needle.size());
                return zov::text::toLower(s);
            }
        }
    };
    fs::path f = folder;
    if (!f.has_filename()) f = f.parent_path();
    const std::string last = zov::text::toLower(f.filename().string());
    for (auto v : order)
        if (last == candidateName(v)) return v;
    const std::string full = zov::text::toLower(f.string());
    for (auto v : order)
        if (full.find(candidateName(v)) != std::string::npos) return v;
    return std::nullopt;
}

bool AsrModels::modelsExist(const fs::path& folder) {
    return modelsExist(folder, inferredVersion(folder).value_or(AsrModelVersion::v3), ParakeetEncoderPrecision::int8);
}

}  // namespace zov::speech
