#pragma once
// Stateless helpers for speaker embeddings: distance, checks, creation,
// updates and merges, and one clean embedding per speaker from a finished
// chunked diarization.
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "speech/diarization/chunked/speaker.hpp"
#include "speech/diarization/types.hpp"

namespace zov::speech::SpeakerUtilities {

struct AssignmentConfig {
    float maxDistanceForAssignment;
    float maxDistanceForUpdate;
    float minSpeakerDuration;
    float minSegmentDuration;

    static const AssignmentConfig macOS;
    static const AssignmentConfig iOS;
    static const AssignmentConfig current;
};

struct AssignmentDecision {
    bool shouldAssign;
    bool shouldUpdate;
    float confidence;
    std::string reason;
};

struct SpeakerCreationParams {
    SpeakerCreationParams(std::string id, std::optional<std::string> name, float duration, std::vector<float> embedding,
                          Date createdAt, Date updatedAt);
    std::string id;
    std::string name;
    float duration;
    std::vector<float> embedding;
    Date createdAt;
    Date updatedAt;
};

struct SpeakerCreationFailure {
    std::string reason;
};

using SpeakerCreationResult = std::variant<SpeakerCreationParams, SpeakerCreationFailure>;

struct SpeakerUpdateResult {
    std::optional<std::vector<float>> updatedMainEmbedding;
    std::vector<RawEmbedding> updatedRawEmbeddings;
    float updatedDuration;
    bool shouldRecalculate;
};

struct Interval {
    double start;
    double end;
    bool operator==(const Interval&) const = default;
};

struct ClosestSpeaker {
    std::optional<Speaker> speaker;
    float distance;
};

struct RawEmbeddingAddition {
    std::vector<RawEmbedding> updated;
    bool shouldRecalculate;
};

struct RawEmbeddingRemoval {
    std::vector<RawEmbedding> updated;
    std::optional<RawEmbedding> removed;
    bool shouldRecalculate;
};

struct SpeakerMerge {
    std::vector<RawEmbedding> mergedRaw;
    float totalDuration;
    std::optional<std::vector<float>> newMainEmbedding;
};

// 1 - cosine similarity (0 to 2); positive infinity for unusable pairs.
float cosineDistance(const std::vector<float>& a, const std::vector<float>& b);
bool validateEmbedding(const std::vector<float>& embedding, float minMagnitude);
std::optional<std::vector<float>> updateEmbedding(const std::vector<float>& current, const std::vector<float>& newEmbedding,
                                                  float alpha);
std::optional<std::vector<float>> averageEmbeddings(const std::vector<std::vector<float>>& embeddings);
AssignmentDecision shouldAssignSpeaker(float distance, float duration, const AssignmentConfig& config);
ClosestSpeaker findClosestSpeaker(const std::vector<float>& embedding, const std::vector<Speaker>& candidates);
SpeakerCreationResult validateSpeakerCreation(const std::string& id, const std::optional<std::string>& name,
                                              float duration, const std::vector<float>& embedding,
                                              const AssignmentConfig& config);
std::optional<Speaker> createSpeaker(const std::string& id, const std::optional<std::string>& name, float duration,
                                     const std::vector<float>& embedding, const AssignmentConfig& config);
// A capacity below 1 is refused (no result).
std::optional<RawEmbeddingAddition> addRawEmbedding(const std::vector<RawEmbedding>& to, const std::string& segmentId,
                                                    const std::vector<float>& embedding, Date timestamp,
                                                    int maxCapacity);
RawEmbeddingRemoval removeRawEmbedding(const std::vector<RawEmbedding>& from, const std::string& segmentId);
std::optional<SpeakerUpdateResult> updateSpeakerWithSegment(const std::vector<float>& currentMainEmbedding,
                                                            const std::vector<RawEmbedding>& currentRawEmbeddings,
                                                            float currentDuration, float segmentDuration,
                                                            const std::vector<float>& segmentEmbedding,
                                                            const std::string& segmentId, float alpha,
                                                            float minSegmentDuration);
SpeakerMerge mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw, float speaker1Duration,
                           const std::vector<RawEmbedding>& speaker2Raw, float speaker2Duration, int maxCapacity);
std::map<std::string, std::vector<float>> cleanEmbeddingsBySpeaker(const DiarizationResult& result,
                                                                   double minChunkCleanSpeech,
                                                                   double minTotalCleanSpeech, float maxDistanceToMedoid,
                                                                   double minConsensus, int minChunks);

std::vector<Interval> merged(const std::vector<Interval>& intervals);
std::vector<Interval> subtract(const std::vector<Interval>& a, const std::vector<Interval>& b);
std::vector<float> sharedWeights(const std::vector<std::vector<Interval>>& lists);

}  // namespace zov::speech::SpeakerUtilities
