#pragma once
// Stand-ins for the chunked diarizer's two models, over the tone voices:
//   "pyannote_segmentation": audio [1, 1, N] -> segments [1, F, 7], frame f
//     covering 991 samples from 270 f on; one-hot scores of the powerset class
//     of the voices present, local slots numbered by first appearance;
//   "wespeaker_v2": waveform [3, 160000] and mask [3, F] -> embedding [3, 256];
//     row 0 is a fixed seeded projection of the mean voice spectrum of the
//     frames the mask's row 0 selects (weighted), rows 1 and 2 zero.
// Real weights cannot run here; these are what the tests run.
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/coreml/coreml.hpp"
#include "tests/plugins/tone_voices.hpp"

namespace zov::test::chunked {

inline constexpr std::int64_t kFrameStep = 270;
inline constexpr std::int64_t kFrameWindow = 991;
inline constexpr std::int64_t kWindowSamples = 160000;
inline constexpr std::int64_t kFrames = (kWindowSamples - kFrameWindow) / kFrameStep + 1;  // 589
inline constexpr std::int64_t kEmbeddingSize = 256;

inline std::int64_t framesFor(std::int64_t samples) {
    return samples < kFrameWindow ? 0 : (samples - kFrameWindow) / kFrameStep + 1;
}

inline std::string segmentationMetadata() {
    return R"({"inputs": [{"name": "audio", "type": "multiArray", "dataType": "float32", "shape": [1, 1, 160000]}],
  "outputs": [{"name": "segments", "type": "multiArray", "dataType": "float32", "shape": [1, )" +
           std::to_string(kFrames) + R"(, 7]}]})";
}

inline std::string embeddingMetadata() {
    return R"({"inputs": [{"name": "waveform", "type": "multiArray", "dataType": "float32", "shape": [3, 160000]},
  {"name": "mask", "type": "multiArray", "dataType": "float32", "shape": [3, )" +
           std::to_string(kFrames) + R"(],
   "shapeConstraint": {"ranges": [[3, 3], [1, -1]]}}],
  "outputs": [{"name": "embedding", "type": "multiArray", "dataType": "float32", "shape": [3, 256]}]})";
}

// Row `row` of a rank-2 (or the last row of a rank-3) array as floats.
inline std::vector<float> rowOf(const platform::coreml::MLMultiArray& a, std::int64_t row) {
    const auto& shape = a.shape();
    if (shape.empty()) throw platform::coreml::CoreMLError("stand-in: a scalar where rows were expected");
    const std::int64_t width = shape.back();
    std::vector<float> out(static_cast<std::size_t>(width));
    std::vector<std::int64_t> index(shape.size(), 0);
    if (shape.size() >= 2) index[shape.size() - 2] = row;
    const std::int64_t base = a.offsetOf(index);
    const std::int64_t stride = a.strides().back();
    if (a.dataType() == platform::coreml::MLMultiArrayDataType::float32) {
        const float* p = a.data<float>() + base;
        for (std::int64_t i = 0; i < width; ++i) out[static_cast<std::size_t>(i)] = p[i * stride];
    } else {
        for (std::int64_t i = 0; i < width; ++i) out[static_cast<std::size_t>(i)] = static_cast<float>(a.valueAtOffset(base + i * stride));
    }
    return out;
}

// Powerset class of up to two local slots (a third is dropped).
inline int powersetClass(std::vector<int> slots) {
    if (slots.empty()) return 0;
    if (slots.size() == 1) return 1 + slots[0];
    const int a = std::min(slots[0], slots[1]), b = std::max(slots[0], slots[1]);
    return a == 0 ? (b == 1 ? 4 : 5) : 6;
}

inline std::map<std::string, platform::coreml::MLFeatureValue> segmentationPredict(
    const std::map<std::string, platform::coreml::MLFeatureValue>& inputs) {
    using namespace platform::coreml;
    const auto audio = rowOf(*inputs.at("audio").multiArrayValue(), 0);
    const std::int64_t frames = framesFor(static_cast<std::int64_t>(audio.size()));
    MLMultiArray segments({1, frames, 7}, MLMultiArrayDataType::float32);
    float* out = segments.data<float>();
    std::vector<int> slotOfVoice(voices::all().size(), -1);
    int nextSlot = 0;
    for (std::int64_t f = 0; f < frames; ++f) {
        std::vector<int> slots;
        for (int v : voices::present(audio.data() + f * kFrameStep, kFrameWindow)) {
            auto& slot = slotOfVoice[static_cast<std::size_t>(v)];
            if (slot < 0 && nextSlot < 3) slot = nextSlot++;
            if (slot >= 0) slots.push_back(slot);
        }
        out[f * 7 + powersetClass(slots)] = 1.0f;
    }
    return {{"segments", segments}};
}

// The fixed projection from voice spectra to embeddings.
inline const std::vector<float>& projection() {
    static const std::vector<float> p = [] {
        std::mt19937 rng(20240611);
        std::normal_distribution<float> normal(0.0f, 1.0f);
        std::vector<float> m(static_cast<std::size_t>(kEmbeddingSize) * 2 * voices::all().size());
        for (float& x : m) x = normal(rng);
        return m;
    }();
    return p;
}

inline std::map<std::string, platform::coreml::MLFeatureValue> embeddingPredict(
    const std::map<std::string, platform::coreml::MLFeatureValue>& inputs) {
    using namespace platform::coreml;
    const auto waveform = rowOf(*inputs.at("waveform").multiArrayValue(), 0);
    const auto mask = rowOf(*inputs.at("mask").multiArrayValue(), 0);
    const std::size_t bands = 2 * voices::all().size();
    std::vector<double> mean(bands, 0.0);
    double weight = 0;
    for (std::size_t f = 0; f < mask.size(); ++f) {
        const auto start = static_cast<std::int64_t>(f) * kFrameStep;
        if (mask[f] <= 0 || start + kFrameWindow > static_cast<std::int64_t>(waveform.size())) continue;
        const auto s = voices::spectrum(waveform.data() + start, kFrameWindow);
        for (std::size_t b = 0; b < bands; ++b) mean[b] += mask[f] * s[b];
        weight += mask[f];
    }
    MLMultiArray embedding({3, kEmbeddingSize}, MLMultiArrayDataType::float32);
    if (weight > 0) {
        float* out = embedding.data<float>();
        const auto& p = projection();
        for (std::int64_t i = 0; i < kEmbeddingSize; ++i) {
            double sum = 0;
            for (std::size_t b = 0; b < bands; ++b) sum += p[static_cast<std::size_t>(i) * bands + b] * mean[b] / weight;
            out[i] = static_cast<float>(sum);
        }
    }
    return {{"embedding", embedding}};
}

// Registers both under their file stems, in this process.
inline void registerExecutors() {
    using namespace platform::coreml;
    registerExecutor("pyannote_segmentation", "*", makeFunctionExecutor([](const auto& in, const MLState*) {
                         return segmentationPredict(in);
                     }));
    registerExecutor("wespeaker_v2", "*", makeFunctionExecutor([](const auto& in, const MLState*) {
                         return embeddingPredict(in);
                     }));
}

inline void unregisterExecutors() {
    platform::coreml::unregisterExecutor("pyannote_segmentation", "*");
    platform::coreml::unregisterExecutor("wespeaker_v2", "*");
}

}  // namespace zov::test::chunked
