#include "speech/asr/streaming/nemotron/streaming_manager.hpp"

#include "speech/asr/config.hpp"
#include "speech/asr/streaming/encoder_cache_manager.hpp"
#include "speech/asr/streaming/model_outputs.hpp"
#include "speech/asr/streaming/streaming_asr_utils.hpp"
#include "speech/runtime/model_catalogue.hpp"
#include "speech/runtime/model_configuration.hpp"
#include "speech/runtime/model_hub.hpp"

namespace zov::speech {

namespace cm = platform::coreml;
namespace fs = std::filesystem;
namespace names = ModelNames::NemotronStreaming;

StreamingNemotronAsrManager::StreamingNemotronAsrManager(std::optional<cm::MLModelConfiguration> configuration,
                                                         std::optional<NemotronChunkSize> requestedChunkSize)
    : logger_("NemotronStreaming"),
      requestedChunkSize_(requestedChunkSize),
      mlConfiguration_(configuration.value_or(MLModelConfigurationUtils::defaultConfiguration())) {}

std::string StreamingNemotronAsrManager::displayName() const {
    std::lock_guard lock(mutex_);
    return "Nemotron 0.6B (" + std::to_string(config_.chunkMs) + "ms)";
}

void StreamingNemotronAsrManager::setPartialCallback(TranscriptCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

NemotronStreamingConfig StreamingNemotronAsrManager::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}
cm::MLModelConfiguration StreamingNemotronAsrManager::mlConfiguration() const {
    std::lock_guard lock(mutex_);
    return mlConfiguration_;
}
std::int64_t StreamingNemotronAsrManager::processedChunks() const {
    std::lock_guard lock(mutex_);
    return processedChunks_;
}
std::int64_t StreamingNemotronAsrManager::absoluteFrameBase() const {
    std::lock_guard lock(mutex_);
    return absoluteFrameBase_;
}
std::size_t StreamingNemotronAsrManager::pendingSampleCount() const {
    std::lock_guard lock(mutex_);
    return audioBuffer_.size();
}
cm::MLMultiArray StreamingNemotronAsrManager::cacheChannel() const {
    std::lock_guard lock(mutex_);
    return cacheChannel_;
}
cm::MLMultiArray StreamingNemotronAsrManager::cacheLen() const {
    std::lock_guard lock(mutex_);
    return cacheLen_;
}

void StreamingNemotronAsrManager::loadModels(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    logger_.info("Loading Nemotron CoreML models from " + folder.string() + "...");
    if (fs::exists(folder / names::metadata)) {
        config_ = NemotronStreamingConfig::fromFile(folder / names::metadata);
        memory_ = cm::DescribedMemory((folder / names::metadata).string());
        logger_.info("Loaded config: " + std::to_string(config_.chunkMs) + "ms chunks, " +
                     std::to_string(config_.chunkMelFrames) + " mel frames");
    }
    melExtractor_.emplace(static_cast<int>(config_.melFeatures));
    encoder_ = cm::MLModel::load(folder / names::encoderInt8File, mlConfiguration_);
    decoder_ = cm::MLModel::load(folder / names::decoderFile, mlConfiguration_);
    joint_ = cm::MLModel::load(folder / names::jointFile, mlConfiguration_);
    if (fs::exists(folder / names::decoderJointFile)) {
        decoderJoint_ = cm::MLModel::load(folder / names::decoderJointFile, mlConfiguration_);
        logger_.info("Loaded fused decoder_joint (B1) \xE2\x80\x94 merged inner-loop path enabled");
    }
    tokenizer_ = std::make_shared<const Tokenizer>(folder / names::tokenizer);
    resetStates();
    if (!encoderProducesNonZeroOutput())
        throw ASRError::encoderInstantiationFailed(
            "Nemotron int8 encoder returned all-zero output on a load-time probe \xE2\x80\x94 the ANE program did "
            "not instantiate (see CoreML ANEProgramProcessRequestDirect status=0x12). This is the iPadOS "
            "cold-start failure in issue #739; re-download or update the encoder model.");
    resetStates();
    logger_.info("Nemotron models loaded successfully (" + std::to_string(config_.chunkMs) + "ms chunks).");
}

bool StreamingNemotronAsrManager::encoderProducesNonZeroOutput() {
    cm::MLMultiArray mel({1, config_.melFeatures, config_.totalMelFrames}, cm::MLMultiArrayDataType::float32);
    float* p = mel.data<float>();
    for (std::int64_t i = 0; i < mel.count(); ++i) p[i] = static_cast<float>(i % 17) * 0.01f + 0.1f;
    const cm::MLDictionaryFeatureProvider inputs(std::map<std::string, cm::MLMultiArray>{
        {"mel", mel},
        {"mel_length", StreamingOutputs::int32Array({1}, static_cast<std::int32_t>(config_.totalMelFrames))},
        {"cache_channel", cacheChannel_},
        {"cache_time", cacheTime_},
        {"cache_len", cacheLen_}});
    const auto result = encoder_->prediction(inputs);
    auto v = result.featureValue("encoded");
    auto encoded = v ? v->multiArrayValue() : std::nullopt;
    if (!encoded || !*encoded) throw ASRError::processingFailed("Encoder probe produced no `encoded` output");
    for (float f : StreamingOutputs::floats(*encoded))
        if (f != 0.0f) return true;
    return false;
}

void StreamingNemotronAsrManager::loadModels(const std::optional<fs::path>& modelsDirectory,
                                             const std::optional<cm::MLModelConfiguration>& configuration,
                                             const ProgressHandler& progressHandler) {
    std::lock_guard lock(mutex_);
    if (configuration) mlConfiguration_ = *configuration;
    const fs::path base = modelsDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const Repo repo = requestedChunkSize_ ? requestedChunkSize_->repo() : Repo(Repo::nemotronStreaming2240);
    const NameSet required{names::encoderInt8File, names::decoderFile, names::jointFile, names::tokenizer};
    ModelHub::loadWithRecovery(repo, base, required, std::nullopt, DownloadConfig::defaultConfig(), progressHandler,
                               [&] { loadModels(base / repo.folderName()); });
}

void StreamingNemotronAsrManager::resetStates() {
    auto caches = EncoderCacheManager::createInitialCaches({config_.cacheChannelShape, config_.cacheTimeShape, {1}});
    cacheChannel_ = caches.channel;
    cacheTime_ = caches.time;
    cacheLen_ = caches.len;
    cacheLen_.data<std::int32_t>()[0] = 1;
    melCache_ = cm::MLMultiArray();
    auto states = EncoderCacheManager::createDecoderStates(config_.decoderLayers, config_.decoderHidden, memory_);
    hState_ = states.h;
    cState_ = states.c;
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx);
}

