#include "speech/asr/boosting/ctc_models.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "platform/base/util.hpp"
#include "platform/coreml/model.hpp"
#include "speech/asr/tdt/models.hpp"
#include "speech/asr/boosting/ctc_tokenizer.hpp"
#include "speech/asr/boosting/constants.hpp"
#include "speech/runtime/logger.hpp"
#include "speech/runtime/model_catalogue.hpp"
#include "speech/runtime/model_hub.hpp"

namespace zov::speech {

namespace fs = std::filesystem;
using platform::coreml::computeUnitsName;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;
using platform::coreml::MLModelConfiguration;

namespace {

const AppLogger& ctcLogger() {
    static const AppLogger logger("CtcModels");
    return logger;
}

const std::string kMel = "MelSpectrogram.mlmodelc";
const std::string kEncoder = "AudioEncoder.mlmodelc";

std::map<std::string, MLModel> acquire(CtcModelVariant variant, const std::string& name, const fs::path& directory,
                                       MLComputeUnits units) {
    return ModelHub::loadModels(variant.repo(), {name}, directory, units, std::nullopt,
                                DownloadConfig::defaultConfig());
}

MLModel loadDirectBundle(const fs::path& bundle, const std::string& name, const MLModelConfiguration& config) {
    std::error_code ec;
    if (!fs::exists(bundle, ec)) throw AsrModelsError::modelNotFound(name, bundle);
    try {
        MLModel m = MLModel::load(bundle, config);
        ctcLogger().info("Loaded " + name + " directly from: " + bundle.string());
        return m;
    } catch (const std::exception& e) {
        if (isCancellation(e)) throw;
        ctcLogger().info("Direct load failed, attempting compilation...");
        return MLModel::load(MLModel::compileModel(bundle), config);
    }
}

}  // namespace

std::optional<CtcModelVariant> CtcModelVariant::fromRawValue(std::string_view raw) {
    if (raw == "ctc110m") return CtcModelVariant(ctc110m);
    if (raw == "ctc06b") return CtcModelVariant(ctc06b);
    return std::nullopt;
}

const std::vector<CtcModelVariant>& CtcModelVariant::allCases() {
    static const std::vector<CtcModelVariant> all{ctc110m, ctc06b};
    return all;
}

std::string CtcModelVariant::rawValue() const { return case_ == ctc110m ? "ctc110m" : "ctc06b"; }

std::string CtcModelVariant::displayName() const {
    return case_ == ctc110m ? "Parakeet CTC 110M (hybrid)" : "Parakeet CTC 0.6B (pure)";
}

Repo CtcModelVariant::repo() const { return case_ == ctc110m ? Repo::parakeetCtc110m : Repo::parakeetCtc06b; }

MLModelConfiguration CtcModels::defaultConfiguration() {
    MLModelConfiguration c;
    c.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    c.allowLowPrecisionAccumulationOnGPU = true;
    return c;
}

MLModelConfiguration CtcModels::melSpectrogramConfiguration() {
    MLModelConfiguration c;
    c.computeUnits = MLComputeUnits::cpuOnly;
    c.allowLowPrecisionAccumulationOnGPU = true;
    return c;
}

fs::path CtcModels::defaultCacheDirectory(CtcModelVariant variant) {
    return applicationSupportDirectory() / "PexlaAudio" / "Models" / variant.repo().folderName();
}

bool CtcModels::modelsExist(const fs::path& at) {
    std::error_code ec;
    for (const auto& name : ModelNames::CTC::requiredModels())
        if (!fs::exists(at / name, ec)) return false;
    return fs::exists(at / "vocab.json", ec);
}

fs::path CtcModels::download(const std::optional<fs::path>& to, CtcModelVariant variant, bool force) {
    const fs::path folder = to ? *to : defaultCacheDirectory(variant);
    ctcLogger().info("Preparing CTC models (" + variant.displayName() + ") at: " + folder.string());
    const fs::path directory = folder.parent_path();
    if (force) {
        // Only the repository's own folder is ours to delete: a caller's folder
        // named something else may hold unrelated files.
        const fs::path repoFolder = directory / variant.repo().folderName();
        std::error_code ec;
        if (fs::exists(fs::symlink_status(repoFolder, ec))) fs::remove_all(repoFolder);  // throws on failure
    } else if (modelsExist(folder)) {
        ctcLogger().info("CTC models already present at: " + folder.string());
        return folder;
    }
    acquire(variant, kMel, directory, MLComputeUnits::cpuOnly);
    acquire(variant, kEncoder, directory, MLComputeUnits::cpuAndNeuralEngine);
    ctcLogger().info("Successfully downloaded CTC models (" + variant.displayName() + ")");
    return folder;
}

CtcModels CtcModels::load(const fs::path& from, CtcModelVariant variant) {
    ctcLogger().info("Loading CTC models (" + variant.displayName() + ") from: " + from.string());
    const fs::path directory = from.parent_path();
    const auto config = defaultConfiguration();
    auto melResult = acquire(variant, kMel, directory, MLComputeUnits::cpuOnly);
    auto encResult = acquire(variant, kEncoder, directory, config.computeUnits);
    auto mel = melResult.find(kMel);
    auto enc = encResult.find(kEncoder);
    if (mel == melResult.end() || enc == encResult.end())
        throw AsrModelsError::loadingFailed("Failed to load CTC MelSpectrogram or AudioEncoder models");
    auto vocabulary = loadVocabulary(from);
    ctcLogger().info("Successfully loaded CTC models (" + variant.displayName() + ") and vocabulary");
    return CtcModels{mel->second, enc->second, config, std::move(vocabulary), variant};
}

CtcModels CtcModels::loadDirect(const fs::path& from, CtcModelVariant variant) {
    ctcLogger().info("Loading CTC models directly from: " + from.string());
    const auto encoderConfig = defaultConfiguration();
    const auto melConfig = melSpectrogramConfiguration();
    MLModel mel = loadDirectBundle(from / kMel, "MelSpectrogram", melConfig);
    MLModel enc = loadDirectBundle(from / kEncoder, "AudioEncoder", encoderConfig);
    ctcLogger().info("CTC encoder loaded with computeUnits: " + computeUnitsName(encoderConfig.computeUnits) +
                     " (MelSpectrogram: cpuOnly)");
    auto vocabulary = loadVocabulary(from);
    ctcLogger().info("Successfully loaded CTC models directly (" + std::to_string(vocabulary.size()) +
                     " vocab tokens)");
    return CtcModels{mel, enc, encoderConfig, std::move(vocabulary), variant};
}

CtcModels CtcModels::downloadAndLoad(const std::optional<fs::path>& to, CtcModelVariant variant) {
    return load(download(to, variant, false), variant);
}

std::map<int, std::string> CtcModels::loadVocabulary(const fs::path& folder) {
    const fs::path file = folder / "vocab.json";
    std::error_code ec;
    if (!fs::exists(file, ec)) throw AsrModelsError::modelNotFound("vocab.json", file);
    const auto json = nlohmann::json::parse(readFile(file), nullptr, false);
    if (json.is_discarded()) throw AsrModelsError::loadingFailed("CTC vocab.json is not JSON: " + file.string());
    // A table of another shape would silently give blank id 0: refuse it.
    if (!json.is_object())
        throw AsrModelsError::loadingFailed("CTC vocab.json is not an object of token ids to texts: " + file.string());
    std::map<int, std::string> vocab;
    for (auto it = json.begin(); it != json.end(); ++it) {
        if (!it->is_string())
            throw AsrModelsError::loadingFailed("CTC vocab.json holds a value that is not text: " + file.string());
        auto id = ContextBiasingConstants::parseEnvInt(it.key());
        if (!id || *id < std::numeric_limits<int>::min() || *id > std::numeric_limits<int>::max()) continue;
        vocab[static_cast<int>(*id)] = it->get<std::string>();
    }
    if (vocab.empty()) throw AsrModelsError::loadingFailed("CTC vocab.json holds no token ids: " + file.string());
    ctcLogger().info("Loaded CTC vocabulary with " + std::to_string(vocab.size()) + " tokens from " + file.string());
    return vocab;
}

CustomVocabularyContext::WithModels CustomVocabularyContext::loadWithCtcTokens(const std::string& path,
                                                                               CtcModelVariant ctcVariant) {
    auto folder = CtcModels::download(std::nullopt, ctcVariant, false);
    auto models = CtcModels::load(folder, ctcVariant);
    auto vocab = loadVocabularyFile(fs::path(path));
    auto tokenizer = CtcTokenizer::load(CtcModels::defaultCacheDirectory(ctcVariant));
    CustomVocabularyContext out = vocab;
    out.terms.clear();
    for (const auto& t : vocab.terms) {
        auto ids = tokenizer->encode(t.text);
        if (ids.empty()) continue;
        out.terms.emplace_back(t.text, t.weight, t.aliases, std::nullopt, ids, t.minSimilarity);
    }
    return {std::move(out), std::move(models)};
}

}  // namespace zov::speech
