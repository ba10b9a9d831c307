#pragma once
// Stand-ins for the eight StyleTTS2 stage bundles and the six bucket bundles,
// with the stages' tensor names and shapes. Each token id travels through the
// chain in channel 0 (text encoder, BERT, duration predictor, F0 stage and
// decoder front half pass it on), so the upsampler can sound every 300-sample
// frame as two tones naming the id of its token; the low tone's amplitude
// comes from the acoustic style ("ref"), the high tone's from the prosodic
// style (which reaches the decoder through the F0 stage's noise output). The reference encoder's style holds the loudest mel band of
// the reference; the sampler is a toy 5-step sampler on the noise schedule,
// pulled toward the reference style; the duration predictor gives each id a
// known frame count. The bundle metadata ("styletts2" in the user-defined
// metadata, JSON text) gives the bucket length "T" of BERT and the sampler and
// a "variant": "float16" (half-float outputs with padded strides), "fail"
// (every prediction throws), "d_en_60" (BERT's d_en is [1, 768, 60]), "nan"
// (non-finite duration logits). Header-only: tests register these in-process
// and write bundles with the helpers below; the plugin serves them.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/coreml/executor.hpp"

namespace zov::testing::styletts2 {

using namespace platform::coreml;
using Json = nlohmann::json;
using Inputs = std::map<std::string, MLFeatureValue>;

inline constexpr int kSampleRate = 24000;
inline constexpr int kFrameSamples = 300;
inline constexpr double kPi = 3.14159265358979323846;
// Bins of a 300-sample frame at 24 kHz are 80 Hz apart: tones on whole bins
// never leak into each other within a frame.
inline constexpr int kLowTones = 16, kHighTones = 12;
inline double lowFrequency(int k) { return 80.0 * (4 + k); }
inline double highFrequency(int k) { return 80.0 * (30 + k); }

// Frames a token id lasts: its summed sigmoids are 1 + id % 3, plus one half when id % 4 == 3.
inline double durationSum(std::int64_t id) { return 1.0 + double(id % 3) + (id % 4 == 3 ? 0.5 : 0.0); }
inline std::int64_t framesFor(std::int64_t id) { return std::llround(durationSum(id)); }

// A tone's amplitude for a style value (first value of a style half).
inline double amplitudeFor(double style) { return 0.05 + 0.3 / (1.0 + std::exp(-style)); }

inline void writeFrame(float* out, std::int64_t id, double loAmplitude, double hiAmplitude) {
    const double lo = lowFrequency(int(id % kLowTones)), hi = highFrequency(int((id / kLowTones) % kHighTones));
    for (int i = 0; i < kFrameSamples; ++i)
        out[i] = float(loAmplitude * std::sin(2 * kPi * lo * i / kSampleRate) +
                       hiAmplitude * std::sin(2 * kPi * hi * i / kSampleRate));
}

struct DecodedFrame {
    std::int64_t id = -1;
    double acoustic = 0;  // low tone's amplitude
    double prosodic = 0;  // high tone's amplitude
};

inline double toneAmplitude(const float* samples, double frequency) {
    double re = 0, im = 0;
    for (int i = 0; i < kFrameSamples; ++i) {
        re += samples[i] * std::cos(2 * kPi * frequency * i / kSampleRate);
        im += samples[i] * std::sin(2 * kPi * frequency * i / kSampleRate);
    }
    return 2 * std::sqrt(re * re + im * im) / kFrameSamples;
}

inline DecodedFrame decodeFrame(const float* samples) {
    int lo = 0, hi = 0;
    double loA = -1, hiA = -1;
    for (int k = 0; k < kLowTones; ++k)
        if (double a = toneAmplitude(samples, lowFrequency(k)); a > loA) loA = a, lo = k;
    for (int k = 0; k < kHighTones; ++k)
        if (double a = toneAmplitude(samples, highFrequency(k)); a > hiA) hiA = a, hi = k;
    return {hi * kLowTones + lo, loA, hiA};
}

// Every whole frame of the samples.
inline std::vector<DecodedFrame> decode(const std::vector<float>& samples) {
    std::vector<DecodedFrame> out;
    for (std::size_t at = 0; at + kFrameSamples <= samples.size(); at += kFrameSamples)
        out.push_back(decodeFrame(samples.data() + at));
    return out;
}

// The sampler's noise levels: 5 steps from 3.0 to 0.0001 with rho 9, then 0.
inline std::vector<double> samplerSigmas() {
    const double rho = 9.0, a = std::pow(3.0, 1 / rho), b = std::pow(0.0001, 1 / rho);
    std::vector<double> s;
    for (int i = 0; i < 5; ++i) s.push_back(std::pow(a + i / 4.0 * (b - a), rho));
    s.push_back(0.0);
    return s;
}

// ---- Executors ---------------------------------------------------------------

inline void refuseUnless(bool ok, const std::string& what) {
    if (!ok) throw CoreMLError("StyleTTS2 stand-in refuses its input: " + what);
}

struct Knobs {
    std::int64_t T = 0;
    std::string variant;
};

inline Knobs knobsOf(const MLExecutorBundle& bundle) {
    const auto& meta = bundle.description.metadata.creatorDefined;
    Knobs k;
    if (auto it = meta.find("styletts2"); it != meta.end()) {
        const Json j = Json::parse(it->second);
        k.T = j.value("T", 0);
        k.variant = j.value("variant", "");
    }
    return k;
}

inline MLMultiArray arrayOf(const Inputs& in, const std::string& name) { return *in.at(name).multiArrayValue(); }
inline double at(const MLMultiArray& a, std::vector<std::int64_t> index) { return a[index].doubleValue(); }

// A fresh output; "float16" gives half floats with one padding element per innermost row.
inline MLMultiArray output(const Shape& shape, const Knobs& k) {
    if (k.variant != "float16") return MLMultiArray(shape, MLMultiArrayDataType::float32);
    Strides strides(shape.size(), 1);
    std::int64_t step = 1;
    for (std::size_t d = shape.size(); d-- > 0;) {
        strides[d] = step;
        step *= shape[d] + (d + 1 == shape.size() ? 1 : 0);
    }
    return MLMultiArray(shape, MLMultiArrayDataType::float16, strides);
}

inline MLExecutorFactory stage(std::function<Inputs(const Inputs&, const Knobs&)> fn) {
    return [fn](const MLExecutorBundle& bundle) {
        const Knobs knobs = knobsOf(bundle);
        return makeFunctionExecutor([fn, knobs](const Inputs& in, const MLState*) {
            refuseUnless(knobs.variant != "fail", "this variant always fails");
            return fn(in, knobs);
        })(bundle);
    };
}

inline Inputs textEncoder(const Inputs& in, const Knobs& k) {
    const auto tokens = arrayOf(in, "tokens");
    const std::int64_t n = tokens.shape().at(1);
    refuseUnless(at(arrayOf(in, "input_lengths"), {0}) == double(n), "input_lengths is not the token count");
    const auto mask = arrayOf(in, "text_mask");
    refuseUnless(mask.count() == n, "text_mask length");
    for (std::int64_t i = 0; i < n; ++i) refuseUnless(mask[i].doubleValue() == 0.0, "text_mask is not all zero");
    MLMultiArray out = output({1, 4, n}, k);
    for (std::int64_t i = 0; i < n; ++i) {
        out[std::vector<std::int64_t>{0, 0, i}] = tokens[i].doubleValue();
        out[std::vector<std::int64_t>{0, 1, i}] = 1.0;
    }
    return {{"t_en", MLFeatureValue(out)}};
}

inline Inputs bert(const Inputs& in, const Knobs& k) {
    const auto tokens = arrayOf(in, "tokens"), mask = arrayOf(in, "attention_mask");
    const std::int64_t T = tokens.shape().at(1);
    refuseUnless(T == k.T, "tokens are not [1, " + std::to_string(k.T) + "]");
    refuseUnless(mask.count() == T, "attention_mask length");
    std::int64_t realN = 0;
    while (realN < T && mask[realN].doubleValue() == 1.0) ++realN;
    refuseUnless(realN >= 1, "attention_mask covers no token");
    for (std::int64_t i = realN; i < T; ++i)
        refuseUnless(mask[i].doubleValue() == 0.0 && tokens[i].doubleValue() == 0.0,
                     "attention_mask is not 1 over exactly the real tokens");
    MLMultiArray dur = output({1, T, 8}, k);
    const std::int64_t dEnChannels = k.variant == "d_en_60" ? 768 : 4, dEnLength = k.variant == "d_en_60" ? 60 : T;
    MLMultiArray dEn = output({1, dEnChannels, dEnLength}, k);
    for (std::int64_t i = 0; i < std::min(T, dEnLength); ++i) {
        dur[std::vector<std::int64_t>{0, i, 0}] = tokens[i].doubleValue();
        dEn[std::vector<std::int64_t>{0, 0, i}] = tokens[i].doubleValue();
        dEn[std::vector<std::int64_t>{0, 1, i}] = mask[i].doubleValue();
    }
    return {{"bert_dur", MLFeatureValue(dur)}, {"d_en", MLFeatureValue(dEn)}};
}

inline Inputs refEncoder(const Inputs& in, const Knobs& k) {
    const auto mel = arrayOf(in, "mel");
    const std::int64_t frames = mel.shape().at(3);
    refuseUnless(mel.shape().at(2) == 80 && frames >= 1, "mel is not [1, 1, 80, F]");
    int loudest = 0;
    double level = -1e30;
    for (int b = 0; b < 80; ++b) {
        double sum = 0;
        for (std::int64_t f = 0; f < frames; ++f) sum += at(mel, {0, 0, b, f});
        if (sum / double(frames) > level) level = sum / double(frames), loudest = b;
    }
    MLMultiArray style = output({1, 256}, k);
    for (int i = 0; i < 256; ++i) style[i] = i < 128 ? loudest / 80.0 : level;
    return {{"ref_s", MLFeatureValue(style)}};
}

// x starts at sigma_0 times the initial noise; each step moves half its way
// along the schedule toward the reference features and adds one auxiliary
// block scaled by the next level.
inline std::vector<float> sampleStyle(const std::vector<float>& noiseInit, const std::vector<float>& noisesAux,
                                      const std::vector<float>& features) {
    const auto sigmas = samplerSigmas();
    std::vector<double> x(256);
    for (int i = 0; i < 256; ++i) x[i] = sigmas[0] * noiseInit[i];
    for (int step = 0; step < 5; ++step) {
        const double ratio = (sigmas[step + 1] - sigmas[step]) / sigmas[step];
        for (int i = 0; i < 256; ++i) {
            x[i] += 0.5 * ratio * (x[i] - features[i]);
            if (step < 4) x[i] += 0.1 * sigmas[step + 1] * noisesAux[step * 256 + i];
        }
    }
    return {x.begin(), x.end()};
}

inline std::vector<float> floatsOf(const MLMultiArray& a) {
    std::vector<float> v(std::size_t(a.count()));
    for (std::int64_t i = 0; i < a.count(); ++i) v[i] = float(a[i].doubleValue());
    return v;
}

inline Inputs sampler(const Inputs& in, const Knobs& k) {
    const auto embedding = arrayOf(in, "embedding");
    refuseUnless(embedding.shape().at(1) == k.T, "embedding is not [1, " + std::to_string(k.T) + ", C]");
    const auto init = arrayOf(in, "noise_init"), aux = arrayOf(in, "noises_aux"), features = arrayOf(in, "features");
    refuseUnless(init.count() == 256 && aux.count() == 1024 && features.count() == 256, "noise or feature sizes");
    const auto s = sampleStyle(floatsOf(init), floatsOf(aux), floatsOf(features));
    MLMultiArray out = output({1, 256}, k);
    for (int i = 0; i < 256; ++i) out[i] = s[i];
    return {{"s_pred", MLFeatureValue(out)}};
}

inline Inputs durationPredictor(const Inputs& in, const Knobs& k) {
    const auto dEn = arrayOf(in, "d_en");
    const std::int64_t n = dEn.shape().at(2);
    refuseUnless(arrayOf(in, "s").count() == 128 && arrayOf(in, "text_mask").count() == n, "s or text_mask size");
    MLMultiArray d = output({1, n, 4}, k), logits = output({1, n, 4}, k);
    for (std::int64_t i = 0; i < n; ++i) {
        const double id = at(dEn, {0, 0, i});
        d[std::vector<std::int64_t>{0, i, 0}] = id;
        d[std::vector<std::int64_t>{0, i, 1}] = at(dEn, {0, 1, i});
        const double sum = durationSum(std::llround(id));
        for (int j = 0; j < 4; ++j) {
            const double left = sum - j;
            const double logit = left >= 1 ? 50.0 : left >= 0.5 ? 0.0 : -50.0;  // sigmoid(50) is 1 in double
            logits[std::vector<std::int64_t>{0, i, j}] = k.variant == "nan" ? NAN : logit;
        }
    }
    return {{"d", MLFeatureValue(d)}, {"logits", MLFeatureValue(logits)}};
}

inline Inputs f0Source(const Inputs& in, const Knobs& k) {
    const auto en = arrayOf(in, "en");
    const std::int64_t frames = en.shape().at(2);
    MLMultiArray f0 = output({1, 2 * frames}, k), n = output({1, 2 * frames}, k), har = output({1, 1, frames}, k);
    for (std::int64_t t = 0; t < frames; ++t) {
        for (int h = 0; h < 2; ++h) {
            f0[2 * t + h] = at(en, {0, 0, t});
            n[2 * t + h] = at(arrayOf(in, "s"), {0, 0});
        }
        har[t] = at(en, {0, 0, t});
    }
    return {{"F0_pred", MLFeatureValue(f0)}, {"N_pred", MLFeatureValue(n)}, {"har_source", MLFeatureValue(har)}};
}

inline Inputs decoderPre(const Inputs& in, const Knobs& k) {
    const auto asr = arrayOf(in, "asr"), f0 = arrayOf(in, "f0_pred");
    const std::int64_t frames = asr.shape().at(2);
    refuseUnless(f0.count() == 2 * frames && arrayOf(in, "ref").count() == 128, "f0_pred or ref size");
    MLMultiArray x = output({1, 512, 2 * frames}, k);
    for (std::int64_t t = 0; t < 2 * frames; ++t) {
        x[std::vector<std::int64_t>{0, 0, t}] = at(asr, {0, 0, t / 2});
        x[std::vector<std::int64_t>{0, 1, t}] = f0[t].doubleValue();
        x[std::vector<std::int64_t>{0, 2, t}] = arrayOf(in, "n_pred")[t].doubleValue();
    }
    return {{"x_pre", MLFeatureValue(x)}};
}

// Text path (channel 0) and prosody path (channel 1) must name the same token in every frame.
inline Inputs decoderUpsample(const Inputs& in, const Knobs& k) {
    const auto x = arrayOf(in, "x_pre"), ref = arrayOf(in, "ref");
    const std::int64_t frames = x.shape().at(2) / 2;
    refuseUnless(x.shape().at(1) == 512 && arrayOf(in, "har_source").count() == frames, "x_pre or har_source size");
    MLMultiArray wave = output({1, frames * kFrameSamples}, k);
    const double acoustic = amplitudeFor(ref[0].doubleValue());
    std::vector<float> frame(kFrameSamples);
    for (std::int64_t t = 0; t < frames; ++t) {
        const double id = at(x, {0, 0, 2 * t});
        refuseUnless(id == at(x, {0, 1, 2 * t}), "text and prosody name different tokens");
        writeFrame(frame.data(), std::llround(id), acoustic, amplitudeFor(at(x, {0, 2, 2 * t})));
        for (int i = 0; i < kFrameSamples; ++i) wave[t * kFrameSamples + i] = frame[i];
    }
    return {{"waveform", MLFeatureValue(wave)}};
}

inline void registerExecutors(const std::function<void(const std::string&, MLExecutorFactory)>& add) {
    add("styletts2_text_encoder", stage(textEncoder));
    add("styletts2_bert", stage(bert));
    add("styletts2_ref_encoder", stage(refEncoder));
    add("styletts2_sampler", stage(sampler));
    add("styletts2_duration_predictor", stage(durationPredictor));
    add("styletts2_f0n_har_source", stage(f0Source));
    add("styletts2_decoder_pre", stage(decoderPre));
    add("styletts2_decoder_upsample", stage(decoderUpsample));
}

// ---- Bundles -------------------------------------------------------------------

inline Json feature(const std::string& name, std::size_t rank, const std::string& dataType = "float32") {
    Json shape = Json::array(), ranges = Json::array();
    for (std::size_t i = 0; i < rank; ++i) {
        shape.push_back(1);
        ranges.push_back(Json::array({1, -1}));
    }
    return {{"name", name}, {"type", "multiArray"}, {"dataType", dataType}, {"shape", shape},
            {"shapeConstraint", {{"ranges", ranges}}}};
}

struct BundleSpec {
    std::string executor;
    Json inputs;
    std::vector<std::pair<std::string, std::size_t>> outputs;
};

// metadata.json of one stage; T for BERT and the sampler buckets.
inline std::string metadata(const std::string& file, std::int64_t T = 57, const std::string& variant = "") {
    const bool isBert = file.rfind("bert_fp16", 0) == 0, isSampler = file.rfind("fused_diffusion_sampler", 0) == 0;
    BundleSpec s;
    if (file == "text_encoder_fp16.mlmodelc")
        s = {"styletts2_text_encoder",
             {feature("tokens", 2, "int32"), feature("input_lengths", 1, "int32"), feature("text_mask", 2)},
             {{"t_en", 3}}};
    else if (isBert)
        s = {"styletts2_bert", {feature("tokens", 2, "int32"), feature("attention_mask", 2, "int32")},
             {{"d_en", 3}, {"bert_dur", 3}}};
    else if (file == "ref_encoder_fp16.mlmodelc")
        s = {"styletts2_ref_encoder", {feature("mel", 4)}, {{"ref_s", 2}}};
    else if (isSampler)
        s = {"styletts2_sampler",
             {feature("noise_init", 3), feature("noises_aux", 4), feature("embedding", 3), feature("features", 2)},
             {{"s_pred", 2}}};
    else if (file == "duration_predictor_fp16.mlmodelc")
        s = {"styletts2_duration_predictor", {feature("d_en", 3), feature("s", 2), feature("text_mask", 2)},
             {{"logits", 3}, {"d", 3}}};
    else if (file == "fused_f0n_har_source.mlmodelc")
        s = {"styletts2_f0n_har_source", {feature("en", 3), feature("s", 2)},
             {{"har_source", 3}, {"N_pred", 2}, {"F0_pred", 2}}};
    else if (file == "decoder_pre_fp16.mlmodelc")
        s = {"styletts2_decoder_pre",
             {feature("asr", 3), feature("f0_pred", 2), feature("n_pred", 2), feature("ref", 2)},
             {{"x_pre", 3}}};
    else
        s = {"styletts2_decoder_upsample", {feature("x_pre", 3), feature("ref", 2), feature("har_source", 3)},
             {{"waveform", 2}}};
    Json outputs = Json::array();
    for (const auto& [name, rank] : s.outputs)
        outputs.push_back(feature(name, rank, variant == "float16" ? "float16" : "float32"));
    const Json knobs = {{"T", isBert || isSampler ? T : 0}, {"variant", variant}};
    return Json{{"executor", s.executor},
                {"inputs", s.inputs},
                {"outputs", outputs},
                {"metadata", {{"userDefined", {{"styletts2", knobs.dump()}}}}}}
        .dump(2);
}

inline const std::vector<std::string>& defaultFiles() {
    static const std::vector<std::string> files = {
        "text_encoder_fp16.mlmodelc",   "bert_fp16.mlmodelc",          "ref_encoder_fp16.mlmodelc",
        "fused_diffusion_sampler_fp16.mlmodelc", "duration_predictor_fp16.mlmodelc", "fused_f0n_har_source.mlmodelc",
        "decoder_pre_fp16.mlmodelc",    "decoder_upsample_fp16.mlmodelc"};
    return files;
}

// Every bundle file (8 default + 6 bucket) by name, with its metadata; `variants` per file.
inline std::map<std::string, std::string> allBundles(const std::map<std::string, std::string>& variants = {}) {
    std::map<std::string, std::string> out;
    auto variantOf = [&](const std::string& f) {
        auto it = variants.find(f);
        return it == variants.end() ? std::string() : it->second;
    };
    for (const auto& f : defaultFiles()) out[f] = metadata(f, 57, variantOf(f));
    for (int T : {64, 128, 256})
        for (const std::string stem : {"bert_fp16_t", "fused_diffusion_sampler_fp16_t"}) {
            const std::string f = stem + std::to_string(T) + ".mlmodelc";
            out[f] = metadata(f, T, variantOf(f));
        }
    return out;
}

inline void writeBundle(const std::filesystem::path& folder, const std::string& metadataText) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "coremldata.bin") << "stand-in";
    std::ofstream(folder / "metadata.json") << metadataText;
}

}  // namespace zov::testing::styletts2
