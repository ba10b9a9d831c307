#include "speech/diarization/timeline_types.hpp"

#include <cmath>
#include <limits>

#include "platform/base/util.hpp"

namespace zov::speech {

float evaluationFunction(DiarizerActivityType type, float p) {
    if (type == DiarizerActivityType::sigmoids) return p;
    if (std::isnan(p)) return p;
    if (p > 0.999999f) p = 0.999999f;
    if (p <= 0.000001f) p = 0.000001f;
    return std::log(p / (1.0f - p));
}

std::int64_t framesFromSeconds(float seconds, float frameDurationSeconds) {
    const float q = seconds / frameDurationSeconds;
    if (!std::isfinite(q)) return 0;
    const float r = std::round(q);  // halves away from zero
    if (r >= 9.2e18f) return std::numeric_limits<std::int64_t>::max();
    if (r <= -9.2e18f) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

DiarizerTimelineConfig::DiarizerTimelineConfig(std::optional<std::int64_t> numSpeakers,
                                               std::optional<float> frameDurationSeconds, float onsetThreshold,
                                               float offsetThreshold, std::int64_t onsetPadFrames,
                                               std::int64_t offsetPadFrames, std::int64_t minFramesOn,
                                               std::int64_t minFramesOff, DiarizerActivityType activityType,
                                               std::optional<std::int64_t> maxStoredFrames, bool storeSegments)
    : numSpeakers(numSpeakers.value_or(1)),
      frameDurationSeconds(frameDurationSeconds.value_or(0.08f)),
      onsetThreshold(onsetThreshold),
      offsetThreshold(offsetThreshold),
      onsetPadFrames(onsetPadFrames),
      offsetPadFrames(offsetPadFrames),
      minFramesOn(minFramesOn),
      minFramesOff(minFramesOff),
      maxStoredFrames(maxStoredFrames),
      activityType(activityType),
      storeSegments(storeSegments) {
    if (this->numSpeakers < 1) throw zov::Error("a diarizer timeline needs at least one speaker slot");
    if (!(this->frameDurationSeconds > 0) || !std::isfinite(this->frameDurationSeconds))
        throw zov::Error("a diarizer timeline needs a positive frame duration");
}

DiarizerTimelineConfig DiarizerTimelineConfig::withSeconds(
    std::optional<std::int64_t> numSpeakers, std::optional<float> frameDurationSeconds, float onsetThreshold,
    float offsetThreshold, float onsetPadSeconds, float offsetPadSeconds, float minDurationOn, float minDurationOff,
    DiarizerActivityType activityType, std::optional<std::int64_t> maxStoredFrames, bool storeSegments) {
    const float d = frameDurationSeconds.value_or(0.08f);
    return DiarizerTimelineConfig(numSpeakers, frameDurationSeconds, onsetThreshold, offsetThreshold,
                                  framesFromSeconds(onsetPadSeconds, d), framesFromSeconds(offsetPadSeconds, d),
                                  framesFromSeconds(minDurationOn, d), framesFromSeconds(minDurationOff, d),
                                  activityType, maxStoredFrames, storeSegments);
}

DiarizerTimelineConfig DiarizerTimelineConfig::defaultConfig(std::int64_t numSpeakers, float frameDurationSeconds) {
    return DiarizerTimelineConfig(numSpeakers, frameDurationSeconds, 0.5f, 0.5f, 0, 0, 0, 0,
                                  DiarizerActivityType::sigmoids, std::nullopt, true);
}

const DiarizerTimelineConfig& DiarizerTimelineConfig::sortformerDefault() {
    static const DiarizerTimelineConfig c = defaultConfig(4, 0.08f);
    return c;
}

DiarizerSegment::DiarizerSegment(std::int64_t speakerIndex, std::int64_t startFrame, std::int64_t endFrame,
                                 bool finalized, float frameDurationSeconds, float activity)
    : speakerIndex(speakerIndex),
      startFrame(startFrame),
      endFrame(endFrame),
      isFinalized(finalized),
      activity(activity),
      id_(uuidString()),
      frameDurationSeconds_(frameDurationSeconds) {}

DiarizerSegment DiarizerSegment::fromTimes(std::int64_t speakerIndex, float startTime, float endTime, bool finalized,
                                           float frameDurationSeconds, float activity) {
    return DiarizerSegment(speakerIndex, framesFromSeconds(startTime, frameDurationSeconds),
                           framesFromSeconds(endTime, frameDurationSeconds), finalized, frameDurationSeconds,
                           activity);
}

void DiarizerSegment::absorb(const DiarizerSegment& other) {
    const std::int64_t l1 = length(), l2 = other.length();
    const float total = static_cast<float>(l1 + l2);
    activity = total > 0 ? (activity * static_cast<float>(l1) + other.activity * static_cast<float>(l2)) / total : 0;
    startFrame = std::min(startFrame, other.startFrame);
    endFrame = std::max(endFrame, other.endFrame);
}

bool operator<(const DiarizerSegment& a, const DiarizerSegment& b) {
    if (a.startFrame != b.startFrame) return a.startFrame < b.startFrame;
    if (a.endFrame != b.endFrame) return a.endFrame < b.endFrame;
    return a.speakerIndex < b.speakerIndex;
}

namespace {
float lookup(const std::vector<float>& values, std::int64_t count, std::int64_t speaker, std::int64_t frame,
             std::int64_t numSpeakers) {
    if (frame >= count || speaker >= numSpeakers || frame < 0 || speaker < 0) return 0;
    const std::int64_t i = frame * numSpeakers + speaker;
    if (i >= static_cast<std::int64_t>(values.size())) return 0;
    return values[static_cast<std::size_t>(i)];
}
}  // namespace

float DiarizerChunkResult::probability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const {
    return lookup(finalizedPredictions, finalizedFrameCount, speaker, frame, numSpeakers);
}

float DiarizerChunkResult::tentativeProbability(std::int64_t speaker, std::int64_t frame,
                                                std::int64_t numSpeakers) const {
    return lookup(tentativePredictions, tentativeFrameCount, speaker, frame, numSpeakers);
}

namespace {
std::string timelineErrorText(DiarizerTimelineError::Case kind, std::int64_t n, std::int64_t s) {
    const char* which =
        kind == DiarizerTimelineError::Case::misalignedFinalizedPredictions ? "finalized" : "tentative";
    return std::string("The number of ") + which + " predictions (" + std::to_string(n) + ") isn't a " +
           "multiple of the speaker count (" + std::to_string(s) + ").";
}
}  // namespace

DiarizerTimelineError::DiarizerTimelineError(Case kind, std::int64_t count, std::int64_t speakers)
    : zov::Error(timelineErrorText(kind, count, speakers)), kind_(kind), count_(count), speakers_(speakers) {}

}  // namespace zov::speech
