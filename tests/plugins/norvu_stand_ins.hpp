#pragma once
// Stand-ins for the Norvu encoder and frame-bucket synthesizers with the
// models' tensor names. The encoder puts each token's id in channel 0 of
// "m_p", -30 in "logs_p" (so the noise vanishes) and ln 2.5 in "logw" (three
// frames a token at speed 1). A synthesizer sounds each 256-sample frame whose
// "y_mask" is 1 as two tones naming the rounded channel 0 of "z_p" (low tone
// id % 16, high tone id / 16, both whole cycles a frame), and answers its full
// bucket length. The metadata ("norvu" in the user-defined metadata, JSON
// text) gives "channels", the bucket "frames" and a "variant": "strided"
// (half-float encoder outputs with padded rows), "short" ("m_p" one channel
// short), "nan" (NaN "logw"), "wide" ("logw" of 50 frames a token).
// Header-only: tests register these in-process; the plugin serves them.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/plugins/styletts2_stand_ins.hpp"

namespace zov::testing::norvu {

using namespace platform::coreml;
using Json = nlohmann::json;
using Inputs = std::map<std::string, MLFeatureValue>;

inline constexpr int kHop = 256;
inline constexpr int kTokens = 512;
inline constexpr double kPi = 3.14159265358979323846;
inline constexpr int kLowBin = 4, kHighBin = 30;
inline constexpr float kToneAmplitude = 0.3f;

struct Knobs {
    std::int64_t channels = 192;
    std::int64_t frames = 256;
    std::string variant;
};

inline Knobs knobsOf(const MLExecutorBundle& bundle) {
    Knobs k;
    const auto& meta = bundle.description.metadata.creatorDefined;
    if (auto it = meta.find("norvu"); it != meta.end()) {
        const Json j = Json::parse(it->second);
        k.channels = j.value("channels", 192);
        k.frames = j.value("frames", 256);
        k.variant = j.value("variant", "");
    }
    return k;
}

inline void refuseUnless(bool ok, const std::string& what) {
    if (!ok) throw CoreMLError("Norvu stand-in refuses its input: " + what);
}

// Half floats with one padding element a row, when strided.
inline MLMultiArray norvuOutput(const Shape& shape, bool strided) {
    if (!strided) return MLMultiArray(shape, MLMultiArrayDataType::float32);
    Strides strides{shape[1] * (shape[2] + 1), shape[2] + 1, 1};
    return MLMultiArray(shape, MLMultiArrayDataType::float16, strides);
}

inline Inputs encoder(const Inputs& in, const Knobs& k) {
    const auto tokens = *in.at("tokens").multiArrayValue();
    const auto mask = *in.at("x_mask").multiArrayValue();
    refuseUnless(tokens.count() == kTokens && mask.count() == kTokens, "512 tokens");
    const bool strided = k.variant == "strided";
    const std::int64_t channels = k.variant == "short" ? k.channels - 1 : k.channels;
    auto mP = norvuOutput({1, channels, kTokens}, strided), logsP = norvuOutput({1, channels, kTokens}, strided);
    auto logw = norvuOutput({1, 1, kTokens}, strided);
    const float w = k.variant == "nan" ? NAN : std::log(k.variant == "wide" ? 50.0f : 2.5f);
    for (std::int64_t i = 0; i < kTokens; ++i) {
        mP[{0, 0, i}] = tokens[i].doubleValue();
        for (std::int64_t c = 0; c < channels; ++c) logsP[{0, c, i}] = -30.0;
        logw[{0, 0, i}] = mask[i].doubleValue() > 0 ? w : -30.0f;
    }
    return {{"m_p", MLFeatureValue(mP)}, {"logs_p", MLFeatureValue(logsP)}, {"logw", MLFeatureValue(logw)}};
}

inline void writeFrame(float* out, std::int64_t id) {
    const double lo = 2 * kPi * (kLowBin + id % 16) / kHop, hi = 2 * kPi * (kHighBin + id / 16) / kHop;
    for (int n = 0; n < kHop; ++n) out[n] = kToneAmplitude * float(std::sin(lo * n) + std::sin(hi * n));
}

inline Inputs synthesizer(const Inputs& in, const Knobs& k) {
    const auto z = *in.at("z_p").multiArrayValue();
    const auto mask = *in.at("y_mask").multiArrayValue();
    refuseUnless(z.shape() == Shape{1, k.channels, k.frames}, "z_p of its channels and frames");
    refuseUnless(mask.count() == k.frames, "y_mask of its frames");
    MLMultiArray audio({1, k.frames * kHop}, MLMultiArrayDataType::float32);
    float* out = audio.data<float>();
    for (std::int64_t t = 0; t < k.frames; ++t)
        if (mask[t].doubleValue() > 0) writeFrame(out + t * kHop, std::llround(z[t].doubleValue()));
    return {{"audio", MLFeatureValue(audio)}};
}

inline MLExecutorFactory stage(Inputs (*fn)(const Inputs&, const Knobs&)) {
    return [fn](const MLExecutorBundle& bundle) {
        const Knobs knobs = knobsOf(bundle);
        return makeFunctionExecutor([fn, knobs](const Inputs& in, const MLState*) { return fn(in, knobs); })(bundle);
    };
}

inline void registerExecutors(const std::function<void(const std::string&, MLExecutorFactory)>& add) {
    add("norvu_encoder", stage(encoder));
    add("norvu_synthesizer", stage(synthesizer));
}

// metadata.json of "encoder.mlmodelc" (frames 0) or a bucket's synthesizer.
inline std::string metadata(std::int64_t channels, std::int64_t frames, const std::string& variant = "") {
    namespace st = styletts2;
    const Json knobs = {{"channels", channels}, {"frames", frames}, {"variant", variant}};
    const std::string dtype = variant == "strided" ? "float16" : "float32";
    const bool isEncoder = frames == 0;
    const Json inputs = isEncoder ? Json::array({st::feature("tokens", 2, "int32"), st::feature("x_mask", 3)})
                                  : Json::array({st::feature("z_p", 3), st::feature("y_mask", 3)});
    const Json outputs = isEncoder ? Json::array({st::feature("m_p", 3, dtype), st::feature("logs_p", 3, dtype),
                                                  st::feature("logw", 3, dtype)})
                                   : Json::array({st::feature("audio", 2)});
    return Json{{"executor", isEncoder ? "norvu_encoder" : "norvu_synthesizer"},
                {"inputs", inputs},
                {"outputs", outputs},
                {"metadata", {{"userDefined", {{"norvu", knobs.dump()}}}}}}
        .dump(2);
}

// The nine bundles of one size by file name; `encoderVariant` for the encoder.
inline std::map<std::string, std::string> allBundles(std::int64_t channels, const std::string& encoderVariant = "") {
    std::map<std::string, std::string> out{{"encoder.mlmodelc", metadata(channels, 0, encoderVariant)}};
    for (int f : {256, 384, 512, 640, 768, 896, 1024, 2048})
        out["synthesizer_f" + std::to_string(f) + ".mlmodelc"] = metadata(channels, f);
    return out;
}

// The id each 256-sample frame names (strongest low and high bins), from `begin`.
inline std::vector<std::int64_t> decode(const std::vector<float>& audio, std::size_t begin = 0,
                                        std::size_t end = std::size_t(-1)) {
    end = std::min(end, audio.size());
    std::vector<std::int64_t> ids;
    auto strongest = [](const float* s, int first, int count) {
        int best = first;
        double bestPower = -1;
        for (int b = first; b < first + count; ++b) {
            double re = 0, im = 0;
            for (int n = 0; n < kHop; ++n) {
                re += s[n] * std::cos(2 * kPi * b * n / kHop);
                im += s[n] * std::sin(2 * kPi * b * n / kHop);
            }
            if (re * re + im * im > bestPower) bestPower = re * re + im * im, best = b;
        }
        return best - first;
    };
    for (std::size_t at = begin; at + kHop <= end; at += kHop)
        ids.push_back(strongest(&audio[at], kLowBin, 16) + 16 * strongest(&audio[at], kHighBin, 12));
    return ids;
}

}  // namespace zov::testing::norvu
