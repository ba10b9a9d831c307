#pragma once
// Turns window-local speaker activity and the clusters of each window's local
// speakers into timed segments of global speakers S1, S2, ...
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "speech/diarization/types.hpp"
#include "speech/diarization/offline/offline_config.hpp"
#include "speech/diarization/offline/offline_records.hpp"
#include "speech/runtime/logger.hpp"

namespace zov::speech {

// Embedding of a stretch (start, end seconds) of the recording, or nothing.
using SpanEmbedder = std::function<std::optional<std::vector<float>>(double, double)>;

namespace ZeroVoteReembedder {

struct Assignment {
    std::int64_t cluster = 0;
    std::vector<double> cosines;
};

// Half-open runs of frames with one speaker and no cluster votes, lasting at
// least minDurationSeconds.
std::vector<std::pair<std::int64_t, std::int64_t>> detectRuns(
    const std::vector<std::int64_t>& speakerCountPerFrame, const std::vector<std::vector<double>>& activationSums,
    double frameDuration, double minDurationSeconds);

// The centroid with the greatest cosine to the embedding (first on ties);
// nothing for unusable input.
std::optional<Assignment> assignment(const std::vector<double>& embedding,
                                     const std::vector<std::vector<double>>& centroids);

}  // namespace ZeroVoteReembedder

struct OfflineReconstruction {
    OfflineDiarizerConfig config;
    AppLogger logger{"OfflineReconstruction"};

    // hardClusters: per window the cluster of each local speaker (negative: none).
    std::vector<TimedSpeakerSegment> buildSegments(const SegmentationOutput& segmentation,
                                                   const std::vector<std::vector<std::int64_t>>& hardClusters,
                                                   const std::vector<std::vector<double>>& centroids,
                                                   const SpanEmbedder& spanEmbedder = {}) const;

    // Mean embedding per speaker id.
    std::map<std::string, std::vector<float>> buildSpeakerDatabase(
        const std::vector<TimedSpeakerSegment>& segments) const;

    // Post-processing steps, exposed for tests.
    std::vector<TimedSpeakerSegment> mergeSegments(std::vector<TimedSpeakerSegment> segments,
                                                   double gapThreshold) const;
    std::vector<TimedSpeakerSegment> sanitize(std::vector<TimedSpeakerSegment> segments) const;
    std::vector<TimedSpeakerSegment> excludeOverlaps(const std::vector<TimedSpeakerSegment>& segments) const;

    // Start of window k in seconds when the segmentation gives no offset for it.
    double windowStart(std::int64_t k) const;

private:
    void applyZeroVoteReembed(std::vector<std::vector<std::int64_t>>& perFrameClusters,
                              const std::vector<std::int64_t>& speakerCountPerFrame,
                              const std::vector<std::vector<double>>& activationSums, double frameDuration,
                              const std::vector<std::vector<double>>& centroids,
                              const SpanEmbedder& spanEmbedder) const;
};

}  // namespace zov::speech
