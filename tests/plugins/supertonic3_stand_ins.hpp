#pragma once
// Stand-ins for the Supertonic-3 networks with their tensor names and shapes.
// The text encoder copies the character ids, the mask and the style's level
// (first "style_ttl" value) into "text_emb"; the duration predictor gives
// 0.05 s per masked-in character times the first "style_dp" value, so voices
// differ in length. The vector estimator moves each real latent frame toward a
// target by (target - x) / (total - step): channel 0 names the id of the
// character the frame covers, channel 2 the style level; channel 1 is a step
// counter that must read the step index (from step 1 on) and gets step + 1, so
// steps out of order are refused. Padding frames must arrive as zeros and
// leave as a marker (id 127). Bucket builds ("L" knob) refuse any other
// length. The vocoder sounds each latent frame as 3,072 samples: a tone
// naming the id at the level's amplitude plus a tone naming the counter, so
// the decoded audio gives text order, step count, padding and crop, voice and
// sample count. Knob "variant": "float16" (half-float outputs with padded
// strides), "fail" (every prediction throws). Header-only: tests register
// these in-process and write bundles with the helpers below; the plugin
// serves them.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/coreml/executor.hpp"
#include "tests/plugins/standin_inputs.hpp"

namespace zov::testing::supertonic3 {

using namespace platform::coreml;
using Json = nlohmann::json;
using Inputs = std::map<std::string, MLFeatureValue>;

inline constexpr int kSampleRate = 44100;
inline constexpr int kFrameSamples = 3072;
inline constexpr int kIdTones = 128, kCounterTones = 64;
inline constexpr int kPadMarker = 127;
inline constexpr float kCounterAmplitude = 0.1f;
inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kSecondsPerCharacter = 0.05;

// Whole bins of a 3,072-sample frame: tones never leak into each other.
inline double idFrequency(int id) { return (8 + id) * double(kSampleRate) / kFrameSamples; }
inline double counterFrequency(int k) { return (150 + k) * double(kSampleRate) / kFrameSamples; }
inline int clampTone(double v, int count) { return int(std::clamp<long long>(std::llround(v), 0, count - 1)); }
// Ids travel modulo 128 (an id past the table, -1, sounds as 127).
inline int idTone(double id) { return int(((std::llround(id) % kIdTones) + kIdTones) % kIdTones); }

struct DecodedFrame {
    int id = -1;
    int counter = -1;
    double level = 0;  // the id tone's amplitude
};

inline double toneAmplitude(const float* s, int count, double frequency) {
    const double w = 2 * kPi * frequency / kSampleRate, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (int i = 0; i < count; ++i) {
        const double s0 = s[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return 2 * std::sqrt(std::max(s1 * s1 + s2 * s2 - c * s1 * s2, 0.0)) / count;
}

inline DecodedFrame decodeFrame(const float* s) {
    DecodedFrame f;
    double best = -1;
    for (int k = 0; k < kIdTones; ++k)
        if (double a = toneAmplitude(s, kFrameSamples, idFrequency(k)); a > best) best = a, f.id = k, f.level = a;
    best = -1;
    for (int k = 0; k < kCounterTones; ++k)
        if (double a = toneAmplitude(s, kFrameSamples, counterFrequency(k)); a > best) best = a, f.counter = k;
    return f;
}

// Every whole frame from `from`.
inline std::vector<DecodedFrame> decode(const std::vector<float>& samples, std::size_t from = 0,
                                        std::size_t to = std::size_t(-1)) {
    std::vector<DecodedFrame> out;
    to = std::min(to, samples.size());
    for (std::size_t at = from; at + kFrameSamples <= to; at += kFrameSamples) out.push_back(decodeFrame(&samples[at]));
    return out;
}

// The latent frames the duration predictor's seconds give at 44.1 kHz (rounded up).
inline std::int64_t latentFrames(double seconds) {
    const auto wav = std::int64_t(float(seconds) * float(kSampleRate));
    return (wav + kFrameSamples - 1) / kFrameSamples;
}
// The character a real latent frame t of N covers, of n.
inline std::int64_t coveredCharacter(std::int64_t t, std::int64_t N, std::int64_t n) { return t * n / N; }

// The last latent the vocoder received in this process, [C][N].
struct VocoderProbe {
    std::mutex mutex;
    std::vector<float> latent;
    std::int64_t channels = 0, frames = 0;
};
inline VocoderProbe& vocoderProbe() {
    static VocoderProbe p;
    return p;
}

// Predictions run in this process, by every stand-in.
inline std::atomic<long long>& predictionCount() {
    static std::atomic<long long> n{0};
    return n;
}

// ---- Executors ---------------------------------------------------------------

inline void refuseUnless(bool ok, const std::string& what) {
    if (!ok) throw CoreMLError("Supertonic-3 stand-in refuses its input: " + what);
}

struct Knobs {
    std::int64_t L = 0;  // bucket length; 0 for any
    std::string variant;
};

inline Knobs knobsOf(const MLExecutorBundle& bundle) {
    const auto& meta = bundle.description.metadata.creatorDefined;
    Knobs k;
    if (auto it = meta.find("supertonic3"); it != meta.end()) {
        const Json j = Json::parse(it->second);
        k.L = j.value("L", 0);
        k.variant = j.value("variant", "");
    }
    return k;
}

inline MLMultiArray arrayOf(const Inputs& in, const std::string& name) { return *in.at(name).multiArrayValue(); }
inline double at(const MLMultiArray& a, std::vector<std::int64_t> index) { return a[index].doubleValue(); }

// A fresh output; "float16" gives half floats with one padding element per innermost row.
inline MLMultiArray output(const Shape& shape, const Knobs& k) { return standin::freshOutput(shape, k.variant == "float16"); }

inline MLExecutorFactory stage(std::function<Inputs(const Inputs&, const Knobs&)> fn) {
    return [fn](const MLExecutorBundle& bundle) {
        const Knobs knobs = knobsOf(bundle);
        return makeFunctionExecutor([fn, knobs](const Inputs& in, const MLState*) {
            ++predictionCount();
            refuseUnless(knobs.variant != "fail", "this variant always fails");
            return fn(in, knobs);
        })(bundle);
    };
}

// Masked-in characters; the mask must be ones then zeros over 128.
inline std::int64_t maskedIn(const MLMultiArray& mask, std::int64_t width) {
    refuseUnless(mask.count() == width, "mask is not " + std::to_string(width) + " long");
    std::int64_t n = 0;
    while (n < width && mask[n].doubleValue() == 1.0) ++n;
    for (std::int64_t i = n; i < width; ++i) refuseUnless(mask[i].doubleValue() == 0.0, "mask is not ones then zeros");
    return n;
}

inline void checkTextInputs(const Inputs& in) {
    refuseUnless(arrayOf(in, "text_ids").shape() == Shape{1, 128}, "text_ids is not [1, 128]");
    refuseUnless(arrayOf(in, "text_mask").shape() == Shape{1, 1, 128}, "text_mask is not [1, 1, 128]");
    refuseUnless(maskedIn(arrayOf(in, "text_mask"), 128) >= 1, "text_mask covers no character");
}

inline Inputs textEncoder(const Inputs& in, const Knobs& k) {
    checkTextInputs(in);
    const auto ids = arrayOf(in, "text_ids"), mask = arrayOf(in, "text_mask"), style = arrayOf(in, "style_ttl");
    refuseUnless(style.shape() == Shape{1, 50, 256}, "style_ttl is not [1, 50, 256]");
    MLMultiArray emb = output({1, 256, 128}, k);
    for (std::int64_t i = 0; i < 128; ++i) {
        emb[std::vector<std::int64_t>{0, 0, i}] = ids[i].doubleValue();
        emb[std::vector<std::int64_t>{0, 1, i}] = mask[i].doubleValue();
        emb[std::vector<std::int64_t>{0, 2, i}] = style[0].doubleValue();
    }
    return {{"text_emb", MLFeatureValue(emb)}};
}

inline Inputs durationPredictor(const Inputs& in, const Knobs& k) {
    checkTextInputs(in);
    const auto style = arrayOf(in, "style_dp");
    refuseUnless(style.shape() == Shape{1, 8, 16}, "style_dp is not [1, 8, 16]");
    const double n = double(maskedIn(arrayOf(in, "text_mask"), 128));
    MLMultiArray d = output({1}, k);
    d[0] = kSecondsPerCharacter * n * style[0].doubleValue();
    return {{"duration", MLFeatureValue(d)}};
}

inline Inputs vectorEstimator(const Inputs& in, const Knobs& k) {
    const auto x = arrayOf(in, "noisy_latent"), emb = arrayOf(in, "text_emb"), latentMask = arrayOf(in, "latent_mask");
    refuseUnless(x.shape().size() == 3 && x.shape()[0] == 1 && x.shape()[1] >= 3, "noisy_latent is not [1, C, L]");
    const std::int64_t C = x.shape()[1], L = x.shape()[2];
    refuseUnless(k.L == 0 || L == k.L, "latent length " + std::to_string(L) + " is not this bucket's " + std::to_string(k.L));
    refuseUnless(latentMask.shape() == Shape{1, 1, L}, "latent_mask is not [1, 1, L]");
    refuseUnless(arrayOf(in, "style_ttl").shape() == Shape{1, 50, 256}, "style_ttl is not [1, 50, 256]");
    const std::int64_t N = maskedIn(latentMask, L), n = maskedIn(arrayOf(in, "text_mask"), 128);
    const double step = at(arrayOf(in, "current_step"), {0}), total = at(arrayOf(in, "total_step"), {0});
    refuseUnless(step >= 0 && step < total && step == std::floor(step), "step out of range");
    MLMultiArray out = output({1, C, L}, k);
    for (std::int64_t c = 0; c < C; ++c)
        for (std::int64_t t = 0; t < L; ++t) {
            const double v = at(x, {0, c, t});
            if (t >= N) {
                refuseUnless(step > 0 || v == 0.0, "padding or masked frames are not zero");
                out[std::vector<std::int64_t>{0, c, t}] = c == 0 ? double(kPadMarker) : 0.0;
                continue;
            }
            if (c == 1) {
                refuseUnless(step == 0 || v == step, "the step counter reads " + std::to_string(v) + " at step " +
                                                         std::to_string(step));
                out[std::vector<std::int64_t>{0, c, t}] = step + 1;
                continue;
            }
            const double target = c == 0 ? at(emb, {0, 0, coveredCharacter(t, N, n)}) : c == 2 ? at(emb, {0, 2, 0}) : 0.0;
            out[std::vector<std::int64_t>{0, c, t}] = v + (target - v) / (total - step);
        }
    return {{"denoised_latent", MLFeatureValue(out)}};
}

inline Inputs vocoder(const Inputs& in, const Knobs& k) {
    const auto latent = arrayOf(in, "latent");
    refuseUnless(latent.shape().size() == 3 && latent.shape()[0] == 1 && latent.shape()[1] >= 3, "latent is not [1, C, N]");
    const std::int64_t C = latent.shape()[1], N = latent.shape()[2];
    {
        auto& probe = vocoderProbe();
        std::lock_guard lock(probe.mutex);
        probe.latent.assign(std::size_t(C * N), 0.0f);
        for (std::int64_t i = 0; i < C * N; ++i) probe.latent[std::size_t(i)] = float(latent[i].doubleValue());
        probe.channels = C;
        probe.frames = N;
    }
    MLMultiArray wav = output({1, N * kFrameSamples}, k);
    for (std::int64_t t = 0; t < N; ++t) {
        const double wId = 2 * kPi * idFrequency(idTone(at(latent, {0, 0, t}))) / kSampleRate;
        const double wCounter = 2 * kPi * counterFrequency(clampTone(at(latent, {0, 1, t}), kCounterTones)) / kSampleRate;
        const double level = at(latent, {0, 2, t});
        for (int i = 0; i < kFrameSamples; ++i)
            wav[t * kFrameSamples + i] = level * std::sin(wId * i) + kCounterAmplitude * std::sin(wCounter * i);
    }
    return {{"wav", MLFeatureValue(wav)}};
}

inline void registerExecutors(const std::function<void(const std::string&, MLExecutorFactory)>& add) {
    add("supertonic3_text_encoder", stage(textEncoder));
    add("supertonic3_duration_predictor", stage(durationPredictor));
    add("supertonic3_vector_estimator", stage(vectorEstimator));
    add("supertonic3_vocoder", stage(vocoder));
}

// ---- Bundles and files ---------------------------------------------------------

using standin::feature;

// metadata.json of one network by its file name inside the model folder.
inline std::string metadata(const std::string& file, const std::string& variant = "") {
    std::string executor;
    Json inputs = Json::array();
    std::vector<std::pair<std::string, std::size_t>> outputs;
    std::int64_t L = 0;
    const Json text = {feature("text_ids", 2, "int32"), feature("text_mask", 3)};
    if (file == "TextEncoder_v2.mlmodelc") {
        executor = "supertonic3_text_encoder";
        inputs = text;
        inputs.push_back(feature("style_ttl", 3));
        outputs = {{"text_emb", 3}};
    } else if (file == "DurationPredictor_v2.mlmodelc") {
        executor = "supertonic3_duration_predictor";
        inputs = text;
        inputs.push_back(feature("style_dp", 3));
        outputs = {{"duration", 1}};
    } else if (file == "Vocoder.mlmodelc") {
        executor = "supertonic3_vocoder";
        inputs = {feature("latent", 3)};
        outputs = {{"wav", 2}};
    } else {
        executor = "supertonic3_vector_estimator";
        inputs = {feature("noisy_latent", 3), feature("text_emb", 3), feature("style_ttl", 3), feature("latent_mask", 3),
                  feature("text_mask", 3),    feature("current_step", 1), feature("total_step", 1)};
        outputs = {{"denoised_latent", 3}};
        if (auto at = file.find("_L"); at != std::string::npos) L = std::stoll(file.substr(at + 2));
    }
    Json outs = Json::array();
    for (const auto& [name, rank] : outputs) outs.push_back(feature(name, rank, variant == "float16" ? "float16" : "float32"));
    const Json knobs = {{"L", L}, {"variant", variant}};
    return Json{{"executor", executor},
                {"inputs", inputs},
                {"outputs", outs},
                {"metadata", {{"userDefined", {{"supertonic3", knobs.dump()}}}}}}
        .dump(2);
}

// Every network file of the repository: the three shared ones, the base
// estimator, and the dynamic and bucket estimators of each quantisation.
inline std::vector<std::string> allNetworkFiles() {
    std::vector<std::string> files = {"TextEncoder_v2.mlmodelc", "DurationPredictor_v2.mlmodelc", "Vocoder.mlmodelc",
                                      "VectorEstimator_v2.mlmodelc"};
    for (const std::string q : {"int8", "int6", "int4"}) {
        files.push_back("VectorEstimatorVariants/VectorEstimator_v2_" + q + ".mlmodelc");
        for (int b : {128, 256, 512})
            files.push_back("VectorEstimatorVariants/VectorEstimator_v2_L" + std::to_string(b) + "_" + q + ".mlmodelc");
    }
    return files;
}

using standin::writeBundle;

// A voice-style file: every "style_ttl" value `level`, every "style_dp" value `pace`.
inline std::string voiceStyleJson(float level, float pace, std::vector<std::int64_t> ttlDims = {1, 50, 256},
                                  std::vector<std::int64_t> dpDims = {1, 8, 16}) {
    auto component = [](float value, const std::vector<std::int64_t>& dims) {
        const auto extent = [&](std::size_t i) { return i < dims.size() ? std::max<std::int64_t>(dims[i], 0) : 1; };
        Json data = Json::array();
        for (std::int64_t a = 0; a < extent(0); ++a) {
            Json middle = Json::array();
            for (std::int64_t b = 0; b < extent(1); ++b) middle.push_back(std::vector<float>(std::size_t(extent(2)), value));
            data.push_back(middle);
        }
        return Json{{"data", data}, {"dims", dims}, {"type", "float32"}};
    };
    return Json{{"style_ttl", component(level, ttlDims)}, {"style_dp", component(pace, dpDims)}}.dump();
}

}  // namespace zov::testing::supertonic3
