// Canary prompts, languages and the model set's download and loading.
#include "speech/asr/canary/config.hpp"

#include <limits>
#include <stdexcept>

#include "platform/coreml/described_memory.hpp"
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

const AppLogger& logger() {
    static const AppLogger l("CanaryModels");
    return l;
}

struct LanguageRow {
    const char* code;
    std::int32_t tokenId;
};
constexpr LanguageRow kLanguages[] = {
    {"bg", 46},  {"hr", 58},  {"cs", 59},  {"da", 60},  {"nl", 62},  {"en", 64},  {"et", 66},
    {"fi", 70},  {"fr", 71},  {"de", 78},  {"el", 79},  {"hu", 89},  {"it", 99},  {"lv", 117},
    {"lt", 120}, {"mt", 127}, {"pl", 150}, {"pt", 151}, {"ro", 154}, {"ru", 157}, {"sk", 167},
    {"sl", 168}, {"es", 171}, {"sv", 175}, {"uk", 192},
};

}  // namespace

std::optional<CanaryLanguage> CanaryLanguage::fromRawValue(std::string_view code) {
    for (int i = 0; i < static_cast<int>(std::size(kLanguages)); ++i)
        if (code == kLanguages[i].code) return CanaryLanguage(static_cast<Case>(i));
    return std::nullopt;
}

const std::vector<CanaryLanguage>& CanaryLanguage::allCases() {
    static const std::vector<CanaryLanguage> all = [] {
        std::vector<CanaryLanguage> v;
        for (int i = 0; i < static_cast<int>(std::size(kLanguages)); ++i) v.emplace_back(static_cast<Case>(i));
        return v;
    }();
    return all;
}

std::string CanaryLanguage::rawValue() const { return kLanguages[case_].code; }
std::int32_t CanaryLanguage::tokenId() const { return kLanguages[case_].tokenId; }

std::vector<std::int32_t> CanaryConfig::makePrompt(CanaryLanguage source, CanaryLanguage target, bool pnc) {
    if (target != CanaryLanguage::english && source != CanaryLanguage::english && source != target)
        throw ASRError::processingFailed("canary-1b-v2 only supports translation to or from English; " +
                                         source.rawValue() + "\u2192" + target.rawValue() + " is not a trained task");
    return {16053, 7, 4, 16, source.tokenId(), target.tokenId(), pnc ? 5 : 6, 9, 11, 13};
}

VadSegmentationConfig CanaryConfig::vadSegmentation(double minSilence) {
    if (!(minSilence >= 0)) throw std::invalid_argument("minSilence must be zero or more");
    VadSegmentationConfig config;
    config.minSilenceDuration = minSilence;
    config.maxSpeechDuration = std::numeric_limits<double>::infinity();
    return config;
}

std::string CanaryModels::encoderName(CanaryPrecision precision) {
    using namespace ModelNames::Canary;
    switch (precision) {
    case CanaryPrecision::int4: return encoderInt4;
    case CanaryPrecision::fp16: return ModelNames::Canary::encoder;
    case CanaryPrecision::int8: return encoderInt8;
    }
    return encoderInt4;
}

std::string CanaryModels::decoderName(CanaryPrecision precision) {
    using namespace ModelNames::Canary;
    switch (precision) {
    case CanaryPrecision::int4: return decoderInt4;
    case CanaryPrecision::fp16: return ModelNames::Canary::decoder;
    case CanaryPrecision::int8: return decoderInt8;
    }
    return decoderInt4;
}

coreml::MLComputeUnits CanaryModels::encoderDecoderComputeUnits(CanaryPrecision precision) {
    return precision == CanaryPrecision::int8 ? coreml::MLComputeUnits::cpuOnly
                                              : coreml::MLComputeUnits::cpuAndNeuralEngine;
}

fs::path CanaryModels::modelFolder() {
    return MLModelConfigurationUtils::defaultModelsDirectory() / Repo(Repo::canary1bV2).folderName();
}

bool CanaryModels::modelsExist(const fs::path& at, CanaryPrecision precision) {
    std::error_code ec;
    for (const auto& name : ModelNames::Canary::requiredModels(precision))
        if (!fs::exists(at / name, ec)) return false;
    return true;
}

fs::path CanaryModels::download(CanaryPrecision precision, bool force, const ProgressHandler& progressHandler,
                                const CancellationToken& cancel) {
    const fs::path folder = modelFolder();
    if (force) {
        std::error_code ec;
        fs::remove_all(folder, ec);  // a failure to remove is ignored
    } else if (modelsExist(folder, precision)) {
        logger().info("Canary models already present at: " + folder.string());
        return folder;
    }
    logger().info("Downloading Canary models (" + rawValue(precision) + ") from HuggingFace...");
    ModelHub::download(Repo::canary1bV2, MLModelConfigurationUtils::defaultModelsDirectory(), rawValue(precision), {},
                       DownloadConfig::defaultConfig(), progressHandler, std::nullopt, cancel);
    logger().info("Successfully downloaded Canary models");
    return folder;
}

CanaryModels CanaryModels::load(const fs::path& from, CanaryPrecision precision) {
    using coreml::MLComputeUnits;
    const std::string notFound = "Canary model not found: ";
    const auto units = encoderDecoderComputeUnits(precision);
    auto preprocessor = loadNamedModel(from, ModelNames::Canary::preprocessor, MLComputeUnits::cpuOnly, notFound);
    auto encoder = loadNamedModel(from, encoderName(precision), units, notFound);
    auto decoder = loadNamedModel(from, decoderName(precision), units, notFound);
    auto projection = loadNamedModel(from, ModelNames::Canary::projection, MLComputeUnits::cpuAndNeuralEngine, notFound);
    Tokenizer tokenizer(from / ModelNames::Canary::vocabularyFile);
    CanaryModels models{std::move(preprocessor), std::move(encoder), std::move(decoder), std::move(projection),
                        std::move(tokenizer)};
    // Each window makes "input_ids" and "decoder_mask" of the context's
    // length, and every step's decoder output holds a row per position.
    const std::int64_t L = models.decoderContextLength();
    coreml::DescribedMemory memory((models.decoder.bundlePath() / "metadata.json").string());
    memory.add("input \"input_ids\"", {1, L}, coreml::MLMultiArrayDataType::int32);
    memory.add("input \"decoder_mask\"", {1, L}, coreml::MLMultiArrayDataType::float32);
    memory.add("output \"decoder\"", {1, L, CanaryConfig::encoderHidden}, coreml::MLMultiArrayDataType::float32);
    logger().info("Loaded Canary (encoder/decoder: " + rawValue(precision) + ")");
    return models;
}

std::int64_t CanaryModels::decoderContextLength() const {
    if (const auto* in = decoder.modelDescription().input("input_ids");
        in && in->multiArrayConstraint && !in->multiArrayConstraint->shape.empty())
        return in->multiArrayConstraint->shape.back();
    return CanaryConfig::maxDecoderSteps;
}

CanaryModels CanaryModels::downloadAndLoad(CanaryPrecision precision, const ProgressHandler& progressHandler,
                                           const CancellationToken& cancel) {
    return load(download(precision, false, progressHandler, cancel), precision);
}

}  // namespace zov::speech
