#pragma once
// Stand-ins for the LuxTTS networks, with their tensor names and shapes.
// "TextEncoder": row p of token_embeds names the token at position p (band 0
// holds 0.1 x (id + 1)); the row after the last token is the pad slot (band 0
// zero, band 1 -1). "FmDecoder": v = (target - x) / (1 - t) with the target
// read from text_condition, so the solver lands on it; it refuses a guidance
// other than 3, a mask that is not zeros then ones, or speech condition past
// the features. A knob writes 12 silent frames mid-span when the noise the
// pass started from (recovered from x) has a listed digest. "Vocoder282" /
// "Vocoder555" (other lengths refused): each mel column sounds as 512
// samples of one tone naming its value (the token id + 1, 0 for the pad
// slot; the 555 vocoder's tones lie 64 bins higher, below 12 kHz for the
// values tests use, so a span's speech survives resampling into the next
// span's prompt), fill columns silent.
// Knobs (user-defined metadata "luxtts", JSON text): "bucket", "layout"
// ("padded": embedding rows 112 apart; "transposed": last stride not 1),
// "pauseDigests". Header-only: tests register these in-process and write
// bundles with the helpers below; the plugin serves them.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/coreml/executor.hpp"

namespace zov::testing::luxtts {

using namespace platform::coreml;
using Json = nlohmann::json;
using Inputs = std::map<std::string, MLFeatureValue>;

inline constexpr int kRate = 48000;
inline constexpr int kFrame = 512;
inline constexpr int kBins = 64;  // tone indices a vocoder uses: values 0 to 63
inline constexpr double kAmplitude = 0.5;
inline constexpr int kPauseFrames = 12;
inline constexpr double kPi = 3.14159265358979323846;

// Bin k + 4 of a 512-sample frame at 48 kHz: tones never leak into each other within a frame.
inline double frequency(int tone) { return (tone + 4) * double(kRate) / kFrame; }

// The digest a noise value (frame 0, band 0 of a pass's starting noise) is known by.
inline std::int64_t digestOf(double noise) { return std::int64_t(std::floor(noise * 1000.0)); }

struct Knobs {
    int bucket = 0;
    std::string layout;
    std::vector<std::int64_t> pauseDigests;
};

inline Knobs knobsOf(const MLExecutorBundle& bundle) {
    Knobs k;
    const auto& meta = bundle.description.metadata.creatorDefined;
    if (auto it = meta.find("luxtts"); it != meta.end()) {
        const Json j = Json::parse(it->second);
        k.bucket = j.value("bucket", 0);
        k.layout = j.value("layout", "");
        k.pauseDigests = j.value("pauseDigests", std::vector<std::int64_t>{});
    }
    return k;
}

inline void refuseUnless(bool ok, const std::string& what) {
    if (!ok) throw CoreMLError("LuxTTS stand-in refuses its input: " + what);
}

inline MLMultiArray arrayOf(const Inputs& in, const std::string& name) {
    const auto it = in.find(name);
    refuseUnless(it != in.end() && it->second.multiArrayValue(), "no " + name);
    return *it->second.multiArrayValue();
}

inline MLExecutorFactory stage(std::function<Inputs(const Inputs&, const Knobs&)> fn) {
    return [fn](const MLExecutorBundle& bundle) {
        const Knobs knobs = knobsOf(bundle);
        return makeFunctionExecutor([fn, knobs](const Inputs& in, const MLState*) { return fn(in, knobs); })(bundle);
    };
}

inline Inputs textEncoder(const Inputs& in, const Knobs& k) {
    const auto tokens = arrayOf(in, "tokens"), mask = arrayOf(in, "padding_mask");
    refuseUnless(tokens.shape() == Shape{1, 256} && tokens.dataType() == MLMultiArrayDataType::int32, "tokens shape");
    std::int64_t n = 0;
    while (n < 256 && mask[n].doubleValue() == 0.0) ++n;
    for (std::int64_t i = n; i < 256; ++i) refuseUnless(mask[i].doubleValue() == 1.0, "padding_mask shape");
    MLMultiArray out;
    if (k.layout == "padded")
        out = MLMultiArray({1, 256, 100}, MLMultiArrayDataType::float32, {256 * 112, 112, 1});
    else if (k.layout == "transposed")
        out = MLMultiArray({1, 256, 100}, MLMultiArrayDataType::float32, {256 * 100, 1, 256});
    else
        out = MLMultiArray({1, 256, 100}, MLMultiArrayDataType::float32);
    for (std::int64_t p = 0; p < 256; ++p)
        for (std::int64_t b = 0; b < 100; ++b) out[std::vector<std::int64_t>{0, p, b}] = 0.0;
    for (std::int64_t p = 0; p < n; ++p) {
        out[std::vector<std::int64_t>{0, p, 0}] = 0.1 * double(tokens[p].int32Value() + 1);
        out[std::vector<std::int64_t>{0, p, 1}] = 1.0;
    }
    if (n < 256) out[std::vector<std::int64_t>{0, n, 1}] = -1.0;
    return {{"token_embeds", MLFeatureValue(out)}};
}

inline Inputs fmDecoder(const Inputs& in, const Knobs& k) {
    const auto x = arrayOf(in, "x"), text = arrayOf(in, "text_condition"), speech = arrayOf(in, "speech_condition");
    const auto mask = arrayOf(in, "padding_mask"), tIn = arrayOf(in, "t"), scale = arrayOf(in, "guidance_scale");
    // Read in place below: 32-bit floats of these sizes.
    for (const auto* a : {&x, &text, &speech, &mask, &tIn, &scale})
        refuseUnless(a->dataType() == MLMultiArrayDataType::float32, "a tensor is not float32");
    refuseUnless(mask.count() >= 1024 && tIn.count() >= 1 && scale.count() >= 1, "padding_mask, t or guidance_scale too short");
    const float t = tIn.data<float>()[0];
    refuseUnless(scale.data<float>()[0] == 3.0f, "guidance_scale is not 3");
    refuseUnless(x.shape() == Shape{1, 1024, 100} && text.shape() == x.shape() && speech.shape() == x.shape(),
                 "frame tensors are not [1, 1024, 100]");
    std::int64_t F = 0;
    while (F < 1024 && mask.data<float>()[F] == 0.0f) ++F;
    for (std::int64_t f = F; f < 1024; ++f) refuseUnless(mask.data<float>()[f] == 1.0f, "padding_mask shape");
    const float* sc = speech.data<float>();
    std::int64_t M = 0;
    while (M < F && sc[M * 100] != 0.0f) ++M;
    for (std::int64_t i = M * 100; i < 1024 * 100; ++i) refuseUnless(sc[i] == 0.0f, "speech_condition past the prompt");
    refuseUnless(M >= 1 && M < F, "no prompt frames or nothing to generate");
    const float* xs = x.data<float>();
    const float* tc = text.data<float>();
    std::vector<float> target(tc, tc + F * 100);
    // The pass's starting noise: x = (1 - t) noise + t target on the solver's path.
    const double noise0 = (double(xs[0]) - double(t) * target[0]) / (1.0 - double(t));
    for (auto d : k.pauseDigests)
        if (digestOf(noise0) == d) {
            const std::int64_t mid = M + (F - M) / 2 - kPauseFrames / 2;
            for (std::int64_t f = std::max(M, mid); f < std::min(F, mid + kPauseFrames); ++f) target[f * 100] = -1.0f;
        }
    MLMultiArray v({1, 1024, 100}, MLMultiArrayDataType::float32);
    float* out = v.data<float>();
    std::fill(out, out + 1024 * 100, 0.0f);
    for (std::int64_t i = 0; i < F * 100; ++i) out[i] = (target[std::size_t(i)] - xs[i]) / (1.0f - t);
    return {{"v", MLFeatureValue(v)}};
}

inline Inputs vocoder(const Inputs& in, const Knobs& k) {
    const auto mel = arrayOf(in, "mel");
    refuseUnless(mel.shape() == Shape{1, 100, k.bucket} && mel.dataType() == MLMultiArrayDataType::float32,
                 "mel is not [1, 100, " + std::to_string(k.bucket) + "] of float32");
    MLMultiArray audio({1, std::int64_t(k.bucket) * kFrame}, MLMultiArrayDataType::float32);
    float* out = audio.data<float>();
    const float* m = mel.data<float>();
    const int offset = k.bucket == 555 ? kBins : 0;
    for (int j = 0; j < k.bucket; ++j) {
        const double value = m[j];
        const bool silent = value < -0.5;
        const int tone = offset + int(std::lround(value));
        for (int i = 0; i < kFrame; ++i)
            out[j * kFrame + i] =
                silent ? 0.0f : float(kAmplitude * std::sin(2 * kPi * frequency(tone) * double(i) / kRate));
    }
    return {{"audio", MLFeatureValue(audio)}};
}

inline void registerExecutors(const std::function<void(const std::string&, MLExecutorFactory)>& add) {
    add("luxtts_text_encoder", stage(textEncoder));
    add("luxtts_fm_decoder", stage(fmDecoder));
    add("luxtts_vocoder", stage(vocoder));
}

// ---- Decoding ------------------------------------------------------------------

struct Frame {
    int tone = -1;  // -1: silence; else the strongest tone index
    double amplitude = 0;
    std::int64_t value() const { return tone < 0 ? -1 : tone % kBins; }
    int bucket() const { return tone >= kBins ? 555 : 282; }
};

inline Frame decodeFrame(const float* s) {
    double energy = 0;
    for (int i = 0; i < kFrame; ++i) energy += double(s[i]) * s[i];
    if (energy < 1e-8) return {};
    Frame best;
    double bestPower = -1;
    for (int k = 0; k < 2 * kBins; ++k) {
        const double w = 2 * kPi * (k + 4) / kFrame;
        double re = 0, im = 0;
        for (int i = 0; i < kFrame; ++i) re += s[i] * std::cos(w * i), im += s[i] * std::sin(w * i);
        if (re * re + im * im > bestPower) bestPower = re * re + im * im, best.tone = k;
    }
    best.amplitude = std::sqrt(2.0 * energy / kFrame);
    return best;
}

// Every whole 512-sample frame.
inline std::vector<Frame> decode(const std::vector<float>& samples, std::size_t from = 0) {
    std::vector<Frame> out;
    for (std::size_t at = from; at + kFrame <= samples.size(); at += kFrame) out.push_back(decodeFrame(&samples[at]));
    return out;
}

// ---- Bundles -------------------------------------------------------------------

inline Json feature(const std::string& name, std::vector<int> shape, const std::string& type = "float32") {
    return {{"name", name}, {"type", "multiArray"}, {"dataType", type}, {"shape", shape}};
}

inline std::string metadata(const std::string& executor, const Json& knobs) {
    Json inputs, outputs;
    if (executor == "luxtts_text_encoder") {
        inputs = {feature("tokens", {1, 256}, "int32"), feature("padding_mask", {1, 256})};
        outputs = {feature("token_embeds", {1, 256, 100})};
    } else if (executor == "luxtts_fm_decoder") {
        inputs = {feature("t", {1}), feature("x", {1, 1024, 100}), feature("text_condition", {1, 1024, 100}),
                  feature("speech_condition", {1, 1024, 100}), feature("guidance_scale", {1}),
                  feature("padding_mask", {1, 1024})};
        outputs = {feature("v", {1, 1024, 100})};
    } else {
        const int bucket = knobs.value("bucket", 282);
        inputs = {feature("mel", {1, 100, bucket})};
        outputs = {feature("audio", {1, bucket * kFrame})};
    }
    return Json{{"executor", executor},
                {"inputs", inputs},
                {"outputs", outputs},
                {"metadata", {{"userDefined", {{"luxtts", knobs.dump()}}}}}}
        .dump(2);
}

// Repository paths of a variant's bundles and the vocoders, with their metadata.
inline std::map<std::string, std::string> bundles(const std::string& variant, const Json& encoderKnobs = Json::object(),
                                                  const Json& decoderKnobs = Json::object()) {
    return {{variant + "/TextEncoder.mlmodelc", metadata("luxtts_text_encoder", encoderKnobs)},
            {variant + "/FmDecoder.mlmodelc", metadata("luxtts_fm_decoder", decoderKnobs)},
            {"vocoder/Vocoder282.mlmodelc", metadata("luxtts_vocoder", {{"bucket", 282}})},
            {"vocoder/Vocoder555.mlmodelc", metadata("luxtts_vocoder", {{"bucket", 555}})}};
}

inline void writeBundle(const std::filesystem::path& folder, const std::string& metadataText) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "coremldata.bin") << "stand-in";
    std::ofstream(folder / "metadata.json") << metadataText;
}

}  // namespace zov::testing::luxtts
