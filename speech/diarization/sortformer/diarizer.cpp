#include "speech/diarization/sortformer/diarizer.hpp"

#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "speech/audio/audio_converter.hpp"

namespace zov::speech {

namespace {

std::size_t sz(std::int64_t v) { return static_cast<std::size_t>(v); }

DiarizerTimelineConfig withSpeakers(DiarizerTimelineConfig c, std::int64_t numSpeakers) {
    c.numSpeakers = numSpeakers;
    return c;
}

std::string formatted(const char* format, double v) {
    char b[64];
    std::snprintf(b, sizeof b, format, v);
    return b;
}

}  // namespace

SortformerDiarizer::SortformerDiarizer(SortformerConfig config, const DiarizerTimelineConfig& timelineConfig)
    : timeline_(withSpeakers(timelineConfig, config.numSpeakers)),
      state_(config),
      config_(std::move(config)),
      logger_("SortformerDiarizerPipeline"),
      stateUpdater_(config_),
      melSpectrogram_(makeSortformerMelFrontEnd()) {
    std::lock_guard lock(lock_);
    resetMelStreamLocked();
}

SortformerStreamingState SortformerDiarizer::state() const {
    std::lock_guard lock(lock_);
    return state_;
}

void SortformerDiarizer::setCancellationToken(CancellationToken token) {
    std::lock_guard lock(lock_);
    cancel_ = std::move(token);
}

bool SortformerDiarizer::isAvailable() const {
    std::lock_guard lock(lock_);
    return models_.has_value();
}

std::int64_t SortformerDiarizer::numFramesProcessed() const {
    std::lock_guard lock(lock_);
    return numFramesProcessed_;
}

// ---------------------------------------------------------------- lifecycle

void SortformerDiarizer::resetMelStreamLocked() {
    featureBuffer_.clear();
    startFeat_ = 0;
    lastAudioSample_ = 0;
    melFramesEmitted_ = 0;
    melInputExhausted_ = false;
    warnedDroppedAudio_ = false;
    realSamplesReceived_ = 0;
    audioBuffer_.clear();
    audioBuffer_.resize(sz(melSpectrogram_->nFFT() / 2), 0.0f);
}

void SortformerDiarizer::resetBuffersLocked(bool keepingSpeakers) {
    resetMelStreamLocked();
    diarizerChunkIndex_ = 0;
    numFramesProcessed_ = 0;
    finalized_ = false;
    timeline_.reset(keepingSpeakers);
    featureBuffer_.reserve(sz(static_cast<std::int64_t>(config_.chunkMelFrames() + config_.coreFrames()) *
                              config_.melFeatures));
}

void SortformerDiarizer::validateConfigMatch(const SortformerModels& models) const {
    const auto e = models.embeddedConfig();
    if (!e) return;
    const SortformerModels::EmbeddedConfig mine{config_.chunkLen, config_.chunkLeftContext, config_.chunkRightContext,
                                                config_.fifoLen, config_.spkcacheLen};
    if (*e == mine) return;
    auto five = [](const SortformerModels::EmbeddedConfig& c) {
        return "chunkLen=" + std::to_string(c.chunkLen) + ", leftCtx=" + std::to_string(c.chunkLeftContext) +
               ", rightCtx=" + std::to_string(c.chunkRightContext) + ", fifoLen=" + std::to_string(c.fifoLen) +
               ", spkcacheLen=" + std::to_string(c.spkcacheLen);
    };
    logger_.error("Sortformer config mismatch — diarizer config does not match the loaded model. This produces "
                  "incorrect and much slower diarization (issue #726). diarizer(" +
                  five(mine) + ") vs model(" + five(*e) +
                  "). Construct SortformerDiarizer with the SortformerConfig matching the model variant.");
}

void SortformerDiarizer::initialize(const std::filesystem::path& mainModelPath,
                                    std::optional<platform::coreml::MLComputeUnits> computeUnits) {
    logger_.info("Initializing Sortformer diarizer (combined pipeline mode)");
    SortformerModels models = SortformerModels::load(config_, mainModelPath, computeUnits);
    validateConfigMatch(models);
    const double duration = models.compilationDuration;
    {
        std::lock_guard lock(lock_);
        models_.emplace(std::move(models));
        state_ = SortformerStreamingState(config_);
        resetBuffersLocked(false);
    }
    logger_.info("Sortformer initialized in " + formatted("%.2f", duration) + "s");
}

void SortformerDiarizer::initialize(SortformerModels models) {
    validateConfigMatch(models);
    std::lock_guard lock(lock_);
    models_.emplace(std::move(models));
    state_ = SortformerStreamingState(config_);
    resetBuffersLocked(false);
    logger_.info("Sortformer initialized with pre-loaded models");
}

void SortformerDiarizer::reset() {
    std::lock_guard lock(lock_);
    state_ = SortformerStreamingState(config_);
    resetBuffersLocked(false);
    logger_.debug("Sortformer state reset");
}

void SortformerDiarizer::cleanup() {
    std::lock_guard lock(lock_);
    models_.reset();
    state_.cleanup();
    resetBuffersLocked(false);
    logger_.info("Sortformer resources cleaned up");
}

// ---------------------------------------------------------------- audio and mel frames

std::vector<float> SortformerDiarizer::normalizeSamples(std::span<const float> samples,
                                                        std::optional<double> sourceSampleRate) const {
    if (sourceSampleRate && *sourceSampleRate != static_cast<double>(config_.sampleRate))
        return AudioConverter::withSampleRate(config_.sampleRate).resample(samples, *sourceSampleRate);
    return {samples.begin(), samples.end()};
}

void SortformerDiarizer::appendAudioLocked(std::span<const float> samples) {
    if (melInputExhausted_) {
        if (!warnedDroppedAudio_) {
            logger_.warning("Audio added after finalizeSession is ignored; call reset() to start a new session");
            warnedDroppedAudio_ = true;
        }
        return;
    }
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    realSamplesReceived_ += static_cast<std::int64_t>(samples.size());
    preprocessAudioToFeaturesLocked();
}

void SortformerDiarizer::addAudio(std::span<const float> samples) {
    std::lock_guard lock(lock_);
    appendAudioLocked(samples);
}

void SortformerDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    const auto normalized = normalizeSamples(samples, sourceSampleRate);
    std::lock_guard lock(lock_);
    appendAudioLocked(normalized);
}

