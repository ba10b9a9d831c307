#pragma once
// Stand-ins for the offline diarization models, over audio of test voices
// (two steady tones each). Segmentation scores the powerset class of the
// voices present in each frame, numbering local speakers by first appearance
// in the window (only clustering links windows); FBank gives per-frame tone
// amplitudes; Embedding a weighted contrast of those through a seeded
// projection to 256 values (the same voice gives cosines near 1); PldaRho a
// seeded projection to 128 values. Header-only: tests register these
// in-process, plugins serve them to the real binaries.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "platform/coreml/executor.hpp"
#include "tests/plugins/tone_voices.hpp"

namespace zov::test::offline_voices {

using namespace platform::coreml;

using voices::render;
using voices::toneAmplitude;
using voices::Turn;
inline constexpr double kPresence = voices::kPresenceAmplitude;
inline constexpr std::int64_t kWindow = 160000;
inline constexpr std::int64_t kSegmentationFrames = 500;  // 20 ms
inline constexpr std::int64_t kFbankFrames = 1000;        // 10 ms hop, 25 ms frames

inline const std::vector<voices::Voice>& voiceTable() { return voices::all(); }

inline std::vector<float> windowOf(const MLMultiArray& a, std::int64_t index, std::int64_t length) {
    std::vector<float> w(static_cast<std::size_t>(length));
    for (std::int64_t i = 0; i < length; ++i) w[i] = static_cast<float>(a[index * length + i]);
    return w;
}

// Input "audio" [n, 1, 160000]; output "segments" [n, 500, 8].
inline std::map<std::string, MLFeatureValue> segmentation(const std::map<std::string, MLFeatureValue>& in) {
    const MLMultiArray audio = *in.at("audio").multiArrayValue();
    if (audio.shape().empty()) throw CoreMLError("stand-in: audio is a scalar");
    const std::int64_t n = audio.shape()[0];
    const std::int64_t frame = kWindow / kSegmentationFrames;
    MLMultiArray out({n, kSegmentationFrames, 8}, MLMultiArrayDataType::float32);
    for (std::int64_t w = 0; w < n; ++w) {
        const auto samples = windowOf(audio, w, kWindow);
        std::map<int, int> slotOfVoice;
        for (std::int64_t f = 0; f < kSegmentationFrames; ++f) {
            int mask = 0;
            for (int v = 0; v < static_cast<int>(voiceTable().size()); ++v) {
                const float* x = samples.data() + f * frame;
                const double amplitude =
                    (toneAmplitude(x, static_cast<std::size_t>(frame), voiceTable()[v].tone1) + toneAmplitude(x, static_cast<std::size_t>(frame), voiceTable()[v].tone2)) / 2;
                if (amplitude < kPresence) continue;
                auto [it, fresh] = slotOfVoice.try_emplace(v, static_cast<int>(slotOfVoice.size()));
                if (it->second < 3) mask |= 1 << it->second;
            }
            static const int classOfMask[8] = {0, 1, 2, 4, 3, 5, 6, 7};
            for (int k = 0; k < 8; ++k) out[(w * kSegmentationFrames + f) * 8 + k] = k == classOfMask[mask] ? 6.0 : 0.0;
        }
    }
    return {{"segments", MLFeatureValue(out)}};
}

// Input "audio" [1, 1, 160000]; output "fbank_features" [1, 1, 8, 1000]: the two
// tone amplitudes of every voice per 25 ms frame every 10 ms.
inline std::map<std::string, MLFeatureValue> fbank(const std::map<std::string, MLFeatureValue>& in) {
    const auto samples = windowOf(*in.at("audio").multiArrayValue(), 0, kWindow);
    const auto bins = static_cast<std::int64_t>(2 * voiceTable().size());
    MLMultiArray out({1, 1, bins, kFbankFrames}, MLMultiArrayDataType::float32);
    for (std::int64_t t = 0; t < kFbankFrames; ++t) {
        const std::int64_t start = t * 160;
        const std::int64_t length = std::min<std::int64_t>(400, kWindow - start);
        for (std::int64_t v = 0; v < static_cast<std::int64_t>(voiceTable().size()); ++v) {
            out[(2 * v) * kFbankFrames + t] = toneAmplitude(samples.data() + start, static_cast<std::size_t>(length), voiceTable()[v].tone1);
            out[(2 * v + 1) * kFbankFrames + t] = toneAmplitude(samples.data() + start, static_cast<std::size_t>(length), voiceTable()[v].tone2);
        }
    }
    return {{"fbank_features", MLFeatureValue(out)}};
}

// Seeded Gaussian projection matrix, rows x columns.
inline const std::vector<double>& projection(std::int64_t rows, std::int64_t columns, unsigned seed) {
    static std::map<std::tuple<std::int64_t, std::int64_t, unsigned>, std::vector<double>> cache;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    auto& m = cache[{rows, columns, seed}];
    if (m.empty()) {
        std::mt19937 rng(seed);
        std::normal_distribution<double> normal;
        m.resize(static_cast<std::size_t>(rows * columns));
        for (auto& x : m) x = normal(rng);
    }
    return m;
}

// Inputs "fbank_features" [1, 1, 8, 1000] and "weights" [1, 1000]; output
// "embedding" [1, 256]: per bin, the weighted mean of the frames above the
// bin's lowest value (recentring shifts both alike, so voices still tell
// apart), through a seeded projection.
inline std::map<std::string, MLFeatureValue> embedding(const std::map<std::string, MLFeatureValue>& in) {
    const MLMultiArray f = *in.at("fbank_features").multiArrayValue();
    const MLMultiArray w = *in.at("weights").multiArrayValue();
    if (f.shape().size() != 4) throw CoreMLError("stand-in: fbank_features is not [1, 1, bins, frames]");
    const auto bins = f.shape()[2];
    const auto frames = f.shape()[3];
    std::vector<double> contrast(static_cast<std::size_t>(bins), 0.0);
    double total = 0;
    for (std::int64_t t = 0; t < frames; ++t) total += t < w.count() ? static_cast<double>(w[t]) : 0.0;
    for (std::int64_t b = 0; b < bins; ++b) {
        double lowest = INFINITY, sum = 0;
        for (std::int64_t t = 0; t < frames; ++t) lowest = std::min(lowest, static_cast<double>(f[b * frames + t]));
        for (std::int64_t t = 0; t < frames && t < w.count(); ++t)
            sum += static_cast<double>(w[t]) * (static_cast<double>(f[b * frames + t]) - lowest);
        contrast[b] = total > 0 ? sum / total : 0;
    }
    const auto& p = projection(256, bins, 11);
    MLMultiArray out({1, 256}, MLMultiArrayDataType::float32);
    for (std::int64_t k = 0; k < 256; ++k) {
        double s = 0;
        for (std::int64_t b = 0; b < bins; ++b) s += p[k * bins + b] * contrast[b];
        out[k] = s;
    }
    return {{"embedding", MLFeatureValue(out)}};
}

// Input "embeddings" [n, 256]; output "rho" [n, 128].
inline std::map<std::string, MLFeatureValue> pldaRho(const std::map<std::string, MLFeatureValue>& in) {
    const MLMultiArray e = *in.at("embeddings").multiArrayValue();
    if (e.shape().empty()) throw CoreMLError("stand-in: embeddings is a scalar");
    const auto n = e.shape()[0];
    const auto& p = projection(128, 256, 23);
    MLMultiArray out({n, 128}, MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t k = 0; k < 128; ++k) {
            double s = 0;
            for (std::int64_t d = 0; d < 256; ++d) s += p[k * 256 + d] * e[i * 256 + d];
            out[i * 128 + k] = s;
        }
    return {{"rho", MLFeatureValue(out)}};
}

// Bundle descriptions (without the executor key).
inline const char* segmentationMetadata() {
    return R"({"inputs": [{"name": "audio", "dataType": "float32", "shape": [1, 1, 160000],
                          "shapeConstraint": {"ranges": [[1, 32], [1, 1], [160000, 160000]]}}],
              "outputs": [{"name": "segments", "dataType": "float32", "shape": [1, 500, 8]}]})";
}
inline const char* fbankMetadata() {
    return R"({"inputs": [{"name": "audio", "dataType": "float32", "shape": [1, 1, 160000]}],
              "outputs": [{"name": "fbank_features", "dataType": "float32", "shape": [1, 1, 8, 1000]}]})";
}
inline const char* embeddingMetadata() {
    return R"({"inputs": [{"name": "fbank_features", "dataType": "float32", "shape": [1, 1, 8, 1000]},
                         {"name": "weights", "dataType": "float32", "shape": [1, 1000]}],
              "outputs": [{"name": "embedding", "dataType": "float32", "shape": [1, 256]}]})";
}
inline const char* pldaRhoMetadata() {
    return R"({"inputs": [{"name": "embeddings", "dataType": "float32", "shape": [1, 256],
                          "shapeConstraint": {"ranges": [[1, 32], [256, 256]]}}],
              "outputs": [{"name": "rho", "dataType": "float32", "shape": [1, 128]}]})";
}