void StreamingNemotronAsrManager::reset() {
    std::lock_guard lock(mutex_);
    audioBuffer_.clear();
    accumulatedTokenIds_.clear();
    accumulatedTokenTimings_.clear();
    lastFinishTokenTimings_.clear();
    processedChunks_ = 0;
    absoluteFrameBase_ = 0;
    try {
        resetStates();
    } catch (const std::exception& e) {
        logger_.error(std::string("Failed to reset states: ") + e.what());
    }
}

void StreamingNemotronAsrManager::cleanup() {
    std::lock_guard lock(mutex_);
    reset();
    melExtractor_.reset();
    encoder_.reset();
    decoder_.reset();
    joint_.reset();
    decoderJoint_.reset();
    tokenizer_.reset();
    cacheChannel_ = cacheTime_ = cacheLen_ = melCache_ = hState_ = cState_ = cm::MLMultiArray();
    logger_.info("StreamingNemotronAsrManager resources cleaned up");
}

void StreamingNemotronAsrManager::requireModels() const {
    if (!melExtractor_ || !encoder_ || !decoder_ || !joint_) throw ASRError::notInitialized();
}

void StreamingNemotronAsrManager::appendAudio(const platform::media::PCMBuffer& buffer) {
    std::lock_guard lock(mutex_);
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, audioBuffer_);
}

std::string StreamingNemotronAsrManager::process(const platform::media::PCMBuffer& buffer,
                                                 const CancellationToken& cancel) {
    std::lock_guard lock(mutex_);
    requireModels();
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, audioBuffer_);
    processPending(cancel);
    return "";
}

void StreamingNemotronAsrManager::processBufferedAudio(const CancellationToken& cancel) {
    std::lock_guard lock(mutex_);
    requireModels();
    processPending(cancel);
}

void StreamingNemotronAsrManager::processPending(const CancellationToken& cancel) {
    const auto chunk = static_cast<std::size_t>(config_.chunkSamples());
    while (audioBuffer_.size() >= chunk) {
        cancel.checkCancelled();
        deliver(processChunk(std::span<const float>(audioBuffer_.data(), chunk), chunk));
    }
}

void StreamingNemotronAsrManager::deliver(const std::optional<std::string>& text) const {
    if (text && partialCallback_) {
        auto cb = partialCallback_;
        cb(*text);
    }
}

std::pair<std::string, std::vector<TokenTiming>> StreamingNemotronAsrManager::finishWithTokenTimings(
    const CancellationToken& cancel) {
    std::lock_guard lock(mutex_);
    cancel.checkCancelled();
    if (!tokenizer_) throw ASRError::notInitialized();
    requireModels();
    // Every whole chunk first: nothing appended is dropped.
    processPending(cancel);
    if (!audioBuffer_.empty()) {
        std::vector<float> last(audioBuffer_);
        last.resize(static_cast<std::size_t>(config_.chunkSamples()), 0.0f);
        deliver(processChunk(last, audioBuffer_.size()));
    }
    std::string text = transcriptLocked();
    lastFinishTokenTimings_ = accumulatedTokenTimings_;
    accumulatedTokenIds_.clear();
    accumulatedTokenTimings_.clear();
    return {text, lastFinishTokenTimings_};
}

std::string StreamingNemotronAsrManager::finish(const CancellationToken& cancel) {
    return finishWithTokenTimings(cancel).first;
}

std::string StreamingNemotronAsrManager::transcriptLocked() const {
    return tokenizer_ ? tokenizer_->decode(accumulatedTokenIds_) : "";
}

std::string StreamingNemotronAsrManager::getPartialTranscript() const {
    std::lock_guard lock(mutex_);
    return transcriptLocked();
}

std::vector<TokenTiming> StreamingNemotronAsrManager::getTokenTimings() const {
    std::lock_guard lock(mutex_);
    return accumulatedTokenTimings_;
}

}  // namespace zov::speech
