#pragma once
// Who speaks when, with the Nemotron 3 streaming model: chunks of features
// through the model with the speaker cache and FIFO, one probability row per
// 10 ms frame, and the turning of probabilities into speaker segments.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "speech/diarization/nemotron3/config.hpp"
#include "speech/diarization/nemotron3/frontend.hpp"
#include "speech/diarization/nemotron3/models.hpp"
#include "speech/diarization/nemotron3/state.hpp"

namespace zov::speech {

struct Nemotron3Segment {
    std::int64_t speakerIndex = 0;
    float startSeconds = 0;
    float endSeconds = 0;
    bool operator==(const Nemotron3Segment&) const = default;
};

class Nemotron3Diarizer {
public:
    struct PipelineProfile {
        double melSeconds = 0;
        double chunkSliceSeconds = 0;
        double inferenceSeconds = 0;
        double inputPrepSeconds = 0;
        double predictSeconds = 0;
        double readbackSeconds = 0;
        double stateUpdateSeconds = 0;
        double outputAppendSeconds = 0;
        double totalSeconds = 0;
        std::int64_t chunkCount = 0;
        std::int64_t skippedChunks = 0;
    };

    struct CompleteResult {
        std::vector<float> probabilities;  // frameCount x numSpeakers, frame-major
        std::int64_t frameCount = 0;
    };

    Nemotron3Diarizer(Nemotron3Config config, Nemotron3Models models);

    const Nemotron3Config& config() const { return config_; }
    std::int64_t streamedFrameCount() const { return streamedFrameCount_; }
    const PipelineProfile& lastProfile() const { return lastProfile_; }
    const Nemotron3StreamingState& state() const { return state_; }

    // A whole recording of 16 kHz mono samples; `speechMask` has one entry
    // per 10 ms frame, and chunks without speech skip the model.
    CompleteResult processComplete(std::span<const float> samples,
                                   const std::optional<std::vector<bool>>& speechMask = std::nullopt,
                                   const CancellationToken& cancel = CancellationToken());

    void reset();
    // Precondition: the stream is not finished (reset first).
    void appendAudio(std::span<const float> samples);
    std::vector<Nemotron3ChunkResult> processBufferedAudio();
    std::vector<Nemotron3ChunkResult> finishStream();

    // One ready-made chunk through the model and the updater.
    Nemotron3ChunkResult step(const std::vector<float>& chunkFeatures, std::int64_t chunkMelLength,
                              std::int64_t leftOffsetMel, std::int64_t rightOffsetMel);

    static std::vector<Nemotron3Segment> segments(std::span<const float> probabilities, std::int64_t frameCount,
                                                  std::int64_t numSpeakers, float threshold, float frameSeconds,
                                                  float minDurationSeconds);

private:
    Nemotron3ChunkResult runChunk(const std::vector<float>& features, std::int64_t length, std::int64_t leftOffset,
                                  std::int64_t rightOffset, PipelineProfile* profile);
    std::vector<Nemotron3ChunkResult> drain(bool final);

    Nemotron3Config config_;
    Nemotron3Models models_;
    Nemotron3StateUpdater updater_;
    Nemotron3StreamingState state_;
    Nemotron3StreamingFrontend frontend_;
    bool streamFinished_ = false;
    std::int64_t streamedFrameCount_ = 0;
    PipelineProfile lastProfile_;
};

}  // namespace zov::speech
