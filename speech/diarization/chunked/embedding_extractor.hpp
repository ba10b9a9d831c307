#pragma once
// One 256-value speaker embedding per frame mask from a window of 16 kHz
// audio. Only batch row 0 of the model's three rows carries data; the
// embeddings come back as the model gives them (not normalised).
#include <span>
#include <vector>

#include "platform/coreml/model.hpp"
#include "speech/runtime/aligned_arrays.hpp"
#include "speech/runtime/logger.hpp"

namespace zov::speech {

class EmbeddingExtractor {
public:
    static constexpr std::int64_t windowSamples = 160000;
    static constexpr std::int64_t embeddingSize = 256;
    static constexpr std::int64_t batchRows = 3;

    explicit EmbeddingExtractor(platform::coreml::MLModel embeddingModel);

    // One embedding per mask, in mask order; masks below the threshold give
    // zeros without a model call. Masks of another length than the first are
    // refused with DiarizerError; model errors pass unchanged.
    std::vector<std::vector<float>> getEmbeddings(std::span<const float> audio,
                                                  const std::vector<std::vector<float>>& masks,
                                                  float minActivityThreshold);

    // Row 0 holds the first 160,000 samples, or shorter audio repeated from its start.
    void fillWaveformBuffer(std::span<const float> audio, const platform::coreml::MLMultiArray& buffer);
    // The 256 floats of batch slot `speakerIndex` (zeros where the output ends early).
    std::vector<float> extractEmbeddingOptimized(const platform::coreml::MLMultiArray& output, int speakerIndex);

    const platform::coreml::MLModel& wespeakerModel() const { return wespeakerModel_; }

private:
    platform::coreml::MLModel wespeakerModel_;
    AppLogger logger_{"EmbeddingExtractor"};
    ANEMemoryOptimizer memoryOptimizer_;
};

}  // namespace zov::speech
