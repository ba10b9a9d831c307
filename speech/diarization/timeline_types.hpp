#pragma once
// Value types around the diarizer timeline: its settings, segment activity,
// segments, the model output one update consumes, the update's result, the
// timeline's error, and the interface every streaming diarizer implements.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/base/error.hpp"

namespace zov::speech {

class DiarizerTimeline;
class DiarizerSpeaker;

enum class DiarizerActivityType { sigmoids, logits };

// The value averaged into a segment's activity for a probability.
float evaluationFunction(DiarizerActivityType type, float p);

// Seconds to frames: rounded to nearest, halves away from zero; 0 for a
// quotient that is not finite, clamped to the 64-bit range.
std::int64_t framesFromSeconds(float seconds, float frameDurationSeconds);

struct DiarizerTimelineConfig {
    // Both constructors refuse zero or negative speaker counts and frame
    // durations that are not positive finite numbers (zov::Error): every
    // update divides by both.
    DiarizerTimelineConfig(std::optional<std::int64_t> numSpeakers, std::optional<float> frameDurationSeconds,
                           float onsetThreshold, float offsetThreshold, std::int64_t onsetPadFrames,
                           std::int64_t offsetPadFrames, std::int64_t minFramesOn, std::int64_t minFramesOff,
                           DiarizerActivityType activityType, std::optional<std::int64_t> maxStoredFrames,
                           bool storeSegments);
    static DiarizerTimelineConfig withSeconds(std::optional<std::int64_t> numSpeakers,
                                              std::optional<float> frameDurationSeconds, float onsetThreshold,
                                              float offsetThreshold, float onsetPadSeconds, float offsetPadSeconds,
                                              float minDurationOn, float minDurationOff,
                                              DiarizerActivityType activityType,
                                              std::optional<std::int64_t> maxStoredFrames, bool storeSegments);
    static DiarizerTimelineConfig defaultConfig(std::int64_t numSpeakers, float frameDurationSeconds);
    static const DiarizerTimelineConfig& sortformerDefault();

    std::int64_t numSpeakers;
    float frameDurationSeconds;
    float onsetThreshold;
    float offsetThreshold;
    std::int64_t onsetPadFrames;
    std::int64_t offsetPadFrames;
    std::int64_t minFramesOn;
    std::int64_t minFramesOff;
    std::optional<std::int64_t> maxStoredFrames;
    DiarizerActivityType activityType;
    bool storeSegments;

    float onsetPadSeconds() const { return frameDurationSeconds * static_cast<float>(onsetPadFrames); }
    float offsetPadSeconds() const { return frameDurationSeconds * static_cast<float>(offsetPadFrames); }
    float minDurationOn() const { return frameDurationSeconds * static_cast<float>(minFramesOn); }
    float minDurationOff() const { return frameDurationSeconds * static_cast<float>(minFramesOff); }
    void setOnsetPadSeconds(float v) { onsetPadFrames = framesFromSeconds(v, frameDurationSeconds); }
    void setOffsetPadSeconds(float v) { offsetPadFrames = framesFromSeconds(v, frameDurationSeconds); }
    void setMinDurationOn(float v) { minFramesOn = framesFromSeconds(v, frameDurationSeconds); }
    void setMinDurationOff(float v) { minFramesOff = framesFromSeconds(v, frameDurationSeconds); }

    bool operator==(const DiarizerTimelineConfig&) const = default;
};

struct DiarizerSegment {
    DiarizerSegment(std::int64_t speakerIndex, std::int64_t startFrame, std::int64_t endFrame, bool finalized,
                    float frameDurationSeconds, float activity = 0);
    static DiarizerSegment fromTimes(std::int64_t speakerIndex, float startTime, float endTime, bool finalized,
                                     float frameDurationSeconds, float activity = 0);

    const std::string& id() const { return id_; }
    float frameDurationSeconds() const { return frameDurationSeconds_; }

    std::int64_t speakerIndex;
    std::int64_t startFrame;
    std::int64_t endFrame;
    bool isFinalized;
    float activity;

    float startTime() const { return frameDurationSeconds_ * static_cast<float>(startFrame); }
    float endTime() const { return frameDurationSeconds_ * static_cast<float>(endFrame); }
    std::int64_t length() const { return endFrame - startFrame; }
    float duration() const { return frameDurationSeconds_ * static_cast<float>(length()); }
    std::string speakerLabel() const { return "Speaker " + std::to_string(speakerIndex); }

