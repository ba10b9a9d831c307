#pragma once
// Windowed powerset segmentation of a whole recording: per window and frame,
// class log-probabilities and 0/1 weights of up to three local speakers.
#include <functional>
#include <memory>
#include <vector>

#include "platform/coreml/model.hpp"
#include "platform/dispatch/cancellation.hpp"
#include "speech/audio/sample_source.hpp"
#include "speech/diarization/offline/offline_config.hpp"
#include "speech/diarization/offline/offline_records.hpp"
#include "speech/runtime/aligned_arrays.hpp"
#include "speech/runtime/logger.hpp"

namespace zov::speech {

enum class SegmentationChunkContinuation { proceed, stop };

struct OfflineSegmentationProcessor {
    using ChunkHandler = std::function<SegmentationChunkContinuation(const SegmentationChunk&)>;

    AppLogger logger{"OfflineSegmentation"};
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer = std::make_shared<ANEMemoryOptimizer>();
    // Class index -> local speakers active in it.
    std::vector<std::vector<int>> powerset{{}, {0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}};

    // Throws OfflineDiarizationError, source and model errors, or zov::Cancelled.
    SegmentationOutput process(const AudioSampleSource& audioSource, const platform::coreml::MLModel& segmentationModel,
                               const OfflineDiarizerConfig& config, const ChunkHandler& chunkHandler = {},
                               const CancellationToken& token = {}) const;
};

}  // namespace zov::speech
