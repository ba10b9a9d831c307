// The recogniser's state, model installation and services.
#include "speech/asr/tdt/manager.hpp"

#include "speech/runtime/array_cache.hpp"

namespace zov::speech {

AsrManager::AsrManager(ASRConfig config, std::optional<AsrModels> models)
    : logger_("ASR"), config_(std::move(config)), progressEmitter_(std::make_shared<ProgressEmitter>()) {
    punctuationTokenIds_ = std::set<int>(ASRConstants::punctuationTokens.begin(), ASRConstants::punctuationTokens.end());
    if (models) install(*models);
    // Warms the pool with the arrays every short transcription needs. Done in
    // line: it takes a millisecond and no later call then races it.
    sharedMLArrayCache().prewarm({{{1, ASRConstants::maxModelSamples}, MLMultiArrayDataType::float32},
                                  {{1}, MLMultiArrayDataType::int32},
                                  {{2, 1, kDecoderProjectionSize}, MLMultiArrayDataType::float32}});
    progressEmitter_->ensureSession();
}

AsrManager::~AsrManager() = default;

// ---- Fields ----

std::optional<MLModel> AsrManager::preprocessorModel() const {
    std::lock_guard lock(mutex_);
    return preprocessorModel_;
}
void AsrManager::setPreprocessorModel(std::optional<MLModel> model) {
    std::lock_guard lock(mutex_);
    preprocessorModel_ = std::move(model);
}
std::optional<MLModel> AsrManager::encoderModel() const {
    std::lock_guard lock(mutex_);
    return encoderModel_;
}
void AsrManager::setEncoderModel(std::optional<MLModel> model) {
    std::lock_guard lock(mutex_);
    encoderModel_ = std::move(model);
}
std::vector<EncoderLadderFunction> AsrManager::encoderLadder() const {
    std::lock_guard lock(mutex_);
    return encoderLadder_;
}
void AsrManager::setEncoderLadder(std::vector<EncoderLadderFunction> ladder) {
    std::lock_guard lock(mutex_);
    encoderLadder_ = std::move(ladder);
}
std::optional<MLModel> AsrManager::decoderModel() const {
    std::lock_guard lock(mutex_);
    return decoderModel_;
}
void AsrManager::setDecoderModel(std::optional<MLModel> model) {
    std::lock_guard lock(mutex_);
    decoderModel_ = std::move(model);
}
std::optional<MLModel> AsrManager::jointModel() const {
    std::lock_guard lock(mutex_);
    return jointModel_;
}
void AsrManager::setJointModel(std::optional<MLModel> model) {
    std::lock_guard lock(mutex_);
    jointModel_ = std::move(model);
}
std::optional<AsrModels> AsrManager::asrModels() const {
    std::lock_guard lock(mutex_);
    return asrModels_;
}
Vocabulary AsrManager::vocabulary() const {
    std::lock_guard lock(mutex_);
    return vocabulary_;
}
void AsrManager::setVocabulary(Vocabulary vocabulary) {
    std::lock_guard lock(mutex_);
    vocabulary_ = std::move(vocabulary);
}
std::set<int> AsrManager::punctuationTokenIds() const {
    std::lock_guard lock(mutex_);
    return punctuationTokenIds_;
}
void AsrManager::setPunctuationTokenIds(std::set<int> ids) {
    std::lock_guard lock(mutex_);
    punctuationTokenIds_ = std::move(ids);
}

MLPredictionOptions& AsrManager::predictionOptions() {
    if (!predictionOptions_) predictionOptions_.emplace();
    return *predictionOptions_;
}

// ---- Installation ----

void AsrManager::install(const AsrModels& m) {
    asrModels_ = m;
    preprocessorModel_ = m.preprocessor;
    encoderModel_ = m.encoder;
    encoderLadder_ = m.encoderLadder;
    decoderModel_ = m.decoder;
    jointModel_ = m.joint;
    vocabulary_ = m.vocabulary;
    punctuationTokenIds_ = ASRConstants::punctuationTokenIds(vocabulary_);
}

void AsrManager::loadModels(const AsrModels& models) {
    std::lock_guard lock(mutex_);
    logger_.info("Loading AsrManager with provided models");
    install(models);
    logger_.info("AsrManager loaded successfully with provided models");
}

// ---- Views ----

int AsrManager::decoderLayerCount() const {
    std::lock_guard lock(mutex_);
    return asrModels_ ? asrModels_->version.decoderLayers() : 2;
}

std::optional<AsrModelVersion> AsrManager::modelVersion() const {
    std::lock_guard lock(mutex_);
    if (!asrModels_) return std::nullopt;
    return asrModels_->version;
}

bool AsrManager::hasEncoderLadder() const {
    std::lock_guard lock(mutex_);
    return !encoderLadder_.empty();
}

std::vector<double> AsrManager::encoderLadderSeconds() const {
    std::lock_guard lock(mutex_);
    std::vector<double> seconds;
    for (const auto& f : encoderLadder_) seconds.push_back(f.seconds);
    return seconds;
}

bool AsrManager::melChunkContext() const {
    std::lock_guard lock(mutex_);
    if (config_.melChunkContextOverride) return *config_.melChunkContextOverride;
    if (!asrModels_) return true;
    return asrModels_->version == AsrModelVersion::v2 || asrModels_->version == AsrModelVersion::tdtCtc110m;
}

bool AsrManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    if (!decoderModel_ || !jointModel_) return false;
    if (!asrModels_ || asrModels_->version.hasFusedEncoder()) return preprocessorModel_.has_value();
    return preprocessorModel_.has_value() && encoderModel_.has_value();
}

