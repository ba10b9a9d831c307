#include "speech/asr/streaming/unified/streaming_manager.hpp"

#include "speech/runtime/asr_error.hpp"
#include "speech/asr/streaming/model_outputs.hpp"
#include "speech/asr/streaming/streaming_asr_utils.hpp"
#include "speech/runtime/model_configuration.hpp"
#include "speech/runtime/model_hub.hpp"

namespace zov::speech {

namespace cm = platform::coreml;
namespace fs = std::filesystem;

StreamingUnifiedAsrManager::StreamingUnifiedAsrManager(std::optional<cm::MLModelConfiguration> configuration,
                                                       UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision)
    : logger_("UnifiedStreaming"),
      config_(config),
      encoderPrecision_(encoderPrecision),
      windower_(config),
      mlConfiguration_(configuration.value_or(MLModelConfigurationUtils::defaultConfiguration())) {}

std::string StreamingUnifiedAsrManager::displayName() const {
    return config_.family.displayName() + " (" + std::to_string(config_.latencyMs()) + "ms)";
}

cm::MLModelConfiguration StreamingUnifiedAsrManager::mlConfiguration() const {
    std::lock_guard lock(mutex_);
    return mlConfiguration_;
}
void StreamingUnifiedAsrManager::setMlConfiguration(cm::MLModelConfiguration configuration) {
    std::lock_guard lock(mutex_);
    mlConfiguration_ = configuration;
}
std::optional<cm::MLModelConfiguration> StreamingUnifiedAsrManager::loadedEncoderConfiguration() const {
    std::lock_guard lock(mutex_);
    if (!models_.encoder) return std::nullopt;
    return models_.encoder->configuration();
}
std::int64_t StreamingUnifiedAsrManager::processedChunks() const {
    std::lock_guard lock(mutex_);
    return processedChunks_;
}
std::int64_t StreamingUnifiedAsrManager::decodedFrames() const {
    std::lock_guard lock(mutex_);
    return windower_.decodedFrames;
}
std::size_t StreamingUnifiedAsrManager::bufferedSampleCount() const {
    std::lock_guard lock(mutex_);
    return samples_.size();
}

void StreamingUnifiedAsrManager::loadModels(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    const auto& family = config_.family;
    logger_.info("Loading " + family.displayName() + " CoreML models from " + folder.string() + "...");
    models_.load(folder, family.streamingEncoderFile(encoderPrecision_, config_.contextSuffix()), config_,
                 encoderPrecision_, mlConfiguration_, config_.windowSamples(), logger_);
    logger_.info(family.displayName() + " models loaded (latency " + std::to_string(config_.latencyMs()) + "ms).");
}

void StreamingUnifiedAsrManager::loadModels(const std::optional<fs::path>& modelsDirectory,
                                            const std::optional<cm::MLModelConfiguration>& configuration,
                                            const ProgressHandler& progressHandler) {
    std::lock_guard lock(mutex_);
    if (configuration) mlConfiguration_ = *configuration;
    const fs::path base = modelsDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const auto& family = config_.family;
    const Repo repo = family.repo();
    const NameSet required{family.streamingEncoderFile(encoderPrecision_, config_.contextSuffix()),
                           family.decoderFile(), family.jointDecisionFile(), family.vocab()};
    const std::optional<std::string> variant =
        encoderPrecision_ == UnifiedEncoderPrecision::fp16 ? std::optional<std::string>("fp16") : std::nullopt;
    ModelHub::loadWithRecovery(repo, base, required, variant, DownloadConfig(1800, 1048576, 120, 4), progressHandler,
                               [&] { loadModels(base / repo.folderName()); });
}

void StreamingUnifiedAsrManager::configureVocabularyBoosting(const CustomVocabularyContext& vocabulary,
                                                             const CtcModels& ctcModels,
                                                             const std::optional<VocabularyRescorer::Config>& config,
                                                             const VocabularyBoostingSession::Thresholds& thresholds) {
    auto session = makeUnifiedVocabularySession(vocabulary, ctcModels, config, thresholds);
    std::lock_guard lock(mutex_);
    vocabularyBoosting_ = std::move(session);
    vocabAudio_.clear();
    vocabAudioGlobalStart_ = samplesGlobalStart_ + static_cast<std::int64_t>(samples_.size());
    rescoredTranscript_ += transcriptCache_;
    transcriptCache_.clear();
    logger_.info("Vocabulary boosting configured with " + std::to_string(vocabulary.terms.size()) + " terms");
}

void StreamingUnifiedAsrManager::appendAudio(const platform::media::PCMBuffer& buffer) {
    std::lock_guard lock(mutex_);
    const std::vector<float> converted = audioConverter_.resampleBuffer(buffer);
    samples_.insert(samples_.end(), converted.begin(), converted.end());
    if (vocabularyBoosting_) vocabAudio_.insert(vocabAudio_.end(), converted.begin(), converted.end());
}

void StreamingUnifiedAsrManager::processBufferedAudio(const CancellationToken& cancel) {
    std::lock_guard lock(mutex_);
    if (!models_.melExtractor || !models_.encoder || !models_.decoder || !models_.jointDecision) throw ASRError::notInitialized();
    runWindows(false, cancel);
}

std::string StreamingUnifiedAsrManager::finish(const CancellationToken& cancel) {
    std::lock_guard lock(mutex_);
    cancel.checkCancelled();
    if (!models_.melExtractor || !models_.encoder || !models_.decoder || !models_.jointDecision || !models_.tokenizer) throw ASRError::notInitialized();
    runWindows(true, cancel);
    return currentTranscript();
}

void StreamingUnifiedAsrManager::runWindows(bool isFinal, const CancellationToken& cancel) {
    while (true) {
        cancel.checkCancelled();
        const auto plan =
            windower_.nextWindow(samplesGlobalStart_ + static_cast<std::int64_t>(samples_.size()), isFinal);
        if (!plan) break;
        processWindow(*plan);
        trimSamples();
    }
    maybeRescoreSegment(isFinal);
}

void StreamingUnifiedAsrManager::processWindow(const UnifiedStreamingWindower::WindowPlan& plan) {
    if (!models_.melExtractor || !models_.encoder) throw ASRError::notInitialized();
    const std::int64_t localStart = plan.startSample - samplesGlobalStart_;
    const std::int64_t localEnd = plan.endSample - samplesGlobalStart_;
    if (localStart < 0 || localEnd > static_cast<std::int64_t>(samples_.size()) || localEnd < localStart)
        throw ASRError::processingFailed("Streaming window out of range (trimmed too aggressively)");
    const auto [encoded, valid] = models_.encode(std::span<const float>(samples_.data() + localStart,
                                                                        static_cast<std::size_t>(localEnd - localStart)));
    const std::int64_t decodeEnd = valid - plan.rightContextFrames;
    const std::int64_t decodeStart = windower_.decodedFrames - plan.startFrame;
    std::vector<UnifiedRnntDecoder::Emission> emissions;
    if (decodeStart >= 0 && decodeStart < decodeEnd) {
        windower_.decodedFrames = plan.startFrame + decodeEnd;
        if (models_.rnntDecoder) emissions = models_.rnntDecoder->decode(encoded, decodeStart, decodeEnd, plan.startFrame);
    }
    for (const auto& e : emissions) accumulatedTokenIds_.push_back(e.token);
    if (models_.tokenizer) {
        const double s = static_cast<double>(config_.frameSamples) / config_.sampleRate;
        auto clip = [](std::vector<TokenTiming>& list, double start) {
            if (!list.empty() && list.back().endTime > start)
                list.back().endTime = std::max(list.back().startTime, start);
        };
        for (const auto& e : emissions) {
            const auto piece = models_.tokenizer->piece(e.token);
            if (!piece) continue;
            TokenTiming timing;
            timing.token = Tokenizer::replacingWordMarkers(*piece);
            timing.tokenId = e.token;
            timing.startTime = static_cast<double>(e.frame) * s;
            timing.endTime = timing.startTime + s;
            timing.confidence = e.prob;
            clip(pendingTokenTimings_, timing.startTime);
            pendingTokenTimings_.push_back(timing);
            if (!vocabularyBoosting_) {
                transcriptCache_ += timing.token;
            } else {
                clip(vocabTimings_, timing.startTime);
                vocabTimings_.push_back(timing);
            }
        }
    }
    processedChunks_ += 1;
    if (!emissions.empty()) notify();
}

void StreamingUnifiedAsrManager::notify() {
    if (partialCallback_) {
        auto cb = partialCallback_;
        cb(currentTranscript());
    }
}

void StreamingUnifiedAsrManager::trimSamples() {
    const std::int64_t keepFrom = windower_.consumedSamples - config_.windowSamples();
    if (samplesGlobalStart_ >= keepFrom) return;
    const std::int64_t drop = keepFrom - samplesGlobalStart_;
    if (drop > 0 && static_cast<std::int64_t>(samples_.size()) >= drop) {
        samples_.erase(samples_.begin(), samples_.begin() + drop);
        samplesGlobalStart_ = keepFrom;
    }
}

std::string StreamingUnifiedAsrManager::currentTranscript() const {
    if (!vocabularyBoosting_) return Tokenizer::trimmingSpacesAndTabs(transcriptCache_);
    std::string text = rescoredTranscript_;
    for (const auto& t : vocabTimings_) text += t.token;
    return Tokenizer::trimmingSpacesAndTabs(text);
}

void StreamingUnifiedAsrManager::dropVocabAudio(std::int64_t count) {
    count = std::clamp<std::int64_t>(count, 0, static_cast<std::int64_t>(vocabAudio_.size()));
    vocabAudio_.erase(vocabAudio_.begin(), vocabAudio_.begin() + count);
    vocabAudioGlobalStart_ += count;
}

void StreamingUnifiedAsrManager::maybeRescoreSegment(bool force) {
    if (!vocabularyBoosting_) return;
    if (vocabTimings_.empty()) {
        const auto window = config_.windowSamples();
        if (static_cast<std::int64_t>(vocabAudio_.size()) > window)
            dropVocabAudio(static_cast<std::int64_t>(vocabAudio_.size()) - window);
        return;
    }
    if (!force && static_cast<std::int64_t>(vocabAudio_.size()) <
                      static_cast<std::int64_t>(config_.sampleRate * vocabSegmentSeconds))
        return;
    std::size_t cut = 0;
    if (force) {
        cut = vocabTimings_.size();
    } else {
        for (std::size_t i = vocabTimings_.size(); i-- > 1;)
            if (!vocabTimings_[i].token.empty() && vocabTimings_[i].token[0] == ' ') {
                cut = i;
                break;
            }
        if (cut == 0) return;
    }
    std::string text;
    for (std::size_t i = 0; i < cut; ++i) text += vocabTimings_[i].token;
    const double moment = static_cast<double>(vocabAudioGlobalStart_) / config_.sampleRate;
    std::vector<TokenTiming> local;
    for (std::size_t i = 0; i < cut; ++i) {
        if (vocabTimings_[i].startTime < moment) continue;
        TokenTiming t = vocabTimings_[i];
        t.startTime -= moment;
        t.endTime = std::max(t.endTime - moment, 0.0);
        local.push_back(t);
    }
    std::string newText = text;
    if (local.size() == cut) {
        if (auto output = vocabularyBoosting_->rescore(text, local, vocabAudio_)) {
            if (output->wasModified) newText = (!text.empty() && text[0] == ' ' ? " " : "") + output->text;
            for (const auto& r : output->replacements)
                if (r.shouldReplace) pendingVocabReplacements_.push_back(r);
        }
    }
    rescoredTranscript_ += newText;
    vocabTimings_.erase(vocabTimings_.begin(), vocabTimings_.begin() + static_cast<std::ptrdiff_t>(cut));
    if (!vocabTimings_.empty()) {
        const auto keepFrom =
            static_cast<std::int64_t>((vocabTimings_.front().startTime - vocabPreRollSeconds) * config_.sampleRate);
        if (vocabAudioGlobalStart_ < keepFrom) dropVocabAudio(keepFrom - vocabAudioGlobalStart_);
    } else {
        dropVocabAudio(static_cast<std::int64_t>(vocabAudio_.size()));
    }
    if (newText != text) notify();
}

void StreamingUnifiedAsrManager::reset() {
    std::lock_guard lock(mutex_);
    samples_.clear();
    samplesGlobalStart_ = 0;
    windower_.consumedSamples = 0;
    windower_.decodedFrames = 0;
    windower_.finalFlushEmitted = false;
    accumulatedTokenIds_.clear();
    transcriptCache_.clear();
    pendingTokenTimings_.clear();
    processedChunks_ = 0;
    rescoredTranscript_.clear();
    vocabTimings_.clear();
    vocabAudio_.clear();
    vocabAudioGlobalStart_ = 0;
    pendingVocabReplacements_.clear();
    if (models_.rnntDecoder) models_.rnntDecoder->reset();
}

void StreamingUnifiedAsrManager::cleanup() {
    std::lock_guard lock(mutex_);
    try {
        reset();
    } catch (const std::exception&) {
    }
    models_.release();
    logger_.info("StreamingUnifiedAsrManager resources cleaned up");
}

void StreamingUnifiedAsrManager::setPartialTranscriptCallback(TranscriptCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

std::string StreamingUnifiedAsrManager::getPartialTranscript() const {
    std::lock_guard lock(mutex_);
    return currentTranscript();
}

std::vector<TokenTiming> StreamingUnifiedAsrManager::consumeTokenTimings() {
    std::lock_guard lock(mutex_);
    return std::exchange(pendingTokenTimings_, {});
}
std::vector<WordTiming> StreamingUnifiedAsrManager::consumeWordTimings() {
    std::lock_guard lock(mutex_);
    return buildWordTimings(std::exchange(pendingTokenTimings_, {}));
}
std::vector<VocabularyRescorer::RescoringResult> StreamingUnifiedAsrManager::consumeVocabularyReplacements() {
    std::lock_guard lock(mutex_);
    return std::exchange(pendingVocabReplacements_, {});
}

}  // namespace zov::speech