void SortformerDiarizer::preprocessAudioToFeaturesLocked() {
    const std::int64_t W = config_.melWindow, H = config_.melStride, N = realSamplesReceived_;
    if (melInputExhausted_ || N < W / 2) return;
    const std::int64_t ready = (N - W / 2) / H + 1;
    if (ready > melFramesEmitted_) emitMelFramesLocked(ready - melFramesEmitted_);
}

void SortformerDiarizer::emitMelFramesLocked(std::int64_t n) {
    const auto r = melSpectrogram_->computeFlatTransposed(audioBuffer_, lastAudioSample_,
                                                         AudioMelSpectrogram::PaddingMode::prePadded,
                                                         static_cast<int>(n));
    featureBuffer_.insert(featureBuffer_.end(), r.mel.begin(), r.mel.begin() + n * config_.melFeatures);
    const std::int64_t consumed = std::min<std::int64_t>(n * config_.melStride, static_cast<std::int64_t>(audioBuffer_.size()));
    if (consumed > 0) {
        lastAudioSample_ = audioBuffer_[sz(consumed - 1)];
        audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + consumed);
    }
    melFramesEmitted_ += n;
}

void SortformerDiarizer::padAndEmitRemainingMelLocked() {
    if (melInputExhausted_) return;
    melInputExhausted_ = true;
    const std::int64_t N = realSamplesReceived_;
    if (N <= 0) return;
    const std::int64_t nFFT = melSpectrogram_->nFFT();
    const std::int64_t total = (N + nFFT - config_.melWindow) / config_.melStride + 1;
    const std::int64_t remaining = total - melFramesEmitted_;
    if (remaining <= 0) return;
    // The padding decays so that its pre-emphasised values are zero.
    const float k = melSpectrogram_->preemph();
    float value = audioBuffer_.empty() || k == 0 ? 0.0f : audioBuffer_.back();
    for (std::int64_t i = 0; i < nFFT / 2; ++i) {
        value *= k;
        audioBuffer_.push_back(value);
    }
    emitMelFramesLocked(remaining);
}

