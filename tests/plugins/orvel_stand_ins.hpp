#pragma once
// Stand-ins for the two Orvel models with their tensor names. The text model
// gives each id a duration from a table cycled by id (1.0, 2.5, 3.5 and 0.4
// frames unless the metadata gives others), puts the id in channel 0 of "d"
// and "asr_tok" and the voice index (-1 without one) in channel 1 of "d". The
// acoustic model checks that "en" and "asr" carry the same id in every frame,
// that "en" names the voice it was given and that "noise" holds 600 values a
// frame, then sounds each 600-sample frame as a sine naming the id (bin
// 5 + id of a 600-point transform), the voice in its amplitude, plus the
// noise at a small fixed gain, so tests can read back ids, frames, voice and
// seed. A build for version 1.0 declares "voice" as optional and refuses it
// (that model takes none), so a voice sent to it shows; the 1.2 build needs
// one. The user-defined metadata "orvel" (JSON text) gives "voice" (the
// build), "durations" and a "variant" of the text outputs: "strided"
// ("duration" as [N], "d" transposed in storage, "asr_tok" with padded rows),
// "split" ("d" as [2, 112, N] with padded rows), "column" ("duration" as
// [N, 1]), "half" (half-float "duration").
// Header-only: tests register these in-process; the plugin serves them.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/plugins/standin_inputs.hpp"

