#include "speech/diarization/timeline.hpp"

#include <cmath>

#include "platform/base/util.hpp"

namespace zov::speech {

namespace {
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

const DiarizerTimelineConfig& checked(const DiarizerTimelineConfig& c) {
    if (c.numSpeakers < 1) throw zov::Error("a diarizer timeline needs at least one speaker slot");
    return c;
}
}  // namespace

DiarizerTimeline::DiarizerTimeline(DiarizerTimelineConfig config)
    : config_(checked(config)), scratches_(static_cast<std::size_t>(config_.numSpeakers)) {}

DiarizerTimeline::DiarizerTimeline(const std::vector<float>& finalizedPredictions,
                                   const std::vector<float>& tentativePredictions, DiarizerTimelineConfig config,
                                   bool isComplete)
    : DiarizerTimeline(std::move(config)) {
    rebuild(finalizedPredictions, tentativePredictions, false, isComplete);
}

DiarizerTimeline::DiarizerTimeline(const std::vector<float>& allPredictions, DiarizerTimelineConfig config,
                                   bool isComplete)
    : DiarizerTimeline(allPredictions, {}, std::move(config), isComplete) {}

DiarizerTimeline::DiarizerTimeline(const Snapshot& snapshot, DiarizerTimelineConfig config)
    : config_(checked(config)),
      finalizedPredictions_(snapshot.finalizedPredictions),
      tentativePredictions_(snapshot.tentativePredictions),
      finalizedCursorFrame_(snapshot.numFinalizedFrames),
      scratches_(snapshot.scratches) {
    if (static_cast<std::int64_t>(scratches_.size()) != config_.numSpeakers)
        throw zov::Error("snapshot holds " + std::to_string(scratches_.size()) + " slots, the configuration " +
                         std::to_string(config_.numSpeakers));
    if (config_.storeSegments)
        for (const auto& [slot, s] : snapshot.speakers) speakers_[slot] = std::make_shared<DiarizerSpeaker>(s);
}

DiarizerTimeline::DiarizerTimeline(const ConfiguredSnapshot& s) : DiarizerTimeline(s.snapshot, s.config) {}

std::vector<float> DiarizerTimeline::finalizedPredictions() const {
    std::lock_guard l(lock_);
    return finalizedPredictions_;
}
std::vector<float> DiarizerTimeline::tentativePredictions() const {
    std::lock_guard l(lock_);
    return tentativePredictions_;
}
std::int64_t DiarizerTimeline::numFinalizedFrames() const {
    std::lock_guard l(lock_);
    return finalizedCursorFrame_;
}
std::int64_t DiarizerTimeline::numTentativeFrames() const {
    std::lock_guard l(lock_);
    return static_cast<std::int64_t>(tentativePredictions_.size()) / config_.numSpeakers;
}
std::int64_t DiarizerTimeline::numFrames() const {
    std::lock_guard l(lock_);
    return finalizedCursorFrame_ + static_cast<std::int64_t>(tentativePredictions_.size()) / config_.numSpeakers;
}
DiarizerTimeline::SpeakerMap DiarizerTimeline::speakers() const {
    std::lock_guard l(lock_);
    return speakers_;
}
bool DiarizerTimeline::hasSegments() const {
    std::lock_guard l(lock_);
    for (const auto& [_, s] : speakers_)
        if (s->hasSegments()) return true;
    return false;
}
float DiarizerTimeline::finalizedDuration() const {
    return config_.frameDurationSeconds * static_cast<float>(numFinalizedFrames());
}
float DiarizerTimeline::tentativeDuration() const {
    return config_.frameDurationSeconds * static_cast<float>(numTentativeFrames());
}
float DiarizerTimeline::duration() const { return config_.frameDurationSeconds * static_cast<float>(numFrames()); }

std::vector<DiarizerTimeline::SegmentScratch> DiarizerTimeline::scratches() const {
    std::lock_guard l(lock_);
    return scratches_;
}

void DiarizerTimeline::verifyPredictionCounts(const std::vector<float>& finalized,
                                              const std::vector<float>& tentative) const {
    const auto K = config_.numSpeakers;
    if (static_cast<std::int64_t>(finalized.size()) % K != 0)
        throw DiarizerTimelineError(DiarizerTimelineError::Case::misalignedFinalizedPredictions,
                                    static_cast<std::int64_t>(finalized.size()), K);
    if (static_cast<std::int64_t>(tentative.size()) % K != 0)
        throw DiarizerTimelineError(DiarizerTimelineError::Case::misalignedTentativePredictions,
                                    static_cast<std::int64_t>(tentative.size()), K);
}

void DiarizerTimeline::trimPredictions() {
    if (!config_.maxStoredFrames) return;
    const auto keep = static_cast<std::size_t>(std::max<std::int64_t>(*config_.maxStoredFrames, 0) * config_.numSpeakers);
    if (finalizedPredictions_.size() > keep)
        finalizedPredictions_.erase(finalizedPredictions_.begin(),
                                    finalizedPredictions_.end() - static_cast<std::ptrdiff_t>(keep));
}

void DiarizerTimeline::emit(std::int64_t slot, std::int64_t start, std::int64_t end, float activitySum,
                            std::int64_t count, bool finalized, std::vector<DiarizerSegment>& out) {
    const float activity = count >= 1 ? activitySum / static_cast<float>(count) : 0;
    DiarizerSegment segment(slot, start, end, finalized, config_.frameDurationSeconds, activity);
    if (config_.storeSegments) {
        auto& speaker = speakers_[slot];
        if (!speaker) speaker = std::make_shared<DiarizerSpeaker>(uuidString(), slot);
        if (finalized)
            speaker->appendFinalized(segment);
        else
            speaker->appendTentative(segment);
    }
    out.push_back(std::move(segment));
}

void DiarizerTimeline::updateSegments(const std::vector<float>& P, bool isFinalized, bool addTrailingTentative,
                                      std::vector<DiarizerSegment>& finalizedOut,
                                      std::vector<DiarizerSegment>& tentativeOut) {
    if (P.empty() && !addTrailingTentative) return;
    const std::int64_t K = config_.numSpeakers;
    const std::int64_t N = static_cast<std::int64_t>(P.size()) / K;
    const std::int64_t C = finalizedCursorFrame_;
    const std::int64_t E = C + N;
    const std::int64_t padTotal = config_.onsetPadFrames + config_.offsetPadFrames;
    const std::int64_t minSpan = padTotal + config_.minFramesOn;
    const std::int64_t finalizeBefore = E - config_.minFramesOff - padTotal;
    const std::int64_t trailingEnd = E + config_.offsetPadFrames;
    auto& out = isFinalized ? finalizedOut : tentativeOut;

    for (std::int64_t s = 0; s < K; ++s) {
        SegmentScratch W = scratches_[static_cast<std::size_t>(s)];
        for (std::int64_t i = 0; i < N; ++i) {
            const std::int64_t f = C + i;
            const float p = P[static_cast<std::size_t>(i * K + s)];
            if (W.speaking) {
                if (p >= config_.offsetThreshold) {
                    W.unmergedActivitySum += evaluationFunction(config_.activityType, p);
                    W.unmergedActiveFrameCount += 1;
                } else {
                    const std::int64_t end = f + config_.offsetPadFrames;
                    W.speaking = false;
                    if (end < W.unmergedStartFrame + minSpan) {
                        W.hasSegment = W.endFrame >= W.startFrame + minSpan;
                    } else {
                        W.activitySum += W.unmergedActivitySum;
                        W.activeFrameCount += W.unmergedActiveFrameCount;
                        W.endFrame = end;
                        W.hasSegment = true;
                    }
                }
            } else if (p > config_.onsetThreshold) {
                const std::int64_t runStart = f - config_.onsetPadFrames;
                W.unmergedStartFrame = runStart;
                W.unmergedActivitySum = evaluationFunction(config_.activityType, p);
                W.unmergedActiveFrameCount = 1;
                W.speaking = true;
                if (W.hasSegment) {
                    if (W.endFrame + config_.minFramesOff < runStart) {
                        emit(s, W.startFrame, W.endFrame, W.activitySum, W.activeFrameCount, isFinalized, out);
                        W.activitySum = 0;
                        W.activeFrameCount = 0;
                        W.startFrame = runStart;
                    }
                    W.hasSegment = false;
                } else {
                    W.startFrame = runStart;
                }
            }
        }
        if (isFinalized) {
            if (W.hasSegment && W.endFrame < finalizeBefore) {
                emit(s, W.startFrame, W.endFrame, W.activitySum, W.activeFrameCount, true, out);
                W.activitySum = 0;
                W.activeFrameCount = 0;
                W.hasSegment = false;
            }
            scratches_[static_cast<std::size_t>(s)] = W;
        } else if (W.hasSegment) {
            emit(s, W.startFrame, W.endFrame, W.activitySum, W.activeFrameCount, false, out);
        } else if (W.speaking && addTrailingTentative) {
            if (trailingEnd < W.startFrame + minSpan) continue;
            if (trailingEnd >= W.unmergedStartFrame + minSpan) {
                W.activitySum += W.unmergedActivitySum;
                W.activeFrameCount += W.unmergedActiveFrameCount;
                W.endFrame = trailingEnd;
            }
            emit(s, W.startFrame, W.endFrame, W.activitySum, W.activeFrameCount, false, out);
        }
    }
}

DiarizerTimelineUpdate DiarizerTimeline::_addChunkUnlocked(const DiarizerChunkResult& chunk) {
    verifyPredictionCounts(chunk.finalizedPredictions, chunk.tentativePredictions);
    if (!config_.maxStoredFrames || *config_.maxStoredFrames != 0) {
        finalizedPredictions_.insert(finalizedPredictions_.end(), chunk.finalizedPredictions.begin(),
                                     chunk.finalizedPredictions.end());
        trimPredictions();
    }
    tentativePredictions_ = chunk.tentativePredictions;
    for (auto& [_, speaker] : speakers_) speaker->clearTentative(true);
    std::vector<DiarizerSegment> finalized, tentative;
    updateSegments(chunk.finalizedPredictions, true, false, finalized, tentative);
    // The cursor follows the frames actually taken in.
    finalizedCursorFrame_ += static_cast<std::int64_t>(chunk.finalizedPredictions.size()) / config_.numSpeakers;
    updateSegments(chunk.tentativePredictions, false, true, finalized, tentative);
    return DiarizerTimelineUpdate{std::move(finalized), std::move(tentative), chunk};
}

DiarizerTimelineUpdate DiarizerTimeline::addPredictions(const std::vector<float>& finalizedPredictions,
                                                        const std::vector<float>& tentativePredictions) {
    std::lock_guard l(lock_);
    const auto K = config_.numSpeakers;
    DiarizerChunkResult chunk(finalizedCursorFrame_, finalizedPredictions,
                              static_cast<std::int64_t>(finalizedPredictions.size()) / K, tentativePredictions,
                              static_cast<std::int64_t>(tentativePredictions.size()) / K);
    return _addChunkUnlocked(chunk);
}

DiarizerTimelineUpdate DiarizerTimeline::addChunk(const DiarizerChunkResult& chunk) {
    std::lock_guard l(lock_);
    return _addChunkUnlocked(chunk);
}

void DiarizerTimeline::_finalizeUnlocked() {
    finalizedPredictions_.insert(finalizedPredictions_.end(), tentativePredictions_.begin(),
                                 tentativePredictions_.end());
    finalizedCursorFrame_ += static_cast<std::int64_t>(tentativePredictions_.size()) / config_.numSpeakers;
    tentativePredictions_.clear();
    for (auto& [_, speaker] : speakers_) speaker->finalize();
    trimPredictions();
}

void DiarizerTimeline::finalize() {
    std::lock_guard l(lock_);
    _finalizeUnlocked();
}

void DiarizerTimeline::_resetUnlocked(bool keepingSpeakers) {
    finalizedPredictions_.clear();
    tentativePredictions_.clear();
    finalizedCursorFrame_ = 0;
    scratches_.assign(static_cast<std::size_t>(config_.numSpeakers), SegmentScratch{});
    if (keepingSpeakers)
        for (auto& [_, speaker] : speakers_) speaker->reset();
    else
        speakers_.clear();
}

void DiarizerTimeline::reset(bool keepingSpeakers) {
    std::lock_guard l(lock_);
    _resetUnlocked(keepingSpeakers);
}

void DiarizerTimeline::resetKeepingSpeakersWhere(const std::function<bool(const DiarizerSpeaker&)>& keepingSpeakersWhere) {
    std::lock_guard l(lock_);
    finalizedPredictions_.clear();
    tentativePredictions_.clear();
    finalizedCursorFrame_ = 0;
    scratches_.assign(static_cast<std::size_t>(config_.numSpeakers), SegmentScratch{});
    for (auto it = speakers_.begin(); it != speakers_.end();) {
        if (keepingSpeakersWhere(*it->second)) {
            it->second->reset();
            ++it;
        } else {
            it = speakers_.erase(it);
        }
    }
}

DiarizerTimelineUpdate DiarizerTimeline::rebuild(const std::vector<float>& finalizedPredictions,
                                                 const std::vector<float>& tentativePredictions, bool keepingSpeakers,
                                                 bool isComplete) {
    std::lock_guard l(lock_);
    verifyPredictionCounts(finalizedPredictions, tentativePredictions);
    _resetUnlocked(keepingSpeakers);
    finalizedPredictions_ = finalizedPredictions;
    tentativePredictions_ = tentativePredictions;
    std::vector<DiarizerSegment> finalized, tentative;
    updateSegments(finalizedPredictions, true, false, finalized, tentative);
    const auto K = config_.numSpeakers;
    finalizedCursorFrame_ = static_cast<std::int64_t>(finalizedPredictions.size()) / K;
    updateSegments(tentativePredictions, false, true, finalized, tentative);
    if (isComplete)
        _finalizeUnlocked();
    else
        trimPredictions();
    DiarizerChunkResult chunk(0, finalizedPredictions, static_cast<std::int64_t>(finalizedPredictions.size()) / K,
                              tentativePredictions, static_cast<std::int64_t>(tentativePredictions.size()) / K);
    return DiarizerTimelineUpdate{std::move(finalized), std::move(tentative), std::move(chunk)};
}

void DiarizerTimeline::rollback(const Snapshot& snapshot, bool keepingSpeakers) {
    std::lock_guard l(lock_);
    if (static_cast<std::int64_t>(snapshot.scratches.size()) != config_.numSpeakers)
        throw zov::Error("snapshot holds " + std::to_string(snapshot.scratches.size()) + " slots, the timeline " +
                         std::to_string(config_.numSpeakers));
    finalizedPredictions_ = snapshot.finalizedPredictions;
    tentativePredictions_ = snapshot.tentativePredictions;
    finalizedCursorFrame_ = snapshot.numFinalizedFrames;
    scratches_ = snapshot.scratches;
    for (const auto& [slot, s] : snapshot.speakers) {
        auto it = speakers_.find(slot);
        if (it != speakers_.end()) it->second->rollback(s, keepingSpeakers);
    }
    if (!keepingSpeakers)
        for (auto it = speakers_.begin(); it != speakers_.end();)
            it = snapshot.speakers.count(it->first) ? std::next(it) : speakers_.erase(it);
}

DiarizerTimeline::Snapshot DiarizerTimeline::takeSnapshot() const {
    std::lock_guard l(lock_);
    Snapshot s;
    for (const auto& [slot, speaker] : speakers_) s.speakers.emplace(slot, speaker->takeSnapshot());
    s.finalizedPredictions = finalizedPredictions_;
    s.tentativePredictions = tentativePredictions_;
    s.numFinalizedFrames = finalizedCursorFrame_;
    s.scratches = scratches_;
    return s;
}

std::optional<std::int64_t> DiarizerTimeline::chooseSlot(std::optional<std::int64_t> atIndex) const {
    const auto K = config_.numSpeakers;
    if (atIndex) {
        if (*atIndex < 0 || *atIndex >= K) return std::nullopt;
        return atIndex;
    }
    for (std::int64_t s = 0; s < K; ++s)
        if (!speakers_.count(s)) return s;
    return std::nullopt;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::upsertSpeaker(std::optional<std::string> named,
                                                                 std::optional<std::int64_t> atIndex) {
    std::lock_guard l(lock_);
    const auto slot = chooseSlot(atIndex);
    if (!slot) return nullptr;
    auto& speaker = speakers_[*slot];
    if (speaker)
        speaker->rename(std::move(named));
    else
        speaker = std::make_shared<DiarizerSpeaker>(uuidString(), *slot, std::move(named));
    return speaker;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::upsertSpeaker(std::shared_ptr<DiarizerSpeaker> speaker,
                                                                 std::optional<std::int64_t> atIndex,
                                                                 bool transferCurrentSegment) {
    std::lock_guard l(lock_);
    if (!speaker) return nullptr;
    const auto slot = chooseSlot(atIndex);
    if (!slot) return nullptr;
    auto& scratch = scratches_[static_cast<std::size_t>(*slot)];
    if (transferCurrentSegment) {
        auto it = speakers_.find(*slot);
        if (scratch.speaking && it != speakers_.end() && it->second != speaker) {
            const std::int64_t from = scratch.startFrame;
            if (auto seg = it->second->popLastIf([&](const DiarizerSegment& s) { return s.startFrame >= from; }))
                speaker->append(*seg);
        }
    } else {
        scratch = SegmentScratch{};
    }
    speakers_[*slot] = speaker;
    speaker->reassign(*slot);
    return speaker;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::removeSpeaker(std::int64_t atIndex, bool clearCurrentSegment) {
    std::lock_guard l(lock_);
    if (atIndex < 0 || atIndex >= config_.numSpeakers) return nullptr;
    if (clearCurrentSegment) scratches_[static_cast<std::size_t>(atIndex)] = SegmentScratch{};
    auto it = speakers_.find(atIndex);
    if (it == speakers_.end()) return nullptr;
    auto speaker = it->second;
    speakers_.erase(it);
    return speaker;
}

float DiarizerTimeline::probability(std::int64_t speaker, std::int64_t frame) const {
    std::lock_guard l(lock_);
    const auto K = config_.numSpeakers;
    const auto count = static_cast<std::int64_t>(finalizedPredictions_.size());
    if (speaker < 0 || speaker >= K) return kNaN;
    const std::int64_t r = (frame - finalizedCursorFrame_) * K + count;
    if (r < 0 || r >= count) return kNaN;
    return finalizedPredictions_[static_cast<std::size_t>(r + speaker)];
}

float DiarizerTimeline::tentativeProbability(std::int64_t speaker, std::int64_t frame) const {
    std::lock_guard l(lock_);
    const auto K = config_.numSpeakers;
    const auto count = static_cast<std::int64_t>(tentativePredictions_.size());
    if (speaker < 0 || speaker >= K) return kNaN;
    const std::int64_t r = (frame - finalizedCursorFrame_) * K;
    if (r < 0 || r >= count) return kNaN;
    return tentativePredictions_[static_cast<std::size_t>(r + speaker)];
}

}  // namespace zov::speech
