#pragma once
// Keeps the Sortformer model's memory between calls: refreshes the FIFO's
// predictions, appends the chunk's core frames, spills the oldest FIFO frames
// into the speaker cache (learning the silence embedding on the way) and
// compresses the cache back to its capacity, keeping per speaker the frames
// that speak most clearly for it plus a few silence slots.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "speech/diarization/sortformer/state.hpp"
#include "speech/runtime/logger.hpp"

namespace zov::speech {

class SortformerStateUpdater {
public:
    explicit SortformerStateUpdater(SortformerConfig config);

    // `chunk`: embeddings of the chunk's L + C + R frames; `preds`: the
    // model's predictions for cache, FIFO and chunk frames. Throws the
    // shortage errors before anything but the FIFO predictions changed.
    StreamingUpdateResult streamingUpdate(SortformerStreamingState& state, std::span<const float> chunk,
                                          std::span<const float> preds, std::int64_t leftContext,
                                          std::int64_t rightContext) const;

    static std::vector<float> applySigmoid(std::span<const float> values);

    const SortformerConfig& config() const { return config_; }

    // The steps of the compression, public for tests and benchmarks. Scores
    // are frame-major like the predictions.
    void compressSpkcache(SortformerStreamingState& state) const;
    void updateSilenceProfile(SortformerStreamingState& state, std::span<const float> embs,
                              std::span<const float> preds, std::int64_t frameCount) const;
    std::vector<float> getLogPredScores(std::span<const float> preds, std::int64_t frameCount) const;
    std::vector<float> disableLowScores(std::span<const float> preds, std::vector<float> scores,
                                        std::int64_t frameCount, std::int64_t minPosScores) const;
    void boostTopKScores(std::vector<float>& scores, std::int64_t frameCount, std::int64_t k,
                         float scaleFactor) const;
    std::pair<std::vector<std::int64_t>, std::vector<bool>> getTopKIndices(std::span<const float> scores,
                                                                           std::int64_t frameCount,
                                                                           std::int64_t k) const;

private:
    AppLogger logger_;
    SortformerConfig config_;
};

}  // namespace zov::speech
