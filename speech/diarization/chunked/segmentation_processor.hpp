#pragma once
// One chunk of 16 kHz audio through the powerset segmentation model: per
// frame the best of seven classes, expanded into the 0/1 activity of three
// local speakers; and the plain audio and embedding checks of the diarizer.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/coreml/model.hpp"
#include "speech/diarization/types.hpp"
#include "speech/runtime/aligned_arrays.hpp"
#include "speech/runtime/logger.hpp"

namespace zov::speech {

// [batch][frame][local speaker], each value 0 or 1, three speakers per frame.
using BinarizedSegments = std::vector<std::vector<std::vector<float>>>;
// [batch][frame][class] scores.
using SegmentScores = std::vector<std::vector<std::vector<float>>>;

class SegmentationProcessor {
public:
    static constexpr int numSpeakers = 3;

    struct Result {
        BinarizedSegments segments;
        platform::coreml::MLDictionaryFeatureProvider featureProvider;
    };

    SegmentationProcessor();

    // The first chunkSize samples (zero-padded) as input "audio" [1, 1, chunkSize].
    // Throws the model's errors, and DiarizerError for a missing "segments" output.
    Result getSegments(std::span<const float> audioChunk, const platform::coreml::MLModel& segmentationModel,
                       std::int64_t chunkSize);

    // Batch 0 of a [batch, frames, classes] output, converted.
    BinarizedSegments processSegmentsOptimized(const platform::coreml::MLMultiArray& segmentOutput);
    BinarizedSegments powersetConversionOptimized(const SegmentScores& scores);
    static BinarizedSegments powersetConversionFallback(const SegmentScores& scores);

    // The local speakers of a powerset class (none beyond the seven classes).
    static std::vector<int> speakersOfClass(std::size_t powersetClass);

private:
    AppLogger logger_{"Segmentation"};
    // Copies of a processor share one pool.
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_ = std::make_shared<ANEMemoryOptimizer>();
};

struct AudioValidation {
    AudioValidationResult validateAudio(std::span<const float> samples) const;
    // Non-empty, all finite and a Euclidean norm above 0.1.
    bool validateEmbedding(const std::vector<float>& embedding) const;
    float calculateRMSEnergy(std::span<const float> samples) const;
};

}  // namespace zov::speech