    bool overlaps(const DiarizerSegment& other) const {
        return endFrame >= other.startFrame && other.endFrame >= startFrame;
    }
    void absorb(const DiarizerSegment& other);
    void extendEnd(std::int64_t frame) { endFrame = std::max(endFrame, frame); }
    void extendStart(std::int64_t frame) { startFrame = std::min(startFrame, frame); }

    // Frames and slot only; id, finalization, activity and frame length are not compared.
    friend bool operator==(const DiarizerSegment& a, const DiarizerSegment& b) {
        return a.startFrame == b.startFrame && a.endFrame == b.endFrame && a.speakerIndex == b.speakerIndex;
    }
    friend bool operator<(const DiarizerSegment& a, const DiarizerSegment& b);
    friend bool operator>(const DiarizerSegment& a, const DiarizerSegment& b) { return b < a; }
    friend bool operator<=(const DiarizerSegment& a, const DiarizerSegment& b) { return !(b < a); }
    friend bool operator>=(const DiarizerSegment& a, const DiarizerSegment& b) { return !(a < b); }

private:
    std::string id_;
    float frameDurationSeconds_;
};

struct DiarizerChunkResult {
    DiarizerChunkResult(std::int64_t startFrame, std::vector<float> finalizedPredictions,
                        std::int64_t finalizedFrameCount, std::vector<float> tentativePredictions,
                        std::int64_t tentativeFrameCount)
        : finalizedPredictions(std::move(finalizedPredictions)),
          finalizedFrameCount(finalizedFrameCount),
          startFrame(startFrame),
          tentativePredictions(std::move(tentativePredictions)),
          tentativeFrameCount(tentativeFrameCount) {}

    std::vector<float> finalizedPredictions;
    std::int64_t finalizedFrameCount;
    std::int64_t startFrame;
    std::vector<float> tentativePredictions;
    std::int64_t tentativeFrameCount;

    std::int64_t tentativeStartFrame() const { return startFrame + finalizedFrameCount; }
    // 0 outside the stored part; frames count from the first frame of that part.
    float probability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const;
    float tentativeProbability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const;
};

struct DiarizerTimelineUpdate {
    std::vector<DiarizerSegment> finalizedSegments;
    std::vector<DiarizerSegment> tentativeSegments;
    DiarizerChunkResult chunkResult;
};

class DiarizerTimelineError : public zov::Error {
public:
    enum class Case { misalignedFinalizedPredictions, misalignedTentativePredictions };
    DiarizerTimelineError(Case kind, std::int64_t count, std::int64_t speakers);
    Case kind() const { return kind_; }
    std::int64_t count() const { return count_; }
    std::int64_t speakerCount() const { return speakers_; }

private:
    Case kind_;
    std::int64_t count_, speakers_;
};

// Every streaming diarizer of the system.
class Diarizer {
public:
    using ProgressCallback = std::function<void(std::int64_t, std::int64_t, std::int64_t)>;
    virtual ~Diarizer() = default;

    virtual bool isAvailable() const = 0;
    virtual std::int64_t numFramesProcessed() const = 0;
    virtual std::optional<std::int64_t> targetSampleRate() const = 0;
    virtual std::optional<double> modelFrameHz() const = 0;
    virtual std::optional<std::int64_t> numSpeakers() const = 0;
    virtual DiarizerTimeline& timeline() = 0;
    virtual void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) = 0;
    virtual std::optional<DiarizerTimelineUpdate> process() = 0;
    virtual std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                          std::optional<double> sourceSampleRate) = 0;
    virtual DiarizerTimeline& processComplete(std::span<const float> samples, std::optional<double> sourceSampleRate,
                                              std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
                                              const ProgressCallback& progressCallback) = 0;
    virtual DiarizerTimeline& processComplete(const std::string& audioFileURL,
                                              std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
                                              const ProgressCallback& progressCallback) = 0;
    virtual void reset() = 0;
    virtual void cleanup() = 0;
    virtual std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> audio,
                                                           std::optional<double> sourceSampleRate,
                                                           std::optional<std::string> named,
                                                           bool overwritingAssignedSpeakerName) = 0;
    virtual std::optional<DiarizerTimelineUpdate> finalizeSession() = 0;
};

}  // namespace zov::speech
