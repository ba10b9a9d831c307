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
#include <numbers>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "platform/coreml/executor.hpp"

namespace zov::test::offline_voices {

using namespace platform::coreml;

inline constexpr int kSampleRate = 16000;
inline constexpr double kToneAmplitude = 0.25;
inline constexpr double kPresence = 0.08;  // mean tone amplitude of a present voice
inline constexpr std::int64_t kWindow = 160000;
inline constexpr std::int64_t kSegmentationFrames = 500;  // 20 ms
inline constexpr std::int64_t kFbankFrames = 1000;        // 10 ms hop, 25 ms frames

struct Voice {
    double tone1, tone2;
};
inline const std::vector<Voice>& voices() {
    static const std::vector<Voice> v{{300, 1250}, {550, 1700}, {800, 2300}, {1050, 2750}};
    return v;
}

struct Turn {
    int voice;
    double start, end;  // seconds
};

// Turns rendered at 16 kHz; overlapping turns add; pauses are exact zeros.
inline std::vector<float> render(const std::vector<Turn>& turns, double seconds) {
    std::vector<float> out(static_cast<std::size_t>(std::llround(seconds * kSampleRate)), 0.0f);
    for (const auto& t : turns) {
        const auto& v = voices().at(static_cast<std::size_t>(t.voice));
        const auto a = static_cast<std::size_t>(std::llround(t.start * kSampleRate));
        const auto b = std::min(out.size(), static_cast<std::size_t>(std::llround(t.end * kSampleRate)));
        for (std::size_t i = a; i < b; ++i) {
            const double time = static_cast<double>(i) / kSampleRate;
            out[i] += static_cast<float>(kToneAmplitude * (std::sin(2 * std::numbers::pi * v.tone1 * time) +
                                                           std::sin(2 * std::numbers::pi * v.tone2 * time)));
        }
    }
    return out;
}

// Amplitude of one frequency over n samples (Goertzel).
inline double toneAmplitude(const float* x, std::int64_t n, double frequency) {
    if (n <= 0) return 0;
    const double c = 2 * std::cos(2 * std::numbers::pi * frequency / kSampleRate);
    double s1 = 0, s2 = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const double s = x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return 2 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - c * s1 * s2)) / static_cast<double>(n);
}

inline std::vector<float> windowOf(const MLMultiArray& a, std::int64_t index, std::int64_t length) {
    std::vector<float> w(static_cast<std::size_t>(length));
    for (std::int64_t i = 0; i < length; ++i) w[i] = static_cast<float>(a[index * length + i]);
    return w;
}

// Input "audio" [n, 1, 160000]; output "segments" [n, 500, 8].
inline std::map<std::string, MLFeatureValue> segmentation(const std::map<std::string, MLFeatureValue>& in) {
    const MLMultiArray audio = *in.at("audio").multiArrayValue();
    const std::int64_t n = audio.shape()[0];
    const std::int64_t frame = kWindow / kSegmentationFrames;
    MLMultiArray out({n, kSegmentationFrames, 8}, MLMultiArrayDataType::float32);
    for (std::int64_t w = 0; w < n; ++w) {
        const auto samples = windowOf(audio, w, kWindow);
        std::map<int, int> slotOfVoice;
        for (std::int64_t f = 0; f < kSegmentationFrames; ++f) {
            int mask = 0;
            for (int v = 0; v < static_cast<int>(voices().size()); ++v) {
                const float* x = samples.data() + f * frame;
                const double amplitude =
                    (toneAmplitude(x, frame, voices()[v].tone1) + toneAmplitude(x, frame, voices()[v].tone2)) / 2;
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
    const auto bins = static_cast<std::int64_t>(2 * voices().size());
    MLMultiArray out({1, 1, bins, kFbankFrames}, MLMultiArrayDataType::float32);
    for (std::int64_t t = 0; t < kFbankFrames; ++t) {
        const std::int64_t start = t * 160;
        const std::int64_t length = std::min<std::int64_t>(400, kWindow - start);
        for (std::int64_t v = 0; v < static_cast<std::int64_t>(voices().size()); ++v) {
            out[(2 * v) * kFbankFrames + t] = toneAmplitude(samples.data() + start, length, voices()[v].tone1);
            out[(2 * v + 1) * kFbankFrames + t] = toneAmplitude(samples.data() + start, length, voices()[v].tone2);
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
// "embedding" [1, 256]: the weighted mean of the frames minus the mean of the
// unweighted ones (so recentred features still tell voices apart), projected.
inline std::map<std::string, MLFeatureValue> embedding(const std::map<std::string, MLFeatureValue>& in) {
    const MLMultiArray f = *in.at("fbank_features").multiArrayValue();
    const MLMultiArray w = *in.at("weights").multiArrayValue();
    const auto bins = f.shape()[2];
    const auto frames = f.shape()[3];
    std::vector<double> inside(static_cast<std::size_t>(bins), 0.0), outside(static_cast<std::size_t>(bins), 0.0);
    double wIn = 0, wOut = 0;
    for (std::int64_t t = 0; t < frames; ++t) {
        const double weight = t < w.count() ? static_cast<double>(w[t]) : 0.0;
        wIn += weight;
        wOut += 1 - weight;
        for (std::int64_t b = 0; b < bins; ++b) {
            inside[b] += weight * f[b * frames + t];
            outside[b] += (1 - weight) * f[b * frames + t];
        }
    }
    std::vector<double> contrast(static_cast<std::size_t>(bins));
    for (std::int64_t b = 0; b < bins; ++b)
        contrast[b] = (wIn > 0 ? inside[b] / wIn : 0) - (wOut > 1e-6 ? outside[b] / wOut : 0);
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
    const auto n = e.shape()[0];
    const auto& p = projection(128, 256, 23);
    MLMultiArray out({n, 128}, MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t k = 0; k < 128; ++k) {
            double s = 0;
            for (std::int64_t d = 0; d < 256; ++d) s += p[k * 256 + d] * e[i * 256 + d];
            out[i * 128 + k] = s / 16;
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

}  // namespace zov::test::offline_voices
