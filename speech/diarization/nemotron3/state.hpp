#pragma once
// The two memories the Nemotron 3 model gets with every chunk (a speaker
// cache that keeps every speaker represented and a FIFO of recent frames)
// and the updater that moves frames through them after each model call.
#include <cstdint>
#include <utility>
#include <vector>

#include "speech/diarization/nemotron3/config.hpp"

namespace zov::speech {

// Frame-major arrays at full size; valid rows first, zeros after.
struct Nemotron3StreamingState {
    explicit Nemotron3StreamingState(const Nemotron3Config& config);

    std::vector<float> spkcache;
    std::int64_t spkcacheLength = 0;
    std::vector<float> spkcachePreds;
    bool spkcacheCompressed = false;
    std::vector<float> fifo;
    std::int64_t fifoLength = 0;
    std::vector<float> fifoPreds;
};

// A chunk's speaker probabilities at 10 ms resolution.
struct Nemotron3ChunkResult {
    std::vector<float> probabilities;  // frameCount x numSpeakers, frame-major
    std::int64_t frameCount = 0;
    std::int64_t numSpeakers = 0;
};

class Nemotron3StateUpdater {
public:
    Nemotron3StateUpdater(Nemotron3Config config, std::vector<float> silenceEmbedding);

    // Moves the chunk's core frames into the FIFO, spills the oldest into the
    // speaker cache (compressing it when it would overflow) and returns the
    // core's high-resolution rows. Model outputs shorter than the state and
    // chunk need are refused with Nemotron3Error::inferenceFailed before the
    // state changes.
    Nemotron3ChunkResult update(Nemotron3StreamingState& state, const std::vector<float>& chunkEmbeddings,
                                std::int64_t chunkEncLength, const std::vector<float>& predictions,
                                const std::vector<float>& highResPredictions, std::int64_t lc, std::int64_t rc) const;

    const Nemotron3Config& config() const { return config_; }

    // The cache compression, exposed for tests and benchmarks: X frames of
    // embeddings and probabilities in, exactly spkcacheLen rows of each out.
    std::pair<std::vector<float>, std::vector<float>> compressSpkcache(const std::vector<float>& embs,
                                                                       const std::vector<float>& preds,
                                                                       std::int64_t frameCount) const;

    // Steps of the compression; scores are frame-major like the probabilities.
    // topKIndices takes the frame count with the appended silence frames.
    std::vector<float> logPredScores(const std::vector<float>& preds, std::int64_t frameCount) const;
    void disableLowScores(const std::vector<float>& preds, std::vector<float>& scores, std::int64_t frameCount,
                          std::int64_t minPosScores) const;
    void boostTopKScores(std::vector<float>& scores, std::int64_t frameCount, std::int64_t k, float scaleFactor) const;
    // Frame index per slot (0 when disabled) and the disabled flags.
    std::pair<std::vector<std::int64_t>, std::vector<bool>> topKIndices(const std::vector<float>& scores,
                                                                        std::int64_t frameCount, std::int64_t k) const;

private:
    Nemotron3Config config_;
    std::vector<float> silenceEmbedding_;
};

}  // namespace zov::speech
