#include "speech/asr/streaming/eou_asr_manager.hpp"

#include <cmath>
#include <fstream>

#include <nlohmann/json.hpp>

#include "speech/asr/config.hpp"
#include "speech/runtime/environment.hpp"
#include "speech/asr/streaming/encoder_cache_manager.hpp"
#include "speech/asr/streaming/model_outputs.hpp"
#include "speech/asr/streaming/streaming_asr_utils.hpp"
#include "speech/runtime/model_catalogue.hpp"
#include "speech/runtime/model_configuration.hpp"
#include "speech/runtime/model_hub.hpp"

namespace zov::speech {

namespace cm = platform::coreml;
namespace fs = std::filesystem;

namespace {
struct Geometry {
    int durationMs, chunkSamples, shiftSamples, melFrames, validOutputLen, preCacheSize;
    const char* subdirectory;
    int frameMs;
};
const Geometry& geometry(StreamingChunkSize::Case c) {
    static const Geometry table[] = {
        {160, 2560, 1280, 17, 2, 16, "160ms", 40},
        {630, 10080, 5120, 64, 4, 9, "320ms", 80},
        {1280, 20480, 20480, 129, 16, 16, "1280ms", 80},
    };
    return table[static_cast<int>(c)];
}
const std::string kFusedFile = "decoder_joint_decision_fused.mlmodelc";
}  // namespace

int StreamingChunkSize::durationMs() const { return geometry(case_).durationMs; }
int StreamingChunkSize::chunkSamples() const { return geometry(case_).chunkSamples; }
int StreamingChunkSize::shiftSamples() const { return geometry(case_).shiftSamples; }
int StreamingChunkSize::melFrames() const { return geometry(case_).melFrames; }
int StreamingChunkSize::validOutputLen() const { return geometry(case_).validOutputLen; }
int StreamingChunkSize::preCacheSize() const { return geometry(case_).preCacheSize; }
std::string StreamingChunkSize::modelSubdirectory() const { return geometry(case_).subdirectory; }
int StreamingChunkSize::frameMs() const { return geometry(case_).frameMs; }
Repo StreamingChunkSize::repo() const {
    switch (case_) {
    case ms160: return Repo::parakeetEou160;
    case ms320: return Repo::parakeetEou320;
    case ms1280: break;
    }
    return Repo::parakeetEou1280;
}

StreamingEouAsrManager::StreamingEouAsrManager(cm::MLModelConfiguration configuration, StreamingChunkSize chunkSize,
                                               int eouDebounceMs, bool debugFeatures)
    : logger_("StreamingEOU"),
      melProcessor_(std::make_unique<AudioMelSpectrogram>()),
      chunkSize_(chunkSize),
      eouDebounceMs_(eouDebounceMs),
      configuration_(std::move(configuration)),
      debugFeatures_(debugFeatures) {
    logger_.info("Initialized with chunk size: " + std::to_string(chunkSize_.durationMs()) +
                 "ms, EOU debounce: " + std::to_string(eouDebounceMs_) + "ms");
}

std::string StreamingEouAsrManager::displayName() const {
    return "Parakeet EOU 120M (" + std::to_string(chunkSize_.durationMs()) + "ms)";
}

cm::MLModelConfiguration StreamingEouAsrManager::configuration() const {
    std::lock_guard lock(mutex_);
    return configuration_;
}
bool StreamingEouAsrManager::eouDetected() const {
    std::lock_guard lock(mutex_);
    return eouDetected_;
}
int StreamingEouAsrManager::eouDebounceMs() const {
    std::lock_guard lock(mutex_);
    return eouDebounceMs_;
}
void StreamingEouAsrManager::setEouDebounceMs(int ms) {
    std::lock_guard lock(mutex_);
    eouDebounceMs_ = ms;
}
void StreamingEouAsrManager::setEouCallback(TranscriptCallback callback) {
    std::lock_guard lock(mutex_);
    eouCallback_ = std::move(callback);
}
void StreamingEouAsrManager::setPartialCallback(TranscriptCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}
std::int64_t StreamingEouAsrManager::processedChunks() const {
    std::lock_guard lock(mutex_);
    return processedChunks_;
}
std::int64_t StreamingEouAsrManager::totalSamplesProcessed() const {
    std::lock_guard lock(mutex_);
    return totalSamplesProcessed_;
}
std::size_t StreamingEouAsrManager::pendingSampleCount() const {
    std::lock_guard lock(mutex_);
    return audioBuffer_.size();
}

void StreamingEouAsrManager::loadModels(const std::optional<fs::path>& baseDirectory,
                                        const std::optional<cm::MLModelConfiguration>& configuration,
                                        const ProgressHandler& progressHandler) {
    std::lock_guard lock(mutex_);
    if (configuration) configuration_ = *configuration;
    const fs::path base =
        baseDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory() / "parakeet-eou-streaming");
    const Repo repo = chunkSize_.repo();
    const fs::path folder = base / repo.folderName();
    ModelHub::loadWithRecovery(repo, base, ModelNames::ParakeetEOU::requiredModels(), std::nullopt,
                               DownloadConfig(1800, 1048576, 120, 4), progressHandler,
                               [&] { loadModels(folder); });
}

