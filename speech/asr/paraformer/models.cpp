// Loading and fetching the Paraformer model set.
#include "speech/asr/paraformer/models.hpp"

#include "speech/asr/model_io.hpp"
#include "speech/runtime/asr_error.hpp"
#include "speech/runtime/logger.hpp"
#include "speech/runtime/model_cache.hpp"
#include "speech/runtime/model_configuration.hpp"
#include "speech/runtime/model_hub.hpp"

namespace zov::speech {

namespace fs = std::filesystem;
namespace coreml = platform::coreml;

namespace {

const AppLogger& paraformerModelsLogger() {
    static const AppLogger l("ParaformerModels");
    return l;
}


}  // namespace

int ParaformerConfig::pickEncoderBucket(std::int64_t frames) {
    for (int bucket : encoderBuckets)
        if (bucket >= frames) return bucket;
    return encoderBuckets.back();
}

std::optional<ParaformerPrecision> ParaformerPrecision::fromRawValue(std::string_view text) {
    if (text == "fp16") return ParaformerPrecision(fp16);
    if (text == "int8") return ParaformerPrecision(int8);
    return std::nullopt;
}

std::string ParaformerPrecision::encoderName() const {
    return case_ == fp16 ? ModelNames::ParaformerZh::encoder : ModelNames::ParaformerZh::encoderInt8;
}
std::string ParaformerPrecision::decoderName() const {
    return case_ == fp16 ? ModelNames::ParaformerZh::decoder : ModelNames::ParaformerZh::decoderInt8;
}

NameSet ParaformerModels::requiredFiles(ParaformerPrecision precision) {
    using namespace ModelNames::ParaformerZh;
    return {preprocessorFile, precision.encoderName() + ".mlmodelc", cifAlphasFile,
            precision.decoderName() + ".mlmodelc", vocabularyFile};
}

fs::path ParaformerModels::repositoryFolder() {
    return MLModelConfigurationUtils::defaultModelsDirectory() / Repo(Repo::paraformerLargeZh).folderName();
}

ParaformerModels ParaformerModels::load(const fs::path& from, ParaformerPrecision precision) {
    using coreml::MLComputeUnits;
    const std::string notFound = "Paraformer model not found: ";
    ParaformerModels m;
    m.preprocessor = loadNamedModel(from, ModelNames::ParaformerZh::preprocessor, MLComputeUnits::cpuOnly, notFound);
    m.encoder = loadNamedModel(from, precision.encoderName(), MLComputeUnits::cpuAndNeuralEngine, notFound);
    m.cifAlphas = loadNamedModel(from, ModelNames::ParaformerZh::cifAlphas, MLComputeUnits::cpuAndNeuralEngine, notFound);
    m.decoder = loadNamedModel(from, precision.decoderName(), MLComputeUnits::cpuAndNeuralEngine, notFound);
    auto vocabulary = readVocabularyFile(from / ModelNames::ParaformerZh::vocabularyFile);
    if (!vocabulary) throw ASRError::processingFailed("Failed to parse vocab.json (expected array or dict)");
    m.vocabulary = std::move(vocabulary->vocabulary);
    paraformerModelsLogger().info("Loaded Paraformer (encoder/decoder: " + precision.rawValue() +
                  ", vocab: " + std::to_string(m.vocabulary.size()) + ")");
    return m;
}

ParaformerModels ParaformerModels::downloadAndLoad(ParaformerPrecision precision, const ProgressHandler& progressHandler,
                                                   const CancellationToken& cancel) {
    const fs::path root = MLModelConfigurationUtils::defaultModelsDirectory();
    const fs::path folder = repositoryFolder();
    return ModelHub::loadWithRecovery(
        Repo::paraformerLargeZh, root, requiredFiles(precision), std::nullopt, DownloadConfig::defaultConfig(),
        progressHandler, [&] { return load(folder, precision); }, cancel);
}

fs::path ParaformerModels::download(ParaformerPrecision precision, bool force, const ProgressHandler& progressHandler,
                                    const CancellationToken& cancel) {
    const fs::path folder = repositoryFolder();
    if (force) {
        std::error_code ec;
        fs::remove_all(folder, ec);  // a failure to delete is ignored
    } else if (modelsExist(folder, precision)) {
        paraformerModelsLogger().info("Paraformer models already present at: " + folder.string());
        return folder;
    }
    paraformerModelsLogger().info("Downloading Paraformer models from HuggingFace...");
    ModelHub::download(Repo::paraformerLargeZh, MLModelConfigurationUtils::defaultModelsDirectory(), std::nullopt, {},
                       DownloadConfig::defaultConfig(), progressHandler, std::nullopt, cancel);
    paraformerModelsLogger().info("Successfully downloaded Paraformer models");
    return folder;
}

bool ParaformerModels::modelsExist(const fs::path& at, ParaformerPrecision precision) {
    return ModelCache::incompleteFiles(at, requiredFiles(precision)).empty();
}

}  // namespace zov::speech
