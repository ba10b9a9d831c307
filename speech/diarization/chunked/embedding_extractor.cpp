#include "speech/diarization/chunked/embedding_extractor.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "speech/diarization/chunked/diarizer_models.hpp"
#include "speech/runtime/feature_providers.hpp"

namespace zov::speech {

using namespace platform::coreml;

namespace {
constexpr std::int64_t kMaskRounding = 80000;
}

EmbeddingExtractor::EmbeddingExtractor(MLModel embeddingModel) : wespeakerModel_(std::move(embeddingModel)) {
    logger_.info("EmbeddingExtractor ready with ANE memory optimizer");
}

std::vector<std::vector<float>> EmbeddingExtractor::getEmbeddings(std::span<const float> audio,
                                                                  const std::vector<std::vector<float>>& masks,
                                                                  float minActivityThreshold) {
    if (masks.empty()) return {};
    const auto F = static_cast<std::int64_t>(masks.front().size());
    for (std::size_t i = 1; i < masks.size(); ++i)
        if (static_cast<std::int64_t>(masks[i].size()) != F)
            throw DiarizerError::processingFailed("Mask " + std::to_string(i) + " holds " +
                                                  std::to_string(masks[i].size()) + " frames; the first holds " +
                                                  std::to_string(F));

    MLMultiArray waveform = memoryOptimizer_.createAlignedArray({batchRows, windowSamples}, MLMultiArrayDataType::float32);
    MLMultiArray maskArray = memoryOptimizer_.createAlignedArray({batchRows, F}, MLMultiArrayDataType::float32);
    fillWaveformBuffer(audio, waveform);

    const auto n = static_cast<std::int64_t>(audio.size());
    // Mask frames that fall on real audio, rounded to the nearest frame.
    const std::int64_t maskFrames =
        std::min(F, static_cast<std::int64_t>((static_cast<__int128>(F) * n + kMaskRounding) / windowSamples));

    std::vector<std::vector<float>> embeddings;
    embeddings.reserve(masks.size());
    float* row = maskArray.data<float>();  // row 0 is contiguous whatever the row padding
    for (const auto& mask : masks) {
        float activity = 0;
        for (float w : mask) activity += w;
        if (activity < minActivityThreshold) {
            embeddings.emplace_back(embeddingSize, 0.0f);
            continue;
        }
        resetData(maskArray, 0);
        std::copy_n(mask.begin(), maskFrames, row);
        for (std::int64_t filled = maskFrames; filled > 0 && filled < F;) {
            const std::int64_t count = std::min(F - filled, filled);
            std::memmove(row + filled, row, static_cast<std::size_t>(count) * sizeof(float));
            filled += count;
        }
        const ZeroCopyDiarizerFeatureProvider input(
            {{"waveform", MLFeatureValue(waveform)}, {"mask", MLFeatureValue(maskArray)}});
        const auto output = wespeakerModel_.prediction(input);
        if (auto e = output.multiArray("embedding"))
            embeddings.push_back(extractEmbeddingOptimized(*e, 0));
        else
            embeddings.emplace_back(embeddingSize, 0.0f);
    }
    return embeddings;
}

void EmbeddingExtractor::fillWaveformBuffer(std::span<const float> audio, const MLMultiArray& buffer) {
    if (buffer.dataType() != MLMultiArrayDataType::float32) return;
    const std::size_t first = std::min<std::size_t>(audio.size(), static_cast<std::size_t>(buffer.count()));
    memoryOptimizer_.optimizedCopy(audio.first(first), buffer, 0, false);
    // Repeat the start of row 0 after itself until the row is full.
    float* row = buffer.data<float>();
    const std::int64_t rowLength = std::min<std::int64_t>(windowSamples, buffer.count());
    for (std::int64_t filled = static_cast<std::int64_t>(first); filled > 0 && filled < rowLength;) {
        const std::int64_t count = std::min(rowLength - filled, filled);
        std::memmove(row + filled, row, static_cast<std::size_t>(count) * sizeof(float));
        filled += count;
    }
}

std::vector<float> EmbeddingExtractor::extractEmbeddingOptimized(const MLMultiArray& output, int speakerIndex) {
    const std::int64_t offset = static_cast<std::int64_t>(speakerIndex) * embeddingSize;
    std::vector<float> embedding(embeddingSize, 0.0f);
    try {
        const MLMultiArray view = memoryOptimizer_.createZeroCopyView(output, {embeddingSize}, offset);
        if (view.dataType() == MLMultiArrayDataType::float32 && view.isDense()) {
            std::memcpy(embedding.data(), view.dataPointer(), embeddingSize * sizeof(float));
            return embedding;
        }
    } catch (const std::exception&) {
    }
    // Element by element; an output shorter than the slot leaves zeros instead
    // of reading past its end.
    for (std::int64_t i = 0; i < embeddingSize && offset + i < output.count(); ++i)
        embedding[static_cast<std::size_t>(i)] = output[offset + i].floatValue();
    return embedding;
}

}  // namespace zov::speech