void StreamingEouAsrManager::loadModels(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    logger_.info("Loading CoreML models from " + folder.string() + "...");
    streamingEncoder_ = cm::MLModel::load(folder / ModelNames::ParakeetEOU::encoderFile, configuration_);
    decoder_ = cm::MLModel::load(folder / ModelNames::ParakeetEOU::decoderFile, configuration_);
    joint_ = cm::MLModel::load(folder / ModelNames::ParakeetEOU::jointFile, configuration_);
    tokenizer_ = std::make_shared<const Tokenizer>(folder / ModelNames::ParakeetEOU::vocab);
    std::optional<cm::MLModel> fused;
    if (AsrEnvironment::value("PEXLA_EOU_FUSED") == std::optional<std::string>("1")) {
        if (fs::exists(folder / kFusedFile)) {
            fused = cm::MLModel::load(folder / kFusedFile, configuration_);
            logger_.info("PEXLA_EOU_FUSED=1: using fused decoder+joint_decision (1 dispatch per RNNT step)");
        } else {
            logger_.warning("PEXLA_EOU_FUSED=1 set but " + kFusedFile + " not found in " + folder.string() +
                            "; using reference decoder+joint path");
        }
    }
    rnntDecoder_ = std::make_unique<RnntDecoder>(*decoder_, *joint_, fused);
    resetCaches();
    audioBuffer_.clear();
    logger_.info("Models loaded successfully.");
}

void StreamingEouAsrManager::resetCaches() {
    preCache_ = EncoderCacheManager::createZeroArray({1, 128, chunkSize_.preCacheSize()},
                                                     cm::MLMultiArrayDataType::float32);
    auto caches = EncoderCacheManager::createInitialCaches({{17, 1, 70, 512}, {17, 1, 512, 8}, {1}});
    cacheLastChannel_ = caches.channel;
    cacheLastTime_ = caches.time;
    cacheLastChannelLen_ = caches.len;
}

void StreamingEouAsrManager::appendAudio(const platform::media::PCMBuffer& buffer) {
    std::lock_guard lock(mutex_);
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, audioBuffer_);
}

std::string StreamingEouAsrManager::process(const platform::media::PCMBuffer& buffer, const CancellationToken& cancel) {
    std::lock_guard lock(mutex_);
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, audioBuffer_);
    cancel.checkCancelled();
    processPending(cancel);
    return "";
}

void StreamingEouAsrManager::processBufferedAudio(const CancellationToken& cancel) {
    std::lock_guard lock(mutex_);
    processPending(cancel);
}

void StreamingEouAsrManager::processPending(const CancellationToken& cancel) {
    const auto chunk = static_cast<std::size_t>(chunkSize_.chunkSamples());
    const auto shift = static_cast<std::size_t>(chunkSize_.shiftSamples());
    while (audioBuffer_.size() >= chunk) {
        cancel.checkCancelled();
        const auto n = decodeChunk(std::span<const float>(audioBuffer_.data(), chunk),
                                   std::min(shift, audioBuffer_.size()));
        deliver(n);
    }
}