namespace zov::testing::orvel {

using namespace platform::coreml;
using Json = nlohmann::json;
using Inputs = std::map<std::string, MLFeatureValue>;

inline constexpr int kFrameSamples = 600;
inline constexpr int kProsody = 224, kText = 512;
inline constexpr float kNoiseGain = 0.01f;
inline constexpr double kTwoPi = 6.283185307179586;

inline double amplitudeOf(std::int64_t voice) { return 0.1 + 0.05 * double(voice + 1); }
// Sample i of a frame naming `id` at amplitude `a`, before the noise.
inline float toneSample(std::int64_t id, double a, int i) {
    return float(a * std::sin(kTwoPi * double(5 + id) * i / kFrameSamples));
}

struct Knobs {
    bool voice = true;
    std::vector<double> durations{1.0, 2.5, 3.5, 0.4};
    std::string variant;
};

inline Knobs knobsOf(const MLExecutorBundle& bundle) {
    Knobs k;
    const Json j = Json::parse(standin::knob(bundle, "orvel", "{}"));
    k.voice = j.value("voice", true);
    if (j.contains("durations")) k.durations = j["durations"].get<std::vector<double>>();
    k.variant = j.value("variant", "");
    return k;
}

inline void refuseUnless(bool ok, const std::string& what) {
    if (!ok) throw CoreMLError("Orvel stand-in refuses its input: " + what);
}

// The voice index the build was given, -1 for none; a 1.0 build refuses one.
inline std::int64_t voiceOf(const Inputs& in, const Knobs& k) {
    const auto it = in.find("voice");
    if (!k.voice) {
        refuseUnless(it == in.end(), "this build takes no voice");
        return -1;
    }
    const auto voice = *it->second.multiArrayValue();
    refuseUnless(voice.shape() == Shape{1}, "voice of shape [1]");
    return std::llround(voice[0].doubleValue());
}

inline Inputs text(const Inputs& in, const Knobs& k) {
    const auto ids = standin::in(in, "input_ids");
    refuseUnless(ids.shape().size() == 2 && ids.shape()[0] == 1, "input_ids of shape [1, N]");
    const std::int64_t n = ids.shape()[1], voice = voiceOf(in, k);
    const bool strided = k.variant == "strided";
    MLMultiArray duration = k.variant == "half" ? MLMultiArray({1, 1, n}, MLMultiArrayDataType::float16)
                            : strided          ? MLMultiArray({n}, MLMultiArrayDataType::float32)
                            : k.variant == "column" ? MLMultiArray({n, 1}, MLMultiArrayDataType::float32)
                                                    : MLMultiArray({1, 1, n}, MLMultiArrayDataType::float32);
    MLMultiArray d = strided ? MLMultiArray({1, kProsody, n}, MLMultiArrayDataType::float32, {kProsody * n, 1, kProsody})
                     : k.variant == "split"
                         ? MLMultiArray({2, kProsody / 2, n}, MLMultiArrayDataType::float32,
                                        {kProsody / 2 * (n + 3), n + 3, 1})
                         : MLMultiArray({1, kProsody, n}, MLMultiArrayDataType::float32);
    MLMultiArray asr = strided ? MLMultiArray({1, kText, n}, MLMultiArrayDataType::float32, {kText * (n + 2), n + 2, 1})
                               : MLMultiArray({1, kText, n}, MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < d.count(); ++i) d[i] = 0.5;
    for (std::int64_t i = 0; i < asr.count(); ++i) asr[i] = -0.5;
    for (std::int64_t t = 0; t < n; ++t) {
        const std::int64_t id = std::llround(ids[t].doubleValue());
        duration[t] = k.durations[std::size_t(id) % k.durations.size()];
        d[t] = double(id);           // logical channel 0
        d[n + t] = double(voice);    // logical channel 1
        asr[t] = double(id);
    }
    return {{"duration", MLFeatureValue(duration)}, {"d", MLFeatureValue(d)}, {"asr_tok", MLFeatureValue(asr)}};
}

inline Inputs acoustic(const Inputs& in, const Knobs& k) {
    const auto en = standin::in(in, "en"), asr = standin::in(in, "asr"), noise = standin::in(in, "noise");
    const std::int64_t voice = voiceOf(in, k);
    refuseUnless(en.shape().size() == 3 && en.shape()[1] == kProsody, "en of shape [1, 224, F]");
    const std::int64_t frames = en.shape()[2], samples = frames * kFrameSamples;
    refuseUnless(asr.shape() == Shape{1, kText, frames}, "asr of shape [1, 512, F]");
    refuseUnless(noise.shape() == Shape{1, 1, samples} && noise.dataType() == MLMultiArrayDataType::float32,
                 "noise of 600 float32 values a frame");
    const double a = amplitudeOf(voice);
    MLMultiArray audio({1, samples}, MLMultiArrayDataType::float32);
    float* out = audio.data<float>();
    const float* z = noise.data<float>();
    for (std::int64_t f = 0; f < frames; ++f) {
        const std::int64_t id = std::llround(en[{0, 0, f}].doubleValue());
        refuseUnless(std::llround(asr[{0, 0, f}].doubleValue()) == id, "en and asr naming other ids");
        refuseUnless(std::llround(en[{0, 1, f}].doubleValue()) == voice, "features of another voice");
        for (int i = 0; i < kFrameSamples; ++i) {
            const std::int64_t s = f * kFrameSamples + i;
            out[s] = toneSample(id, a, i) + kNoiseGain * z[s];
        }
    }
    return {{"audio", MLFeatureValue(audio)}};
}

inline MLExecutorFactory stage(Inputs (*fn)(const Inputs&, const Knobs&)) {
    return [fn](const MLExecutorBundle& bundle) {
        const Knobs knobs = knobsOf(bundle);
        return makeFunctionExecutor([fn, knobs](const Inputs& in, const MLState*) { return fn(in, knobs); })(bundle);
    };
}

inline void registerExecutors(const std::function<void(const std::string&, MLExecutorFactory)>& add) {
    add("OrvelText", stage(text));
    add("OrvelAcoustic", stage(acoustic));
}

// metadata.json of "OrvelText.mlmodelc" (`isText`) or "OrvelAcoustic.mlmodelc".
inline std::string metadata(bool isText, bool voice, const std::string& variant = "",
                            const std::vector<double>& durations = {}) {
    using standin::feature;
    Json voiceInput = feature("voice", 1, "int32");
    if (!voice) voiceInput["optional"] = true;
    Json inputs = isText ? Json::array({feature("input_ids", 2, "int32"), voiceInput})
                         : Json::array({feature("en", 3), feature("asr", 3), feature("noise", 3), voiceInput});
    const Json outputs = isText ? Json::array({feature("duration", variant == "strided" ? 1 : 2, variant == "half" ? "float16" : "float32"),
                                               feature("d", 3), feature("asr_tok", 3)})
                                : Json::array({feature("audio", 2)});
    Json knobs = {{"voice", voice}, {"variant", variant}};
    if (!durations.empty()) knobs["durations"] = durations;
    return Json{{"inputs", inputs}, {"outputs", outputs}, {"metadata", {{"userDefined", {{"orvel", knobs.dump()}}}}}}
        .dump(2);
}

}  // namespace zov::testing::orvel
