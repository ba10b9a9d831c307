#include "speech/asr/sensevoice/models.hpp"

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

const AppLogger& sensevoiceModelsLogger() {
    static const AppLogger l("SenseVoiceModels");
    return l;
}


}  // namespace

int SenseVoiceConfig::pickBucket(std::int64_t frames) {
    for (int bucket : buckets)
        if (bucket >= frames) return bucket;
    return buckets.back();
}

std::optional<SenseVoiceEncoderPrecision> SenseVoiceEncoderPrecision::fromRawValue(std::string_view text) {
    if (text == "fp16") return SenseVoiceEncoderPrecision(fp16);
    if (text == "int8") return SenseVoiceEncoderPrecision(int8);
    if (text == "fp32") return SenseVoiceEncoderPrecision(fp32);
    return std::nullopt;
}

std::string SenseVoiceEncoderPrecision::rawValue() const {
    switch (case_) {
    case fp16: return "fp16";
    case int8: return "int8";
    case fp32: return "fp32";
    }
    return "fp16";
}

std::string SenseVoiceEncoderPrecision::encoderName() const {
    switch (case_) {
    case int8: return ModelNames::SenseVoice::encoderInt8;
    case fp32: return ModelNames::SenseVoice::encoderFp32;
    case fp16: break;
    }
    return ModelNames::SenseVoice::encoder;
}

NameSet SenseVoiceModels::requiredFiles(SenseVoiceEncoderPrecision precision) {
    return {ModelNames::SenseVoice::preprocessorFile, precision.encoderName() + ".mlmodelc",
            ModelNames::SenseVoice::vocabularyFile};
}

fs::path SenseVoiceModels::repositoryFolder() {
    return MLModelConfigurationUtils::defaultModelsDirectory() / Repo(Repo::senseVoiceSmall).folderName();
}

SenseVoiceModels SenseVoiceModels::load(const fs::path& from, SenseVoiceEncoderPrecision precision) {
    using coreml::MLComputeUnits;
    SenseVoiceModels m;
    const std::string notFound = "SenseVoice model not found: ";
    m.preprocessor = loadNamedModel(from, ModelNames::SenseVoice::preprocessor, MLComputeUnits::cpuOnly, notFound);
    m.encoder = loadNamedModel(from, precision.encoderName(),
                               precision == SenseVoiceEncoderPrecision::fp32 ? MLComputeUnits::all
                                                                            : MLComputeUnits::cpuAndNeuralEngine,
                               notFound);
    auto vocabulary = readVocabularyFile(from / ModelNames::SenseVoice::vocabularyFile);
    if (!vocabulary) throw ASRError::processingFailed("Failed to parse vocab.json (expected array or dict)");
    m.vocabulary = std::move(vocabulary->vocabulary);
    sensevoiceModelsLogger().info("Loaded SenseVoice (encoder: " + precision.rawValue() +
                  ", vocab: " + std::to_string(m.vocabulary.size()) + ")");
    return m;
}

SenseVoiceModels SenseVoiceModels::downloadAndLoad(SenseVoiceEncoderPrecision precision,
                                                   const ProgressHandler& progressHandler,
                                                   const CancellationToken& cancel) {
    const fs::path folder = repositoryFolder();
    return ModelHub::loadWithRecovery(
        Repo::senseVoiceSmall, MLModelConfigurationUtils::defaultModelsDirectory(), requiredFiles(precision),
        precision.rawValue(), DownloadConfig::defaultConfig(), progressHandler,
        [&] { return load(folder, precision); }, cancel);
}

fs::path SenseVoiceModels::download(SenseVoiceEncoderPrecision precision, bool force,
                                    const ProgressHandler& progressHandler, const CancellationToken& cancel) {
    const fs::path folder = repositoryFolder();
    if (force) {
        std::error_code ec;
        fs::remove_all(folder, ec);  // a failure to remove is ignored
    } else if (modelsExist(folder, precision)) {
        sensevoiceModelsLogger().info("SenseVoice models already present at: " + folder.string());
        return folder;
    }
    sensevoiceModelsLogger().info("Downloading SenseVoice models from HuggingFace...");
    ModelHub::download(Repo::senseVoiceSmall, MLModelConfigurationUtils::defaultModelsDirectory(), precision.rawValue(),
                       {}, DownloadConfig::defaultConfig(), progressHandler, std::nullopt, cancel);
    sensevoiceModelsLogger().info("Successfully downloaded SenseVoice models");
    return folder;
}

bool SenseVoiceModels::modelsExist(const fs::path& at, SenseVoiceEncoderPrecision precision) {
    return ModelCache::incompleteFiles(at, requiredFiles(precision)).empty();
}

}  // namespace zov::speech
