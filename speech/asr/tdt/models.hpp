#pragma once
// The Parakeet TDT model versions with their per-version properties and
// files, one loaded model set (copies share the models), the encoder ladder,
// the model-set error, and the download and load entry points.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/coreml/coreml.hpp"
#include "platform/dispatch/cancellation.hpp"
#include "speech/asr/config.hpp"
#include "speech/runtime/download_types.hpp"
#include "speech/runtime/repository.hpp"

namespace zov::speech {

using platform::coreml::MLComputeUnits;
using platform::coreml::MLModelConfiguration;

class AsrModelVersion {
public:
    enum Case : int { v2, v3, redux, ultra, tivra2, tivra25, lumra3, lumra3Clean, tdtCtc110m, tdtJa };
    constexpr AsrModelVersion(Case c) : case_(c) {}
    constexpr operator Case() const { return case_; }
    static const std::vector<AsrModelVersion>& allCases();

    int blankId() const;
    int decoderLayers() const;
    int encoderHiddenSize() const;
    bool hasFusedEncoder() const;
    bool isV3Family() const;
    bool requiresMacOS15() const;
    // "v2", "v3", ..., "tdtJa".
    std::string caseName() const;
    // The name in the platform message ("Parakeet Redux", ...); empty when none.
    std::string displayName() const;
    Repo repo() const;

    // File names; the encoder is none for the fused front end.
    std::optional<std::string> encoderFileName(ParakeetEncoderPrecision precision) const;
    std::string decoderFileName() const;
    std::string jointFileName() const;
    std::string vocabularyFileName() const;
    // The bundles the presence checks and downloads work with.
    std::set<std::string> requiredModels(ParakeetEncoderPrecision precision) const;

private:
    Case case_;
};

class AsrModelsError : public zov::Error {
public:
    enum class Case { modelNotFound, downloadFailed, loadingFailed, modelCompilationFailed };
    static AsrModelsError modelNotFound(const std::string& name, const std::filesystem::path& location);
    static AsrModelsError downloadFailed(const std::string& text);
    static AsrModelsError loadingFailed(const std::string& text);
    static AsrModelsError modelCompilationFailed(const std::string& text);

    Case kind() const { return kind_; }
    const std::string& payload() const { return payload_; }

private:
    AsrModelsError(Case kind, std::string payload, const std::string& message)
        : zov::Error(message), kind_(kind), payload_(std::move(payload)) {}
    Case kind_;
    std::string payload_;
};

struct EncoderLadderFunction {
    double seconds = 0;
    int melFrames = 0;
    platform::coreml::MLModel model;
};

struct AsrModels {
    std::optional<platform::coreml::MLModel> encoder;
    platform::coreml::MLModel preprocessor;
    platform::coreml::MLModel decoder;
    platform::coreml::MLModel joint;
    std::optional<platform::coreml::MLModel> ctcHead;
    std::vector<EncoderLadderFunction> encoderLadder;
    MLModelConfiguration configuration;
    Vocabulary vocabulary;
    AsrModelVersion version = AsrModelVersion::v3;

    bool usesSplitFrontend() const { return version != AsrModelVersion::tdtCtc110m; }

    // The v2 set.
    static const std::set<std::string>& requiredModelNames();

    static MLModelConfiguration defaultConfiguration();
    // cpuOnly when the environment has CI (any value), else cpuAndNeuralEngine.
    static MLModelConfiguration optimizedConfiguration(bool enableFP16 = true);
    static platform::coreml::MLPredictionOptions optimizedPredictionOptions();
    static std::filesystem::path defaultCacheDirectory(AsrModelVersion version);
    static void checkPlatformSupport(AsrModelVersion version);
    static MLComputeUnits resolvedEncoderComputeUnits(AsrModelVersion version, MLComputeUnits configuration,
                                                      std::optional<MLComputeUnits> requested);
    static bool modelsExist(const std::filesystem::path& folder, AsrModelVersion version,
                            ParakeetEncoderPrecision precision);
    static bool modelsExist(const std::filesystem::path& folder);
    static std::optional<AsrModelVersion> inferredVersion(const std::filesystem::path& folder);

    // ---- Download (the folder is a repository folder; the version's own
    // folder name replaces its last component) ----
    static std::filesystem::path download(const std::optional<std::filesystem::path>& to, bool force,
                                          AsrModelVersion version, ParakeetEncoderPrecision precision,
                                          std::optional<MLComputeUnits> encoderComputeUnits = std::nullopt,
                                          const ProgressHandler& progressHandler = {},
                                          const CancellationToken& cancel = CancellationToken());

    // ---- Loading ----
    static AsrModels load(const std::filesystem::path& from, const std::optional<MLModelConfiguration>& configuration,
                          AsrModelVersion version, ParakeetEncoderPrecision precision,
                          std::optional<MLComputeUnits> encoderComputeUnits = std::nullopt,
                          const ProgressHandler& progressHandler = {},
                          const CancellationToken& cancel = CancellationToken());
    static AsrModels downloadAndLoad(const std::optional<std::filesystem::path>& to,
                                     const std::optional<MLModelConfiguration>& configuration,
                                     AsrModelVersion version = AsrModelVersion::v3,
                                     ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8,
                                     std::optional<MLComputeUnits> encoderComputeUnits = std::nullopt,
                                     const ProgressHandler& progressHandler = {},
                                     const CancellationToken& cancel = CancellationToken());
    static AsrModels loadFromCache(const std::optional<MLModelConfiguration>& configuration, AsrModelVersion version,
                                   std::optional<MLComputeUnits> encoderComputeUnits = std::nullopt,
                                   const ProgressHandler& progressHandler = {},
                                   const CancellationToken& cancel = CancellationToken());
    static AsrModels loadWithAutoRecovery(const std::optional<std::filesystem::path>& from,
                                          const std::optional<MLModelConfiguration>& configuration,
                                          std::optional<MLComputeUnits> encoderComputeUnits = std::nullopt,
                                          const ProgressHandler& progressHandler = {},
                                          const CancellationToken& cancel = CancellationToken());
    // The folder passed is used as it is: no hub, no ladder.
    static AsrModels loadLocal(const std::filesystem::path& from, AsrModelVersion version,
                               const std::optional<MLModelConfiguration>& configuration = std::nullopt,
                               ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8,
                               std::optional<MLComputeUnits> encoderComputeUnits = std::nullopt);
    // Whether the default folder's bundles load; never throws.
    static bool isModelValid(AsrModelVersion version, ParakeetEncoderPrecision precision);

    // An array of pieces, or an object of decimal ids to pieces.
    static Vocabulary parseVocabulary(const std::filesystem::path& path);
    static std::vector<EncoderLadderFunction> loadEncoderLadder(const std::filesystem::path& encoderBundle,
                                                                MLComputeUnits computeUnits,
                                                                const platform::coreml::MLModel& defaultEncoder);
};

// The repository folder of a version for a folder passed in: its parent, then
// the version's own folder name.
std::filesystem::path repositoryFolder(const std::filesystem::path& folder, AsrModelVersion version);

}  // namespace zov::speech
