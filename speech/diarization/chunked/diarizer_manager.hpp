#pragma once
// Who spoke when in a whole recording: fixed chunks, each segmented into up
// to three local speakers, one embedding per local speaker, and a speaker
// database that links the chunks and persists across calls. One caller at a
// time; nothing here is locked.
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "speech/diarization/chunked/diarizer_models.hpp"
#include "speech/diarization/chunked/embedding_extractor.hpp"
#include "speech/diarization/chunked/segmentation_processor.hpp"
#include "speech/diarization/chunked/speaker_manager.hpp"
#include "speech/diarization/types.hpp"
#include "speech/runtime/logger.hpp"

namespace zov::speech {

// The frame grid of one chunk: frame i begins at start + i x step.
struct SlidingWindow {
    double start;
    double duration;
    double step;
    double time(std::int64_t frame) const { return start + static_cast<double>(frame) * step; }
};

class DiarizerManager {
public:
    static constexpr double frameStep = 0.016875;
    static constexpr double frameDuration = 0.0619375;
    static constexpr std::int64_t segmentationSamples = 160000;

    explicit DiarizerManager(DiarizerConfig config = DiarizerConfig::defaultConfig());

    const DiarizerConfig& config() const { return config_; }
    bool isAvailable() const { return models_.has_value(); }
    std::optional<platform::coreml::MLModel> segmentationModel() const;
    const std::optional<DiarizerModels>& models() const { return models_; }
    SegmentationProcessor& segmentationProcessor() { return segmentationProcessor_; }

    void initialize(const DiarizerModels& models);
    void cleanup();

    bool validateEmbedding(const std::vector<float>& embedding) const;
    AudioValidationResult validateAudio(std::span<const float> samples) const;
    // Loads with mode skip, sparing permanent speakers.
    void initializeKnownSpeakers(const std::vector<Speaker>& speakers);

    // One embedding for a whole clip, as the model gives it.
    std::vector<float> extractSpeakerEmbedding(std::span<const float> samples);

    // `atTime` is added to every time; progress fractions arrive on this thread.
    DiarizationResult performCompleteDiarization(std::span<const float> samples, int sampleRate = 16000,
                                                 double atTime = 0,
                                                 const std::function<void(double)>& progressHandler = {});

    // Readable and replaceable by the caller.
    std::shared_ptr<EmbeddingExtractor> embeddingExtractor;
    SpeakerManager speakerManager;

private:
    struct ChunkTimings {
        double segmentation = 0;
        double embedding = 0;
        double assignment = 0;
    };
    struct ChunkOutcome {
        std::vector<TimedSpeakerSegment> segments;
        std::vector<ChunkEmbedding> chunkEmbeddings;
        ChunkTimings timings;
    };

    ChunkOutcome processChunkWithSpeakerTracking(std::span<const float> chunk, std::int64_t chunkIndex,
                                                 double chunkStartTime, const DiarizerModels& models,
                                                 std::vector<float>& chunkBuffer, std::int64_t chunkSize);
    std::vector<TimedSpeakerSegment> createTimedSegments(const BinarizedSegments& binarizedSegments,
                                                         const SlidingWindow& slidingWindow,
                                                         const std::vector<std::vector<float>>& embeddings,
                                                         const std::vector<std::string>& speakerIds,
                                                         const std::vector<float>& speakerActivities) const;
    static std::vector<float> calculateSpeakerActivities(const BinarizedSegments& binarizedSegments);

    AppLogger logger_{"Diarizer"};
    DiarizerConfig config_;
    std::optional<DiarizerModels> models_;
    SegmentationProcessor segmentationProcessor_;
    AudioValidation audioValidation_;
};

}  // namespace zov::speech