// A description with the executor key put first.
inline std::string withExecutor(const std::string& key, const std::string& metadataWithoutKey) {
    return "{\"executor\": \"" + key + "\", " + metadataWithoutKey.substr(metadataWithoutKey.find('{') + 1);
}

// The four stand-ins under "<prefix>segmentation", "<prefix>fbank",
// "<prefix>embedding" and "<prefix>plda", with the descriptions that name them.
struct StandIn {
    std::string key;
    std::string bundle;
    std::string metadata;
};
inline std::vector<StandIn> standIns(const std::string& prefix) {
    return {{prefix + "segmentation", "Segmentation.mlmodelc", withExecutor(prefix + "segmentation", segmentationMetadata())},
            {prefix + "fbank", "FBank.mlmodelc", withExecutor(prefix + "fbank", fbankMetadata())},
            {prefix + "embedding", "Embedding.mlmodelc", withExecutor(prefix + "embedding", embeddingMetadata())},
            {prefix + "plda", "PldaRho.mlmodelc", withExecutor(prefix + "plda", pldaRhoMetadata())}};
}
inline void registerStandIns(const std::string& prefix) {
    using Fn = std::map<std::string, MLFeatureValue> (*)(const std::map<std::string, MLFeatureValue>&);
    const Fn fns[] = {segmentation, fbank, embedding, pldaRho};
    const auto all = standIns(prefix);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Fn fn = fns[i];
        registerExecutor(all[i].key, "*", makeFunctionExecutor([fn](const auto& in, const MLState*) { return fn(in); }));
    }
}
inline void unregisterStandIns(const std::string& prefix) {
    for (const auto& s : standIns(prefix)) unregisterExecutor(s.key, "*");
}

}  // namespace zov::test::offline_voices