// ---------------------------------------------------------------- chunks

std::optional<SortformerDiarizer::ChunkFeatures> SortformerDiarizer::getNextChunkFeaturesLocked(bool isFinal) {
    const std::int64_t s = config_.subsamplingFactor;
    const std::int64_t core = s * config_.chunkLen, lc = s * config_.chunkLeftContext, rc = s * config_.chunkRightContext;
    const std::int64_t F = config_.melFeatures;
    const std::int64_t t = static_cast<std::int64_t>(featureBuffer_.size()) / F;
    const std::int64_t end = std::min(t, startFeat_ + core);
    if (startFeat_ >= end) return std::nullopt;
    if (!isFinal && t < end + rc) return std::nullopt;
    ChunkFeatures c;
    c.leftOffset = std::min(startFeat_, lc);
    c.rightOffset = std::min(t - end, rc);
    const std::int64_t from = startFeat_ - c.leftOffset, to = end + c.rightOffset;
    c.mel.assign(featureBuffer_.begin() + from * F, featureBuffer_.begin() + to * F);
    c.melLength = to - from;
    startFeat_ = end;
    const std::int64_t drop = end - lc;
    if (drop > 0) {
        featureBuffer_.erase(featureBuffer_.begin(), featureBuffer_.begin() + drop * F);
        startFeat_ -= drop;
    }
    return c;
}

StreamingUpdateResult SortformerDiarizer::runChunkLocked(const std::vector<float>& mel, std::int64_t melLength,
                                                         std::int64_t leftOffset, std::int64_t rightOffset) {
    cancel_.checkCancelled();
    const auto out = models_->runMainModel(mel, melLength, state_.spkcache, state_.spkcacheLength, state_.fifo,
                                           state_.fifoLength, config_);
    const std::int64_t d = config_.preEncoderDims;
    // The reported length must lie within the embeddings the model returned.
    if (out.chunkLength < 0 || out.chunkLength * d > static_cast<std::int64_t>(out.chunkEmbeddings.size()))
        throw SortformerError::inferenceFailed("chunk length " + std::to_string(out.chunkLength) + " exceeds the " +
                                               std::to_string(out.chunkEmbeddings.size() / sz(d)) +
                                               " embedding frames returned");
    const std::span<const float> embeddings(out.chunkEmbeddings.data(), sz(out.chunkLength * d));
    const std::int64_t s = config_.subsamplingFactor;
    const std::int64_t left = (leftOffset + s / 2) / s;
    const std::int64_t right = (rightOffset + s - 1) / s;
    return stateUpdater_.streamingUpdate(state_, embeddings, out.predictions, left, right);
}

