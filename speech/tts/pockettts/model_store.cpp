#include "speech/tts/pockettts/model_store.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/base/util.hpp"
#include "platform/coreml/capabilities.hpp"
#include "speech/runtime/model_catalogue.hpp"
#include "speech/tts/pockettts/constants_loader.hpp"
#include "speech/tts/pockettts/resource_downloader.hpp"

namespace zov::speech {

namespace fs = std::filesystem;
namespace names = ModelNames::PocketTTS;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModelConfiguration;

namespace {

std::string seconds(std::chrono::steady_clock::time_point start) {
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", s);
    return text;
}

MLModelConfiguration configuration(MLComputeUnits units, std::optional<std::string> function = std::nullopt) {
    MLModelConfiguration config;
    config.computeUnits = units;
    config.functionName = std::move(function);
    return config;
}

template <class T>
const T& require(const std::optional<T>& value, const std::string& message) {
    if (!value) throw PocketTTSError::modelNotFound(message);
    return *value;
}

}  // namespace

// What one load produces; stored only when complete.
struct PocketTtsModelStore::Loaded {
    std::optional<MLModel> cond, flowlm, flow, mimi;
    std::optional<PocketTtsStateModels> state;
    std::optional<PocketTtsLayerKeys> condKeys, flowlmKeys;
    std::optional<PocketTtsMimiKeys> mimiKeys;
    // The model's one account: the state bundle's states, then the Mimi decoder's.
    platform::coreml::DescribedMemory memory{""};
};

PocketTtsModelStore::PocketTtsModelStore(PocketTtsLanguage language, std::optional<fs::path> directory,
                                         PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                         PocketTtsComputeUnits computeUnits)
    : directory_(std::move(directory)),
      language_(language),
      precision_(precision),
      placement_(placement),
      computeUnits_(computeUnits) {}

void PocketTtsModelStore::loadIfNeeded(const CancellationToken& cancel) {
    std::lock_guard lock(mutex_);
    if (condStepModel_ || stateModelsStore_) return;
    const fs::path root =
        PocketTtsResourceDownloader::ensureModels(language_, directory_, precision_, placement_, {}, cancel);
    languageRootDirectory_ = root;
    logger_.info("Loading PocketTTS CoreML models (language=" + rawValue(language_) +
                 ", precision=" + caseName(precision_) + ")...");
    const int layers = transformerLayers(language_);
    Loaded loaded;
    if (placement_ == PocketTtsModelPlacement::aneState) {
        if (!platform::coreml::isOperatingSystemAtLeast(15))
            throw PocketTTSError::processingFailed(
                "PocketTTS `.aneState` placement requires macOS 15+/iOS 18+ (MLState and multifunction CoreML "
                "models).");
        loadStatePipeline(root, loaded);
    } else {
        const bool ane = placement_ == PocketTtsModelPlacement::ane;
        const auto units = computeUnits_.resolved(placement_);
        const std::string condFile = ane ? names::condPrefillAneFile : names::condPrefillFile;
        const std::string flowlmFile = ane ? names::flowlmStepAneFile : names::flowlmStepFile(precision_);
        const auto start = std::chrono::steady_clock::now();
        auto load = [&](const std::string& file, MLComputeUnits u) {
            MLModel model = MLModel::load(root / file, configuration(u));
            logger_.info("Loaded " + file + " (computeUnits=" + pocketTtsLabel(u) + ")");
            return model;
        };
        loaded.cond = load(condFile, units.conditioner);
        loaded.flowlm = load(flowlmFile, units.flowLM);
        loaded.flow = load(names::flowDecoderFusedFile, units.flowDecoder);
        loaded.mimi = load(names::mimiDecoderFile, units.mimiDecoder);
        using Kind = PocketTtsLayerKeys::ModelKind;
        if (ane) {
            loaded.condKeys = PocketTtsLayerKeys::aneKeys(layers, Kind::cond);
            loaded.flowlmKeys = PocketTtsLayerKeys::aneKeys(layers, Kind::flowlm);
        } else {
            loaded.condKeys = PocketTtsLayerKeys::discover(*loaded.cond, Kind::cond, layers, "cond_prefill");
            loaded.flowlmKeys = PocketTtsLayerKeys::discover(*loaded.flowlm, Kind::flowlm, layers, "flowlm_step");
        }
        loaded.mimiKeys = PocketTtsMimiKeys::discover(*loaded.mimi, loaded.memory);
        logger_.info("All PocketTTS models loaded in " + seconds(start) + "s");
    }
    auto constants = PocketTtsConstantsLoader::load(root);
    logger_.info("PocketTTS constants loaded");

    condStepModel_ = loaded.cond;
    condPrefillModel_ = loaded.cond;
    flowlmStepModel_ = loaded.flowlm;
    flowDecoderModel_ = loaded.flow;
    mimiDecoderModel_ = loaded.mimi;
    stateModelsStore_ = loaded.state;
    condLayerKeys_ = loaded.condKeys;
    condPrefillLayerKeys_ = loaded.condKeys;
    flowlmLayerKeys_ = loaded.flowlmKeys;
    mimiDecoderKeysCache_ = loaded.mimiKeys;
    constantsBundle_ = std::move(constants);
}

void PocketTtsModelStore::loadStatePipeline(const fs::path& languageRoot, Loaded& loaded) const {
    const auto start = std::chrono::steady_clock::now();
    const MLComputeUnits stateUnits = computeUnits_.flowLM.value_or(MLComputeUnits::cpuAndNeuralEngine);
    const fs::path bundle = languageRoot / names::pocketStateFile;
    loaded.state = PocketTtsStateModels{MLModel::load(bundle, configuration(stateUnits, "prefill")),
                                        MLModel::load(bundle, configuration(stateUnits, "generate"))};
    logger_.info("Loaded pocket_state.mlmodelc (functions: prefill, generate; computeUnits=" +
                 pocketTtsLabel(stateUnits) + ")");
    const MLComputeUnits mimiUnits = computeUnits_.mimiDecoder.value_or(MLComputeUnits::cpuOnly);
    loaded.memory.addStates(loaded.state->generate);
    loaded.mimi = MLModel::load(languageRoot / names::mimiDecoderFile, configuration(mimiUnits));
    loaded.mimiKeys = PocketTtsMimiKeys::discover(*loaded.mimi, loaded.memory);
    logger_.info("Loaded mimi_decoder.mlmodelc (computeUnits=" + pocketTtsLabel(mimiUnits) + ")");
    logger_.info("PocketTTS state-pipeline models loaded in " + seconds(start) + "s");
}

platform::coreml::MLModel PocketTtsModelStore::condStep() const {
    std::lock_guard lock(mutex_);
    return require(condStepModel_, "PocketTTS cond_step model not loaded");
}
platform::coreml::MLModel PocketTtsModelStore::condPrefill() const {
    std::lock_guard lock(mutex_);
    return require(condPrefillModel_, "PocketTTS cond_prefill model not loaded");
}
platform::coreml::MLModel PocketTtsModelStore::flowlmStep() const {
    std::lock_guard lock(mutex_);
    return require(flowlmStepModel_, "PocketTTS flowlm_step model not loaded");
}
platform::coreml::MLModel PocketTtsModelStore::flowDecoder() const {
    std::lock_guard lock(mutex_);
    return require(flowDecoderModel_, "PocketTTS flow_decoder model not loaded");
}
platform::coreml::MLModel PocketTtsModelStore::mimiDecoder() const {
    std::lock_guard lock(mutex_);
    return require(mimiDecoderModel_, "PocketTTS mimi_decoder model not loaded");
}
platform::coreml::MLModel PocketTtsModelStore::mimiEncoder() const {
    std::lock_guard lock(mutex_);
    return require(mimiEncoderModel_, "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
}
PocketTtsStateModels PocketTtsModelStore::stateModels() const {
    std::lock_guard lock(mutex_);
    return require(stateModelsStore_, "PocketTTS state models not loaded");
}
PocketTtsLayerKeys PocketTtsModelStore::condStepLayerKeys() const {
    std::lock_guard lock(mutex_);
    return require(condLayerKeys_, "PocketTTS cond_step layer keys not discovered");
}
std::optional<PocketTtsLayerKeys> PocketTtsModelStore::condPrefillStepLayerKeys() const {
    std::lock_guard lock(mutex_);
    return condPrefillLayerKeys_;
}
PocketTtsLayerKeys PocketTtsModelStore::flowLMStepLayerKeys() const {
    std::lock_guard lock(mutex_);
    return require(flowlmLayerKeys_, "PocketTTS flowlm_step layer keys not discovered");
}
PocketTtsMimiKeys PocketTtsModelStore::mimiDecoderKeys() const {
    std::lock_guard lock(mutex_);
    return require(mimiDecoderKeysCache_, "PocketTTS mimi_decoder keys not discovered");
}
bool PocketTtsModelStore::hasCondPrefill() const {
    std::lock_guard lock(mutex_);
    return condPrefillModel_.has_value();
}
PocketTtsConstantsBundle PocketTtsModelStore::constants() const {
    std::lock_guard lock(mutex_);
    return require(constantsBundle_, "PocketTTS constants not loaded");
}
fs::path PocketTtsModelStore::repoDir() const {
    std::lock_guard lock(mutex_);
    return require(languageRootDirectory_, "PocketTTS repository not loaded");
}

PocketTtsVoiceData PocketTtsModelStore::voiceData(const std::string& name, const CancellationToken& cancel) {
    std::lock_guard lock(mutex_);
    if (auto it = voiceCache_.find(name); it != voiceCache_.end()) return it->second;
    const fs::path& root = require(languageRootDirectory_, "PocketTTS repository not loaded");
    auto voice = PocketTtsResourceDownloader::ensureVoice(name, language_, root, cancel);
    voiceCache_[name] = voice;
    return voice;
}

void PocketTtsModelStore::loadMimiEncoderIfNeeded(const CancellationToken& cancel) {
    std::lock_guard lock(mutex_);
    if (mimiEncoderModel_) return;
    const auto config = configuration(computeUnits_.mimiEncoder.value_or(MLComputeUnits::cpuAndGPU));
    if (!isEnglish(language_)) {
        if (auto packLocal = PocketTtsResourceDownloader::ensurePackMimiEncoder(language_, directory_, cancel)) {
            logger_.info("Loading pack-local Mimi encoder (" + rawValue(language_) + ")...");
            const auto start = std::chrono::steady_clock::now();
            mimiEncoderModel_ = MLModel::load(*packLocal, config);
            mimiEncoderIsPackLocal_ = true;
            logger_.info("Mimi encoder loaded in " + seconds(start) + "s");
            return;
        }
    }
    const fs::path shared = PocketTtsResourceDownloader::ensureMimiEncoder(directory_, cancel);
    logger_.info("Loading Mimi encoder for voice cloning...");
    const auto start = std::chrono::steady_clock::now();
    mimiEncoderModel_ = MLModel::load(shared, config);
    mimiEncoderIsPackLocal_ = false;
    logger_.info("Mimi encoder loaded in " + seconds(start) + "s");
}

bool PocketTtsModelStore::isMimiEncoderAvailable() const {
    std::lock_guard lock(mutex_);
    if (!languageRootDirectory_) return false;
    std::error_code ec;
    if (fs::exists(*languageRootDirectory_ / names::mimiEncoderV3File, ec)) return true;
    return fs::exists(languageRootDirectory_->parent_path().parent_path() / names::mimiEncoderFile, ec);
}

bool PocketTtsModelStore::mimiEncoderIsPackLocal() const {
    std::lock_guard lock(mutex_);
    return mimiEncoderIsPackLocal_;
}

std::optional<std::vector<float>> PocketTtsModelStore::loadFloatBin(const fs::path& file,
                                                                     std::size_t expectedCount) const {
    std::string bytes;
    try {
        bytes = readFile(file);
    } catch (...) {
        return std::nullopt;
    }
    if (bytes.size() != expectedCount * 4) {
        logger_.warning("PocketTTS projection file " + file.filename().string() + " has " +
                        std::to_string(bytes.size()) + " bytes, expected " + std::to_string(expectedCount * 4) +
                        "; ignoring.");
        return std::nullopt;
    }
    std::vector<float> values(expectedCount);
    if (expectedCount) std::memcpy(values.data(), bytes.data(), bytes.size());
    return values;
}

std::optional<PocketTtsVoiceCloner::SpeakerProjection> PocketTtsModelStore::loadSpeakerProjection() {
    std::lock_guard lock(mutex_);
    if (speakerProjectionCache_) return speakerProjectionCache_;
    if (!languageRootDirectory_) return std::nullopt;
    constexpr std::size_t count = 32768;
    const fs::path repo = languageRootDirectory_->parent_path().parent_path();
    auto pinv = loadFloatBin(repo / names::encoderRecoverPinvFile, count);
    std::optional<std::vector<float>> target;
    if (pinv) target = loadFloatBin(*languageRootDirectory_ / names::constantsBinDir / names::speakerProjWeightFile, count);
    if (pinv && target) {
        speakerProjectionCache_ = PocketTtsVoiceCloner::SpeakerProjection{std::move(*pinv), std::move(*target)};
        return speakerProjectionCache_;
    }
    const std::string raw = rawValue(language_);
    switch (language_) {
    case PocketTtsLanguage::german:
    case PocketTtsLanguage::italian:
    case PocketTtsLanguage::portuguese:
    case PocketTtsLanguage::spanish:
        logger_.warning("PocketTTS live voice cloning for the " + raw +
                        " (6-layer) pack requires the pack-local mimi_encoderv3.mlmodelc, which is unavailable — the "
                        "shared-encoder fallback produces garbled/truncated output for this pack. Retry once the "
                        "encoder can be downloaded, or use the 24-layer variant (" + raw + "_24l) (#793).");
        break;
    case PocketTtsLanguage::english2026Apr: break;
    default:
        logger_.warning("PocketTTS speaker projection assets missing for " + raw +
                        " (need encoder_recover_pinv.bin at repo root and speaker_proj_weight.bin in constants_bin). "
                        "Live voice cloning will not place the voice correctly until they are available (#793).");
    }
    return std::nullopt;
}

PocketTtsVoiceData PocketTtsModelStore::cloneVoice(const fs::path& audioFile) {
    const auto [encoder, projection] = cloningModels();
    return PocketTtsVoiceCloner::cloneVoice(audioFile, encoder, projection);
}

PocketTtsVoiceData PocketTtsModelStore::cloneVoice(std::span<const float> samples) {
    const auto [encoder, projection] = cloningModels();
    return PocketTtsVoiceCloner::cloneVoice(samples, encoder, projection);
}

std::pair<PocketTtsModelStore::MLModel, std::optional<PocketTtsVoiceCloner::SpeakerProjection>>
PocketTtsModelStore::cloningModels() {
    std::optional<MLModel> encoder;
    bool packLocal = false;
    {
        std::lock_guard lock(mutex_);
        encoder = mimiEncoderModel_;
        packLocal = mimiEncoderIsPackLocal_;
    }
    if (!encoder) throw PocketTTSError::modelNotFound("Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
    std::optional<PocketTtsVoiceCloner::SpeakerProjection> projection;
    if (!packLocal) projection = loadSpeakerProjection();
    return {*encoder, projection};
}

}  // namespace zov::speech
