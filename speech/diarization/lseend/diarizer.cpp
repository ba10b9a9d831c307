#include "speech/diarization/lseend/diarizer.hpp"

#include <map>
#include <set>

#include "platform/base/outside_input.hpp"

namespace zov::speech {

namespace {
DiarizerTimelineConfig defaultTimelineConfig() {
    return DiarizerTimelineConfig(1, 0.1f, 0.5f, 0.5f, 0, 0, 0, 0, DiarizerActivityType::sigmoids, std::nullopt, true);
}
}  // namespace

LSEENDDiarizer::LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig)
    : timelineConfig_(timelineConfig ? *timelineConfig : defaultTimelineConfig()), logger_("LSEENDDiarizer") {
    timeline_ = std::make_unique<DiarizerTimeline>(timelineConfig_);
}

LSEENDDiarizer::LSEENDDiarizer(std::shared_ptr<LSEENDModel> model, std::optional<DiarizerTimelineConfig> timelineConfig)
    : LSEENDDiarizer(timelineConfig) {
    install(std::move(model));
}

void LSEENDDiarizer::install(std::shared_ptr<LSEENDModel> model) {
    auto provider = std::make_unique<LSEENDFeatureProvider>(model->metadata());
    model_ = std::move(model);
    session_ = std::move(provider);
    const auto& m = model_->metadata();
    timelineConfig_.numSpeakers = m.maxSpeakers;
    timelineConfig_.frameDurationSeconds = m.frameDurationSeconds;
    timeline_ = std::make_unique<DiarizerTimeline>(timelineConfig_);
    targetSampleRate_ = m.sampleRate;
    modelFrameHz_ = 1.0 / static_cast<double>(m.frameDurationSeconds);
    numSpeakers_ = m.maxSpeakers;
    isAvailable_ = true;
}

void LSEENDDiarizer::initialize(std::shared_ptr<LSEENDModel> model) {
    install(std::move(model));
    session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
}

void LSEENDDiarizer::initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                                const std::optional<std::filesystem::path>& cacheDirectory,
                                platform::coreml::MLComputeUnits computeUnits, const ProgressHandler& progressHandler) {
    initialize(LSEENDModel::loadFromHuggingFace(variant, stepSize, cacheDirectory, computeUnits, progressHandler));
}

void LSEENDDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    if (samples.empty()) return;
    if (!session_) throw LSEENDError::notInitialized();
    session_->enqueueAudio(samples, sourceSampleRate, true);
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::flush(bool recordFrames, const ProgressCallback& progressCallback) {
    if (!session_ || !model_) throw LSEENDError::notInitialized();
    const auto& m = model_->metadata();
    const std::int64_t samplesPerChunk = m.hopLength * m.subsampling * m.chunkSize;
    const std::int64_t ready = session_->readyChunks();
    const std::int64_t total = ready * samplesPerChunk;
    std::vector<float> rows;
    if (const auto n = checkedProduct({ready, m.maxSpeakers, m.chunkSize})) rows.reserve(static_cast<std::size_t>(*n));
    std::int64_t i = 0;
    while (LSEENDInput* chunk = session_->emitNextChunk()) {
        if (recordFrames) {
            chunk->warmupFrames = std::max<std::int64_t>(0, std::min(m.chunkSize, m.convDelay - framesFedToModel_));
            framesFedToModel_ += m.chunkSize;
        }
        cancel_.checkCancelled();
        const auto out = model_->predict(*chunk);
        rows.insert(rows.end(), out.begin(), out.end());
        ++i;
        if (progressCallback) progressCallback(i * samplesPerChunk, total, i);
    }
    if (rows.empty()) return std::nullopt;
    return timeline_->addPredictions(rows, {});
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process() { return flush(true, {}); }

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process(std::span<const float> samples,
                                                              std::optional<double> sourceSampleRate) {
    addAudio(samples, sourceSampleRate);
    return process();
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::finalizeSession() {
    if (finalized_) return std::nullopt;
    if (!session_) throw LSEENDError::notInitialized();
    session_->drainRightContextWithSilence(true);
    auto update = flush(true, {});
    {
        std::lock_guard lock(timeline_->lock());
        timeline_->_finalizeUnlocked();
    }
    finalized_ = true;
    return update;
}

void LSEENDDiarizer::completionFlush(bool finalizeOnCompletion, const ProgressCallback& progressCallback) {
    if (!session_) throw LSEENDError::notInitialized();
    if (finalizeOnCompletion) session_->drainRightContextWithSilence(true);
    flush(true, progressCallback);
    if (finalizeOnCompletion) {
        std::lock_guard lock(timeline_->lock());
        timeline_->_finalizeUnlocked();
        finalized_ = true;
    }
}

void LSEENDDiarizer::beginWholeRecording(std::optional<bool> keepingEnrolledSpeakers) {
    if (!session_ || !model_) throw LSEENDError::notInitialized();
    const bool keep = keepingEnrolledSpeakers ? *keepingEnrolledSpeakers : !timeline_->hasSegments();
    session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
    std::lock_guard lock(timeline_->lock());
    timeline_->_resetUnlocked(keep);
}

DiarizerTimeline& LSEENDDiarizer::processComplete(std::span<const float> samples, std::optional<double> sourceSampleRate,
                                                  std::optional<bool> keepingEnrolledSpeakers,
                                                  bool finalizeOnCompletion, const ProgressCallback& progressCallback) {
    beginWholeRecording(keepingEnrolledSpeakers);
    addAudio(samples, sourceSampleRate);
    completionFlush(finalizeOnCompletion, progressCallback);
    return *timeline_;
}

DiarizerTimeline& LSEENDDiarizer::processComplete(const std::string& audioFileURL,
                                                  std::optional<bool> keepingEnrolledSpeakers,
                                                  bool finalizeOnCompletion, const ProgressCallback& progressCallback) {
    beginWholeRecording(keepingEnrolledSpeakers);
    session_->enqueueAudioFile(audioFileURL);
    completionFlush(finalizeOnCompletion, progressCallback);
    return *timeline_;
}

void LSEENDDiarizer::reset() {
    if (session_) session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
    timeline_->reset(false);
}

void LSEENDDiarizer::cleanup() {
    if (session_) session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
    model_.reset();
    session_.reset();
    modelFrameHz_.reset();
    numSpeakers_.reset();
    targetSampleRate_.reset();
    isAvailable_ = false;
}

std::shared_ptr<DiarizerSpeaker> LSEENDDiarizer::enrollSpeaker(std::span<const float> audio,
                                                               std::optional<double> sourceSampleRate,
                                                               std::optional<std::string> named,
                                                               bool overwritingAssignedSpeakerName) {
    if (!session_) throw LSEENDError::notInitialized();
    auto providerSnapshot = session_->takeSnapshot();
    const auto timelineSnapshot = timeline_->takeSnapshot();
    const std::int64_t savedFrames = framesFedToModel_;
    if (timeline_->hasSegments())
        logger_.warning("Enrolling speaker mid session. The timeline will be reset if successful.");

    // Bring the stream up to date.
    session_->drainRightContextWithSilence(true);
    flush(true, {});

    std::set<std::int64_t> protectedIndices;
    for (const auto& [index, speaker] : timeline_->speakers())
        if (!named || speaker->name()) protectedIndices.insert(index);

    session_->enqueueAudio(audio, sourceSampleRate, false);
    session_->drainRightContextWithSilence(true);
    const auto update = flush(false, {});

    auto fail = [&]() -> std::shared_ptr<DiarizerSpeaker> {
        session_->rollback(std::move(providerSnapshot), false);
        timeline_->rollback(timelineSnapshot, false);
        framesFedToModel_ = savedFrames;
        return nullptr;
    };
    if (!update || update->finalizedSegments.empty()) return fail();

    std::vector<std::int64_t> order;
    std::map<std::int64_t, float> score;
    for (const auto* list : {&update->finalizedSegments, &update->tentativeSegments})
        for (const auto& s : *list) {
            if (!score.count(s.speakerIndex)) order.push_back(s.speakerIndex);
            score[s.speakerIndex] += s.activity * static_cast<float>(s.endFrame - s.startFrame);
        }
    std::int64_t pick = order.front();
    for (std::int64_t index : order) {
        const bool free = !protectedIndices.count(index), pickFree = !protectedIndices.count(pick);
        if ((free && !pickFree) || (free == pickFree && score[index] > score[pick])) pick = index;
    }
    if (named && !overwritingAssignedSpeakerName && protectedIndices.count(pick)) return fail();
    auto speaker = timeline_->upsertSpeaker(named, pick);
    if (!speaker) return fail();
    timeline_->reset(true);
    framesFedToModel_ = 0;
    return speaker;
}

}  // namespace zov::speech