std::optional<DiarizerChunkResult> SortformerDiarizer::makeStreamingChunkLocked(bool isFinal) {
    if (!models_) throw SortformerError::notInitialized();
    std::vector<float> confirmedAll, lastTentative;
    std::int64_t count = 0;
    while (auto chunk = getNextChunkFeaturesLocked(isFinal)) {
        auto result = runChunkLocked(chunk->mel, chunk->melLength, chunk->leftOffset, chunk->rightOffset);
        confirmedAll.insert(confirmedAll.end(), result.confirmed.begin(), result.confirmed.end());
        count += result.confirmedFrameCount();
        lastTentative = std::move(result.tentative);
        diarizerChunkIndex_ += 1;
    }
    if (confirmedAll.empty()) return std::nullopt;
    const std::int64_t tentativeFrames = static_cast<std::int64_t>(lastTentative.size()) / config_.numSpeakers;
    return DiarizerChunkResult(numFramesProcessed_, std::move(confirmedAll), count, std::move(lastTentative),
                               tentativeFrames);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::processLocked() {
    auto chunk = makeStreamingChunkLocked(false);
    if (!chunk) return std::nullopt;
    numFramesProcessed_ += chunk->finalizedFrameCount;
    std::lock_guard timelineLock(timeline_.lock());
    return timeline_._addChunkUnlocked(*chunk);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process() {
    std::lock_guard lock(lock_);
    return processLocked();
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process(std::span<const float> samples,
                                                                  std::optional<double> sourceSampleRate) {
    const auto normalized = normalizeSamples(samples, sourceSampleRate);
    std::lock_guard lock(lock_);
    if (melInputExhausted_) {
        appendAudioLocked(normalized);  // warns once, drops
        return std::nullopt;
    }
    appendAudioLocked(normalized);
    return processLocked();
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::finalizeSession() {
    std::lock_guard lock(lock_);
    if (!models_) throw SortformerError::notInitialized();
    if (finalized_) return std::nullopt;
    padAndEmitRemainingMelLocked();
    std::vector<float> finals, tail;
    bool produced = false;
    while (auto chunk = makeStreamingChunkLocked(true)) {
        produced = true;
        finals.insert(finals.end(), chunk->finalizedPredictions.begin(), chunk->finalizedPredictions.end());
        numFramesProcessed_ += chunk->finalizedFrameCount;
        tail = std::move(chunk->tentativePredictions);
    }
    if (!produced) tail = timeline_.tentativePredictions();
    finals.insert(finals.end(), tail.begin(), tail.end());
    numFramesProcessed_ += static_cast<std::int64_t>(tail.size()) / config_.numSpeakers;
    std::optional<DiarizerTimelineUpdate> update;
    if (!finals.empty()) update = timeline_.addPredictions(finals, {});
    {
        std::lock_guard timelineLock(timeline_.lock());
        timeline_._finalizeUnlocked();
    }
    finalized_ = true;
    return update;
}

// ---------------------------------------------------------------- enrolment

std::shared_ptr<DiarizerSpeaker> SortformerDiarizer::enrollSpeaker(std::span<const float> audio,
                                                                   std::optional<double> sourceSampleRate,
                                                                   std::optional<std::string> named,
                                                                   bool overwritingAssignedSpeakerName) {
    const std::string who = named ? "named '" + *named + "'" : "(no name)";
    const std::string noSpeech = "Failed to enroll speaker " + who + " because no speech detected";
    if (audio.empty()) {
        logger_.warning(noSpeech);
        return nullptr;
    }
    const auto samples = normalizeSamples(audio, sourceSampleRate);
    std::lock_guard lock(lock_);
    if (!models_) throw SortformerError::notInitialized();
    if (timeline_.hasSegments())
        logger_.warning("Trying to enroll a speaker while timeline has segments; timeline will be reset");
    timeline_.reset(true);
    std::set<std::int64_t> kept;
    for (const auto& [index, _] : timeline_.speakers()) kept.insert(index);

    resetMelStreamLocked();
    diarizerChunkIndex_ = 0;
    realSamplesReceived_ = static_cast<std::int64_t>(samples.size());
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    padAndEmitRemainingMelLocked();

    // Step 12 runs whatever happens, also when a chunk fails.
    struct Finish {
        SortformerDiarizer& d;
        ~Finish() {
            d.resetMelStreamLocked();
            d.diarizerChunkIndex_ = 0;
            d.numFramesProcessed_ = 0;
        }
    } finish{*this};

    std::map<std::int64_t, std::int64_t> totals;
    bool anyUpdate = false;
    std::optional<DiarizerTimelineUpdate> last;
    while (auto update = processLocked()) {
        anyUpdate = true;
        for (const auto& s : update->finalizedSegments) totals[s.speakerIndex] += s.endFrame - s.startFrame;
        last = std::move(update);
    }
    if (last)
        for (const auto& s : last->tentativeSegments) totals[s.speakerIndex] += s.endFrame - s.startFrame;
    if (!anyUpdate) {
        logger_.warning("Failed to enroll speaker " + who + ": not enough audio was provided. Please provide at least " +
                        formatted("%.2f", static_cast<double>(config_.frameDurationSeconds()) *
                                              (config_.chunkLen + config_.chunkRightContext)) +
                        " seconds of speech.");
        return nullptr;
    }

    std::shared_ptr<DiarizerSpeaker> result;
    std::optional<std::int64_t> best;
    for (const auto& [index, total] : totals)
        if (!best || total > totals[*best]) best = index;
    if (!best || totals[*best] <= 0) {
        logger_.warning(noSpeech);
    } else {
        const std::int64_t index = *best;
        const auto speakers = timeline_.speakers();
        const auto it = speakers.find(index);
        const auto oldName = it != speakers.end() ? it->second->name() : std::nullopt;
        if (oldName && !overwritingAssignedSpeakerName) {
            logger_.warning("Failed to enroll speaker " + who + ": diarizer matched existing speaker '" + *oldName +
                            "' at index " + std::to_string(index) + " and overwritingAssignedSpeakerName=false");
            timeline_.resetKeepingSpeakersWhere([&](const DiarizerSpeaker& s) { return kept.count(s.index()) > 0; });
            return nullptr;
        }
        if (oldName)
            logger_.warning("Newly-enrolled speaker " + who + " will overwrite the old one named " + *oldName +
                            " at index " + std::to_string(index));
        result = timeline_.upsertSpeaker(named, index);
        if (result) kept.insert(index);
    }
    timeline_.resetKeepingSpeakersWhere([&](const DiarizerSpeaker& s) { return kept.count(s.index()) > 0; });
    logger_.info("Enrolled speaker " + who + " with " + std::to_string(samples.size()) + " samples (" +
                 formatted("%.1f", static_cast<double>(static_cast<float>(samples.size()) /
                                                       static_cast<float>(config_.sampleRate))) +
                 "s), spkcache=" + std::to_string(state_.spkcacheLength) + ", fifo=" +
                 std::to_string(state_.fifoLength));
    return result;
}

// ---------------------------------------------------------------- whole recordings

DiarizerTimeline& SortformerDiarizer::processComplete(std::span<const float> samples,
                                                      std::optional<double> sourceSampleRate,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion,
                                                      const ProgressCallback& progressCallback) {
    const auto normalized = normalizeSamples(samples, sourceSampleRate);
    std::lock_guard lock(lock_);
    return processCompleteInternal(normalized, keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback);
}

DiarizerTimeline& SortformerDiarizer::processComplete(const std::string& audioFileURL,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion,
                                                      const ProgressCallback& progressCallback) {
    const auto samples = AudioConverter::withSampleRate(config_.sampleRate).resampleAudioFile(audioFileURL);
    std::lock_guard lock(lock_);
    return processCompleteInternal(samples, keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback);
}

DiarizerTimeline& SortformerDiarizer::processCompleteInternal(std::span<const float> samples,
                                                              std::optional<bool> keepingEnrolledSpeakers,
                                                              bool finalizeOnCompletion,
                                                              const ProgressCallback& progressCallback) {
    if (!models_) throw SortformerError::notInitialized();
    const bool keep = keepingEnrolledSpeakers ? *keepingEnrolledSpeakers
                                              : realSamplesReceived_ == 0 && diarizerChunkIndex_ == 0;
    if (!keep) state_ = SortformerStreamingState(config_);
    resetBuffersLocked(keep);

    SortformerFeatureLoader loader(config_, samples);
    std::vector<float> finals, lastTentative;
    std::int64_t n = 0;
    const auto total = static_cast<std::int64_t>(samples.size());
    while (auto chunk = loader.next()) {
        auto result = runChunkLocked(chunk->chunkFeatures, chunk->chunkLength, chunk->leftOffset, chunk->rightOffset);
        finals.insert(finals.end(), result.confirmed.begin(), result.confirmed.end());
        lastTentative = std::move(result.tentative);
        diarizerChunkIndex_ += 1;
        n += 1;
        if (progressCallback)
            progressCallback(std::min(total, diarizerChunkIndex_ * config_.coreFrames() * config_.melStride), total, n);
    }
    const auto totalProbs = static_cast<std::int64_t>(finals.size() + lastTentative.size());
    numFramesProcessed_ = totalProbs / config_.numSpeakers;
    if (config_.debugMode) {
        // Standard output carries protocol lines only; the summary goes to standard error.
        std::fprintf(stderr, "[DEBUG] Phase 2 complete: diarizerChunks=%lld, totalProbs=%lld, totalFrames=%lld\n",
                     static_cast<long long>(diarizerChunkIndex_), static_cast<long long>(totalProbs),
                     static_cast<long long>(numFramesProcessed_));
        std::fflush(stderr);
    }
    timeline_.rebuild(finals, lastTentative, keep, finalizeOnCompletion);
    return timeline_;
}

}  // namespace zov::speech
