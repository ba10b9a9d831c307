#include "speech/diarization/chunked/segmentation_processor.hpp"

#include <algorithm>
#include <cmath>

#include "speech/diarization/chunked/diarizer_models.hpp"
#include "speech/runtime/feature_providers.hpp"

namespace zov::speech {

using namespace platform::coreml;

namespace {

constexpr float kSampleRate = 16000.0f;

// Index of the first largest score; 0 for a frame without scores.
std::size_t bestClass(const std::vector<float>& scores) {
    if (scores.empty()) return 0;
    return static_cast<std::size_t>(std::max_element(scores.begin(), scores.end()) - scores.begin());
}

}  // namespace

SegmentationProcessor::SegmentationProcessor() = default;

std::vector<int> SegmentationProcessor::speakersOfClass(std::size_t powersetClass) {
    switch (powersetClass) {
    case 1: return {0};
    case 2: return {1};
    case 3: return {2};
    case 4: return {0, 1};
    case 5: return {0, 2};
    case 6: return {1, 2};
    default: return {};
    }
}

SegmentationProcessor::Result SegmentationProcessor::getSegments(std::span<const float> audioChunk,
                                                                 const MLModel& segmentationModel,
                                                                 std::int64_t chunkSize) {
    MLMultiArray audio = memoryOptimizer_->createAlignedArray({1, 1, chunkSize}, MLMultiArrayDataType::float32);
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max<std::int64_t>(chunkSize, 0)),
                                                 audioChunk.size());
    memoryOptimizer_->optimizedCopy(audioChunk.first(n), audio, 0, true);

    const ZeroCopyDiarizerFeatureProvider input({{"audio", MLFeatureValue(audio)}});
    MLDictionaryFeatureProvider output = segmentationModel.prediction(input);
    const auto segments = output.multiArray("segments");
    if (!segments) throw DiarizerError::processingFailed("Missing segments output from segmentation model");
    return {processSegmentsOptimized(*segments), std::move(output)};
}

BinarizedSegments SegmentationProcessor::processSegmentsOptimized(const MLMultiArray& segmentOutput) {
    const Shape& shape = segmentOutput.shape();
    if (shape.size() < 3 || shape[0] < 1)
        throw DiarizerError::processingFailed("Unexpected segments output shape from segmentation model");
    const std::int64_t frames = shape[1];
    const std::int64_t classes = shape[2];
    SegmentScores scores(1, std::vector<std::vector<float>>(static_cast<std::size_t>(frames),
                                                            std::vector<float>(static_cast<std::size_t>(classes))));
    // Row f of batch 0 is the `classes` values from f x classes on, in logical order.
    const bool dense = segmentOutput.isDense() && segmentOutput.dataType() == MLMultiArrayDataType::float32;
    const float* data = dense ? segmentOutput.data<float>() : nullptr;
    for (std::int64_t f = 0; f < frames; ++f)
        for (std::int64_t c = 0; c < classes; ++c) {
            const std::int64_t i = f * classes + c;
            scores[0][static_cast<std::size_t>(f)][static_cast<std::size_t>(c)] =
                dense ? data[i] : segmentOutput[i].floatValue();
        }
    return powersetConversionOptimized(scores);
}

BinarizedSegments SegmentationProcessor::powersetConversionOptimized(const SegmentScores& scores) {
    const std::size_t batches = scores.size();
    const std::size_t frames = batches ? scores[0].size() : 0;
    MLMultiArray flat;
    try {
        flat = memoryOptimizer_->createAlignedArray(
            {static_cast<std::int64_t>(batches), static_cast<std::int64_t>(frames), numSpeakers},
            MLMultiArrayDataType::float32);
    } catch (const std::exception&) {
        return powersetConversionFallback(scores);
    }
    for (std::size_t b = 0; b < batches; ++b)
        for (std::size_t f = 0; f < std::min(frames, scores[b].size()); ++f)
            for (int s : speakersOfClass(bestClass(scores[b][f])))
                flat[static_cast<std::int64_t>((b * frames + f) * numSpeakers + static_cast<std::size_t>(s))] = 1.0;
    BinarizedSegments out(batches, std::vector<std::vector<float>>(frames, std::vector<float>(numSpeakers, 0.0f)));
    for (std::size_t b = 0; b < batches; ++b)
        for (std::size_t f = 0; f < frames; ++f)
            for (int s = 0; s < numSpeakers; ++s)
                out[b][f][static_cast<std::size_t>(s)] =
                    flat[static_cast<std::int64_t>((b * frames + f) * numSpeakers + static_cast<std::size_t>(s))]
                        .floatValue();
    return out;
}

BinarizedSegments SegmentationProcessor::powersetConversionFallback(const SegmentScores& scores) {
    BinarizedSegments out;
    out.reserve(scores.size());
    for (const auto& batch : scores) {
        std::vector<std::vector<float>> frames;
        frames.reserve(batch.size());
        for (const auto& frame : batch) {
            std::vector<float> speakers(numSpeakers, 0.0f);
            for (int s : speakersOfClass(bestClass(frame))) speakers[static_cast<std::size_t>(s)] = 1.0f;
            frames.push_back(std::move(speakers));
        }
        out.push_back(std::move(frames));
    }
    return out;
}

// ---------------------------------------------------------------- AudioValidation

AudioValidationResult AudioValidation::validateAudio(std::span<const float> samples) const {
    AudioValidationResult result;
    result.durationSeconds = static_cast<float>(samples.size()) / kSampleRate;
    if (result.durationSeconds < 1.0f) result.issues.push_back("Audio too short (minimum 1 second)");
    if (samples.empty()) result.issues.push_back("No audio data");
    if (calculateRMSEnergy(samples) < 0.01f) result.issues.push_back("Audio too quiet or silent");
    result.isValid = result.issues.empty();
    return result;
}

bool AudioValidation::validateEmbedding(const std::vector<float>& embedding) const {
    if (embedding.empty()) return false;
    float s = 0;
    for (float x : embedding) {
        if (!std::isfinite(x)) return false;
        s += x * x;
    }
    return std::sqrt(s) > 0.1f;
}

float AudioValidation::calculateRMSEnergy(std::span<const float> samples) const {
    if (samples.empty()) return 0;
    double s = 0;
    for (float x : samples) s += static_cast<double>(x) * x;
    return static_cast<float>(std::sqrt(s / static_cast<double>(samples.size())));
}

}  // namespace zov::speech