void StreamingEouAsrManager::requireLoaded() const {
    if (!streamingEncoder_ || !rnntDecoder_ || !preCache_ || !cacheLastChannel_ || !cacheLastTime_ ||
        !cacheLastChannelLen_)
        throw ASRError::notInitialized();
}

StreamingEouAsrManager::Notifications StreamingEouAsrManager::decodeChunk(std::span<const float> samples,
                                                                          std::size_t drop) {
    requireLoaded();
    const auto mel = melProcessor_->computeFlat(samples, 0);
    cm::MLMultiArray audio({1, 128, mel.numFrames}, cm::MLMultiArrayDataType::float32);
    std::copy(mel.mel.begin(), mel.mel.end(), audio.data<float>());
    const cm::MLDictionaryFeatureProvider inputs(std::map<std::string, cm::MLMultiArray>{
        {"audio_signal", audio},
        {"audio_length", StreamingOutputs::int32Array({1}, mel.melLength)},
        {"pre_cache", preCache_},
        {"cache_last_channel", cacheLastChannel_},
        {"cache_last_time", cacheLastTime_},
        {"cache_last_channel_len", cacheLastChannelLen_}});
    const auto result = streamingEncoder_->prediction(inputs);
    const auto encoded = StreamingOutputs::array(result, "encoded_output", 3);
    if (!encoded) throw ASRError::processingFailed("Missing encoder output");
    // Decoding is the last step that can fail; it restores its own state on failure.
    const auto decoded =
        rnntDecoder_->decodeWithEOU(*encoded, 0, 0, static_cast<std::int64_t>(chunkSize_.validOutputLen()));

    // ---- The whole window succeeded: commit. ----
    auto keep = [&](const char* name, cm::MLMultiArray& field) {
        if (auto a = StreamingOutputs::array(result, name)) field = *a;
    };
    keep("new_pre_cache", preCache_);
    keep("new_cache_last_channel", cacheLastChannel_);
    keep("new_cache_last_time", cacheLastTime_);
    keep("new_cache_last_channel_len", cacheLastChannelLen_);
    if (debugFeatures_) debugFeatureBuffer_.insert(debugFeatureBuffer_.end(), mel.mel.begin(), mel.mel.end());
    audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(drop));

    Notifications n;
    const bool emitted = !decoded.tokenIds.empty();
    accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), decoded.tokenIds.begin(), decoded.tokenIds.end());
    if (tokenizer_)
        for (auto id : decoded.tokenIds)
            accumulatedRawTokenStrings_.push_back(tokenizer_->piece(id).value_or("<id:" + std::to_string(id) + ">"));
    for (auto frame : decoded.tokenFrames)
        accumulatedTokenTimestampsMs_.push_back((processedChunks_ * chunkSize_.validOutputLen() + frame) *
                                                chunkSize_.frameMs());
    if (emitted && partialCallback_ && tokenizer_) n.partial = transcriptLocked();
    totalSamplesProcessed_ += chunkSize_.shiftSamples();

    // End-of-utterance debounce: confirmed once the silence since its first
    // sighting reaches the debounce; any token cancels a pending one.
    if (emitted) {
        eouFirstDetectedAt_.reset();
    } else if (eouFirstDetectedAt_ || decoded.eouDetected) {
        if (!eouFirstDetectedAt_) eouFirstDetectedAt_ = totalSamplesProcessed_;
        if (!eouDetected_) {
            const std::int64_t elapsed = (totalSamplesProcessed_ - *eouFirstDetectedAt_) * 1000 / 16000;
            if (elapsed >= eouDebounceMs_) {
                eouDetected_ = true;
                const std::int64_t t = totalSamplesProcessed_ * 1000 / 16000;
                logger_.info("EOU confirmed at chunk " + std::to_string(processedChunks_) + " (" + std::to_string(t) +
                             "ms)");
                accumulatedEouTimestampsMs_.push_back(t);
                if (eouCallback_ && tokenizer_) n.eou = transcriptLocked();
            }
        }
    }
    processedChunks_ += 1;
    return n;
}