// ---- Services ----

void AsrManager::setWindowHandler(WindowHandler handler) {
    std::lock_guard lock(mutex_);
    windowHandler_ = std::move(handler);
}

void AsrManager::reportWindow(int index, int windowCount, int startFrame, int endFrame,
                              const std::vector<int>& tokenIds) {
    std::lock_guard lock(mutex_);
    if (!windowHandler_) return;
    WindowProgress p{index, windowCount, startFrame * ASRConstants::secondsPerEncoderFrame,
                     endFrame * ASRConstants::secondsPerEncoderFrame, convertTokensToText(tokenIds)};
    windowHandler_(p);
}

std::unique_ptr<AsrManager> AsrManager::makeWorkerClone() {
    std::lock_guard lock(mutex_);
    if (!asrModels_) return nullptr;
    return std::make_unique<AsrManager>(config_, asrModels_);
}

ProgressStream AsrManager::transcriptionProgressStream() { return progressEmitter_->ensureSession(); }

MLDictionaryFeatureProvider AsrManager::createFeatureProvider(
    const std::vector<std::pair<std::string, MLMultiArray>>& features) {
    std::map<std::string, MLFeatureValue> dictionary;
    for (const auto& [name, array] : features) dictionary[name] = MLFeatureValue(array);
    return MLDictionaryFeatureProvider(std::move(dictionary));
}

MLDictionaryFeatureProvider AsrManager::preparePreprocessorInput(std::span<const float> samples,
                                                                 std::optional<int> actualLength) {
    const auto n = static_cast<std::int64_t>(samples.size());
    MLMultiArray audio = sharedMLArrayCache().getArray({1, n}, MLMultiArrayDataType::float32);
    float* p = audio.data<float>();
    const std::int64_t stride = audio.strides()[1];
    if (stride == 1) {
        std::copy(samples.begin(), samples.end(), p);
    } else {
        for (std::int64_t i = 0; i < n; ++i) p[i * stride] = samples[static_cast<size_t>(i)];
    }
    MLMultiArray length({1}, MLMultiArrayDataType::int32);
    length.data<std::int32_t>()[0] = actualLength ? *actualLength : static_cast<std::int32_t>(n);
    return createFeatureProvider({{"audio_signal", audio}, {"audio_length", length}});
}

void AsrManager::reset() { sharedMLArrayCache().clear(); }

void AsrManager::cleanup() {
    std::lock_guard lock(mutex_);
    asrModels_.reset();
    preprocessorModel_.reset();
    encoderModel_.reset();
    decoderModel_.reset();
    jointModel_.reset();
    encoderLadder_.clear();
    sharedMLArrayCache().clear();
    logger_.info("AsrManager resources cleaned up");
}

// ---- Text ----

std::string AsrManager::normalizedTimingToken(const std::string& piece) {
    const std::string& marker = ASRConstants::sentencePieceWordBoundary;
    std::string out;
    for (size_t i = 0; i < piece.size();) {
        if (piece.compare(i, marker.size(), marker) == 0) {
            out += ' ';
            i += marker.size();
        } else {
            out += piece[i++];
        }
    }
    return out;
}

std::string AsrManager::convertTokensToText(const std::vector<int>& tokenIds) const {
    std::lock_guard lock(mutex_);
    if (tokenIds.empty()) return "";
    std::string joined;
    for (int id : tokenIds) {
        auto it = vocabulary_.find(id);
        if (it == vocabulary_.end()) continue;
        if (it->second.empty() || it->second == ASRConstants::sentencePieceUnknownToken) continue;
        joined += it->second;
    }
    std::string text = normalizedTimingToken(joined);
    size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = text.find_last_not_of(" \t");
    return text.substr(b, e - b + 1);
}

MLMultiArray AsrManager::extractFeatureValue(const MLFeatureProvider& output, const std::string& key,
                                             const std::string& errorMessage) {
    return TdtDecoderV3::extractFeatureValue(output, key, errorMessage);
}

std::vector<std::string> AsrManager::piecesOf(const std::vector<int>& ids) const {
    std::vector<std::string> pieces;
    pieces.reserve(ids.size());
    for (int id : ids) {
        auto it = vocabulary_.find(id);
        pieces.push_back(it == vocabulary_.end() ? std::string() : it->second);
    }
    return pieces;
}

}  // namespace zov::speech