void StreamingEouAsrManager::deliver(const Notifications& n) const {
    // Called with the state committed, so a callback may call back in.
    if (n.partial && partialCallback_) {
        auto cb = partialCallback_;
        cb(*n.partial);
    }
    if (n.eou && eouCallback_) {
        auto cb = eouCallback_;
        cb(*n.eou);
    }
}

std::string StreamingEouAsrManager::finish(const CancellationToken& cancel) {
    std::lock_guard lock(mutex_);
    cancel.checkCancelled();
    // Every whole window first, so nothing appended is dropped.
    processPending(cancel);
    if (!audioBuffer_.empty()) {
        std::vector<float> last(audioBuffer_);
        last.resize(static_cast<std::size_t>(chunkSize_.chunkSamples()), 0.0f);
        deliver(decodeChunk(last, audioBuffer_.size()));
    }
    if (!tokenizer_) return "";
    std::string text = transcriptLocked();
    accumulatedTokenIds_.clear();
    accumulatedTokenTimestampsMs_.clear();
    accumulatedRawTokenStrings_.clear();
    accumulatedEouTimestampsMs_.clear();
    return text;
}

void StreamingEouAsrManager::reset() {
    std::lock_guard lock(mutex_);
    audioBuffer_.clear();
    accumulatedTokenIds_.clear();
    accumulatedTokenTimestampsMs_.clear();
    accumulatedRawTokenStrings_.clear();
    accumulatedEouTimestampsMs_.clear();
    debugFeatureBuffer_.clear();
    processedChunks_ = 0;
    totalSamplesProcessed_ = 0;
    eouDetected_ = false;
    eouFirstDetectedAt_.reset();
    try {
        resetCaches();
    } catch (const std::exception&) {
    }
    if (rnntDecoder_) rnntDecoder_->resetState();
}

void StreamingEouAsrManager::cleanup() {
    std::lock_guard lock(mutex_);
    reset();
    streamingEncoder_.reset();
    decoder_.reset();
    joint_.reset();
    rnntDecoder_.reset();
    tokenizer_.reset();
    preCache_ = cacheLastChannel_ = cacheLastTime_ = cacheLastChannelLen_ = cm::MLMultiArray();
    logger_.info("StreamingEouAsrManager resources cleaned up");
}

std::string StreamingEouAsrManager::transcriptLocked() const {
    return tokenizer_ ? tokenizer_->decode(accumulatedTokenIds_) : "";
}

std::string StreamingEouAsrManager::getPartialTranscript() const {
    std::lock_guard lock(mutex_);
    return transcriptLocked();
}
std::vector<std::int64_t> StreamingEouAsrManager::getTokenTimestampsMs() const {
    std::lock_guard lock(mutex_);
    return accumulatedTokenTimestampsMs_;
}
std::vector<std::string> StreamingEouAsrManager::getRawTokenStrings() const {
    std::lock_guard lock(mutex_);
    return accumulatedRawTokenStrings_;
}
std::vector<std::int64_t> StreamingEouAsrManager::getEouTimestampsMs() const {
    std::lock_guard lock(mutex_);
    return accumulatedEouTimestampsMs_;
}

void StreamingEouAsrManager::injectSilence(double seconds) {
    std::lock_guard lock(mutex_);
    if (!std::isfinite(seconds) || seconds <= 0) return;
    audioBuffer_.resize(audioBuffer_.size() + static_cast<std::size_t>(seconds * 16000.0), 0.0f);
}

void StreamingEouAsrManager::saveDebugFeatures(const fs::path& path) const {
    std::lock_guard lock(mutex_);
    nlohmann::json j{{"mel_features", debugFeatureBuffer_}, {"count", debugFeatureBuffer_.size()}};
    std::ofstream out(path);
    if (!out) throw zov::Error("Cannot write " + path.string());
    out << j.dump(2);
    if (!out) throw zov::Error("Cannot write " + path.string());
    logger_.info("Dumped " + std::to_string(debugFeatureBuffer_.size()) + " features to " + path.string());
}

}  // namespace zov::speech
