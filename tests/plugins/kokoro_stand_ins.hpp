#pragma once
// Stand-ins for the Kokoro models, with the tensor names of both chains. Each
// token id travels through the chain in channel 0: PostAlbert gives token id
// (1 + id % 3) / speed frames, Alignment spreads each id over its frames, F0
// follows the ids (two values a frame), and the Tail (or the v3 source
// generator) writes each 600-sample frame as a sine of 200 + 40 * id Hz
// (a whole bin of a 600-point DFT) whose amplitude names "style_timbre"[0]:
// 0.2 + 0.5 * value. The v3 Albert and decoder buckets refuse padding that
// is not what the bucket expects. Knobs, from the bundle's user-defined
// metadata "kokoro": "nan_duration" (PostAlbert), "missing_output" (the
// stage leaves out its first output), "short_bert_dur" (bucket Albert gives
// too few values), "nan_audio" (Tail), "fail_load" (the bundle refuses to load).
// Header-only: tests register these in-process and write bundles with the
// helpers below; the plugin serves them to the real binaries.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/coreml/executor.hpp"

namespace zov::testing::kokoro {

using namespace platform::coreml;
using Json = nlohmann::json;
using Inputs = std::map<std::string, MLFeatureValue>;

inline constexpr int kFrameSamples = 600;
inline constexpr int kChannels = 4;
inline constexpr int kBertWidth = 768;

inline std::int64_t framesFor(std::int64_t id) { return 1 + id % 3; }
inline double frequencyOf(std::int64_t id) { return 200.0 + 40.0 * double(id); }
inline double amplitudeOf(double timbre) { return 0.2 + 0.5 * timbre; }
// The id a frequency names (inverse of frequencyOf on whole bins).
inline std::int64_t idOfBin(int bin) { return bin - 5; }

inline std::string knob(const MLExecutorBundle& b) {
    const auto& m = b.description.metadata.creatorDefined;
    const auto it = m.find("kokoro");
    return it == m.end() ? "" : it->second;
}

inline MLMultiArray arrayOf(const Inputs& in, const std::string& name) {
    const auto it = in.find(name);
    if (it == in.end() || !it->second.multiArrayValue()) throw std::runtime_error("stand-in: missing input " + name);
    return *it->second.multiArrayValue();
}
inline std::vector<float> floatsOf(const MLMultiArray& a) {
    std::vector<float> v(static_cast<std::size_t>(a.count()));
    for (std::int64_t i = 0; i < a.count(); ++i) v[std::size_t(i)] = a[i].floatValue();
    return v;
}
inline MLMultiArray make(const Shape& shape, const std::vector<float>& values,
                         MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
    MLMultiArray a(shape, type);
    for (std::int64_t i = 0; i < a.count(); ++i) a[i] = i < std::int64_t(values.size()) ? values[std::size_t(i)] : 0.0f;
    return a;
}
inline void refuseUnless(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error("stand-in refused: " + what);
}

using Fn = std::function<Inputs(const Inputs&, const std::string& knob, const MLExecutorBundle&)>;
inline MLExecutorFactory stage(Fn fn, std::vector<std::string> outputs = {}) {
    return [fn, outputs](const MLExecutorBundle& bundle) -> std::shared_ptr<MLExecutor> {
        const std::string k = knob(bundle);
        if (k == "fail_load") throw std::runtime_error("stand-in: load refused");
        return makeFunctionExecutor([fn, k, bundle, outputs](const Inputs& in, const MLState*) {
            auto out = fn(in, k, bundle);
            if (k == "missing_output" && !outputs.empty()) out.erase(outputs.front());
            return out;
        })(bundle);
    };
}

inline Inputs arrays(std::initializer_list<std::pair<const std::string, MLMultiArray>> list) {
    Inputs out;
    for (const auto& [k, v] : list) out.emplace(k, MLFeatureValue::withMultiArray(v));
    return out;
}

// Ids of a [1, C, T] tensor's channel 0.
inline std::vector<float> channel0(const MLMultiArray& a) {
    const auto& s = a.shape();
    const std::int64_t t = s.back();
    std::vector<float> v(static_cast<std::size_t>(t));
    for (std::int64_t i = 0; i < t; ++i) v[std::size_t(i)] = a[s.size() == 3 ? std::vector<std::int64_t>{0, 0, i}
                                                                               : std::vector<std::int64_t>{0, i}]
                                                            .floatValue();
    return v;
}

inline Inputs albert(const std::vector<float>& ids, std::int64_t width, std::size_t realCount, bool shortOut) {
    std::vector<float> bert(std::size_t(width) * kBertWidth, 0.0f);
    for (std::size_t t = 0; t < realCount; ++t) bert[t * kBertWidth] = ids[t];
    if (shortOut) return arrays({{"bert_dur", make({1, width / 2, kBertWidth}, bert)}});
    return arrays({{"bert_dur", make({1, width, kBertWidth}, bert)}});
}

inline Inputs postAlbert(const Inputs& in, const std::string& k) {
    const auto ids = floatsOf(arrayOf(in, "input_ids"));
    const auto bert = arrayOf(in, "bert_dur");
    refuseUnless(bert.count() >= std::int64_t(ids.size()) * kBertWidth, "bert_dur too short");
    for (std::size_t t = 0; t < ids.size(); ++t)
        refuseUnless(bert[std::int64_t(t) * kBertWidth].floatValue() == ids[t], "bert_dur does not carry the ids");
    const float speed = floatsOf(arrayOf(in, "speed"))[0];
    const auto n = std::int64_t(ids.size());
    std::vector<float> duration(ids.size()), d(std::size_t(n * kChannels)), tEn(std::size_t(n * kChannels));
    for (std::int64_t t = 0; t < n; ++t) {
        duration[std::size_t(t)] = float(framesFor(std::int64_t(ids[std::size_t(t)]))) / speed;
        d[std::size_t(t * kChannels)] = ids[std::size_t(t)];
        tEn[std::size_t(t)] = ids[std::size_t(t)];
    }
    if (k == "nan_duration" && !duration.empty()) duration.back() = NAN;
    return arrays({{"duration", make({1, n}, duration)},
                   {"d", make({1, n, kChannels}, d)},
                   {"t_en", make({1, kChannels, n}, tEn)}});
}

inline Inputs alignment(const Inputs& in) {
    const auto dur = floatsOf(arrayOf(in, "pred_dur"));
    const auto tEn = channel0(arrayOf(in, "t_en"));
    std::vector<float> frames;
    for (std::size_t t = 0; t < dur.size(); ++t)
        for (int f = 0; f < int(dur[t]); ++f) frames.push_back(tEn[t]);
    const auto total = std::int64_t(frames.size());
    std::vector<float> en(std::size_t(total * kChannels), 0.0f);
    for (std::int64_t f = 0; f < total; ++f) en[std::size_t(f)] = frames[std::size_t(f)];
    return arrays({{"en", make({1, kChannels, total}, en)}, {"asr", make({1, kChannels, total}, en)}});
}

inline Inputs prosody(const Inputs& in) {
    const auto ids = channel0(arrayOf(in, "en"));
    const float s0 = floatsOf(arrayOf(in, "style_s"))[0];
    std::vector<float> f0, n;
    for (float id : ids) {
        f0.insert(f0.end(), {id, id});
        n.insert(n.end(), {s0, s0});
    }
    const auto len = std::int64_t(f0.size());
    return arrays({{"F0", make({1, len}, f0)}, {"N", make({1, len}, n)}});
}

inline Inputs noise(const Inputs& in) {
    const auto f0 = floatsOf(arrayOf(in, "F0_curve"));
    const float timbre = floatsOf(arrayOf(in, "style_timbre"))[0];
    const auto len = std::int64_t(f0.size());
    return arrays({{"x_source_0", make({1, 1, len}, f0)},
                   {"x_source_1", make({1, 1, len}, std::vector<float>(f0.size(), timbre))}});
}

inline Inputs vocoder(const Inputs& in) {
    const auto source = floatsOf(arrayOf(in, "x_source_0"));
    const auto timbre = floatsOf(arrayOf(in, "x_source_1"));
    const auto frames = std::int64_t(source.size() / 2);
    std::vector<float> xPre(std::size_t(2 * frames));
    for (std::int64_t f = 0; f < frames; ++f) {
        xPre[std::size_t(f)] = source[std::size_t(2 * f)];
        xPre[std::size_t(frames + f)] = timbre[std::size_t(2 * f)];
    }
    return arrays({{"x_pre", make({1, 2, frames}, xPre)}});
}

// Frame f of [1, 2, T]: channel 0 the id, channel 1 the timbre value.
inline std::vector<float> speak(const std::vector<float>& xPre, std::int64_t frames) {
    std::vector<float> audio(std::size_t(frames * kFrameSamples));
    for (std::int64_t f = 0; f < frames; ++f) {
        const double w = 2 * M_PI * frequencyOf(std::llround(xPre[std::size_t(f)])) / 24000.0;
        const double a = amplitudeOf(xPre[std::size_t(frames + f)]);
        for (int i = 0; i < kFrameSamples; ++i) audio[std::size_t(f * kFrameSamples + i)] = float(a * std::sin(w * i));
    }
    return audio;
}

inline Inputs tail(const Inputs& in, const std::string& k) {
    const auto x = arrayOf(in, "x_pre");
    const auto frames = x.shape().back();
    auto audio = speak(floatsOf(x), frames);
    if (k == "nan_audio" && !audio.empty()) audio[0] = NAN;
    return arrays({{"audio", make({1, std::int64_t(audio.size())}, audio)}});
}

// ---- v3 ----

inline std::int64_t bucketOf(const MLExecutorBundle& b) {
    const auto& m = b.description.metadata.creatorDefined;
    return std::stoll(m.at("bucket"));
}

// The number of leading ones of a mask; refuses anything after them but zeros.
inline std::int64_t leadingOnes(const std::vector<float>& mask) {
    std::int64_t n = 0;
    while (n < std::int64_t(mask.size()) && mask[std::size_t(n)] == 1.0f) ++n;
    for (std::size_t i = std::size_t(n); i < mask.size(); ++i) refuseUnless(mask[i] == 0.0f, "mask not 1s then 0s");
    return n;
}

inline Inputs albertBucket(const Inputs& in, const std::string& k, const MLExecutorBundle& b) {
    const auto ids = floatsOf(arrayOf(in, "input_ids"));
    const auto mask = floatsOf(arrayOf(in, "attention_mask"));
    const auto bucket = bucketOf(b);
    refuseUnless(std::int64_t(ids.size()) == bucket && std::int64_t(mask.size()) == bucket, "wrong bucket width");
    const auto n = leadingOnes(mask);
    for (std::size_t i = std::size_t(n); i < ids.size(); ++i) refuseUnless(ids[i] == 0.0f, "padding ids not zero");
    return albert(ids, bucket, std::size_t(n), k == "short_bert_dur");
}

inline Inputs decoderBucket(const Inputs& in, const MLExecutorBundle& b) {
    const auto c = bucketOf(b);
    const auto mask = floatsOf(arrayOf(in, "mask"));
    refuseUnless(std::int64_t(mask.size()) == c, "mask width");
    const auto e = leadingOnes(mask);
    const auto asr = arrayOf(in, "asr");
    const auto f0 = floatsOf(arrayOf(in, "F0_curve"));
    refuseUnless(asr.shape().back() == c && std::int64_t(f0.size()) == 2 * c, "time axes not resized to the bucket");
    for (std::int64_t i = 2 * e; i < 2 * c; ++i) refuseUnless(f0[std::size_t(i)] == 0.0f, "F0 padding not zero");
    const float timbre = floatsOf(arrayOf(in, "style_timbre"))[0];
    std::vector<float> features(std::size_t(2 * 2 * c), 0.0f);
    for (std::int64_t i = 0; i < 2 * e; ++i) {
        features[std::size_t(i)] = f0[std::size_t(i)];
        features[std::size_t(2 * c + i)] = timbre;
    }
    return arrays({{"features", make({1, 2, 2 * c}, features)}});
}

// x_pre or features [1, 2, 2e] and har [1, 22, 120e + 1] -> 600e samples.
inline Inputs sourceGenerator(const Inputs& in, const std::string& k) {
    const auto x = arrayOf(in, in.count("x_pre") ? "x_pre" : "features");
    const auto har = arrayOf(in, "har");
    const auto twoE = x.shape().back();
    const auto e = twoE / 2;
    refuseUnless(har.shape() == Shape{1, 22, 120 * e + 1}, "har shape");
    const auto v = floatsOf(x);
    std::vector<float> perFrame(std::size_t(2 * e));
    for (std::int64_t f = 0; f < e; ++f) {
        perFrame[std::size_t(f)] = v[std::size_t(2 * f)];
        perFrame[std::size_t(e + f)] = v[std::size_t(twoE + 2 * f)];
    }
    if (k == "x_pre") return arrays({{"x_pre", make({1, 2, e}, perFrame)}});
    const auto audio = speak(perFrame, e);
    return arrays({{"audio", make({1, std::int64_t(audio.size())}, audio)}});
}

template <class Add>
inline void registerExecutors(Add add) {
    add("KokoroAlbert", stage([](const Inputs& in, const std::string&, const MLExecutorBundle&) {
            const auto ids = floatsOf(arrayOf(in, "input_ids"));
            return albert(ids, std::int64_t(ids.size()), ids.size(), false);
        }, {"bert_dur"}));
    add("KokoroPostAlbert", stage([](const Inputs& in, const std::string& k, const MLExecutorBundle&) {
            return postAlbert(in, k);
        }, {"duration"}));
    add("KokoroAlignment", stage([](const Inputs& in, const std::string&, const MLExecutorBundle&) {
            return alignment(in);
        }, {"en"}));
    const auto prosodyStage = stage([](const Inputs& in, const std::string&, const MLExecutorBundle&) {
        return prosody(in);
    }, {"F0"});
    add("KokoroProsody_v2", prosodyStage);
    add("KokoroProsody", prosodyStage);
    add("KokoroNoise_v2", stage([](const Inputs& in, const std::string&, const MLExecutorBundle&) {
            return noise(in);
        }, {"x_source_0"}));
    add("KokoroVocoder", stage([](const Inputs& in, const std::string&, const MLExecutorBundle&) {
            return vocoder(in);
        }, {"x_pre"}));
    const auto tailStage = stage([](const Inputs& in, const std::string& k, const MLExecutorBundle&) {
        return tail(in, k);
    }, {"audio"});
    add("KokoroTail_v2", tailStage);
    add("KokoroTail", tailStage);
    add("KokoroAlbertBucket", stage(albertBucket, {"bert_dur"}));
    add("KokoroDecoderBucket", stage([](const Inputs& in, const std::string&, const MLExecutorBundle& b) {
            return decoderBucket(in, b);
        }, {"features"}));
    add("KokoroSourceGenerator", stage([](const Inputs& in, const std::string& k, const MLExecutorBundle&) {
            return sourceGenerator(in, k);
        }, {"audio"}));
}

// ---- Bundles ----

inline Json feature(const std::string& name, const std::string& type) {
    return Json{{"name", name}, {"type", "multiArray"}, {"dataType", type}};
}

// The bundle's description: executor key, declared inputs and outputs, knob.
inline Json describe(const std::string& executor, const std::vector<std::pair<std::string, std::string>>& inputs,
                     const std::vector<std::pair<std::string, std::string>>& outputs,
                     const std::map<std::string, std::string>& userDefined = {}) {
    Json in = Json::array(), out = Json::array();
    for (const auto& [n, t] : inputs) in.push_back(feature(n, t));
    for (const auto& [n, t] : outputs) out.push_back(feature(n, t));
    Json ud = Json::object();
    for (const auto& [k, v] : userDefined) ud[k] = v;
    return Json{{"executor", executor}, {"inputs", in}, {"outputs", out}, {"metadata", {{"userDefined", ud}}}};
}

// Descriptions of the seven stage bundles by file name; `knobs` maps a bundle
// file name to its knob.
inline std::map<std::string, Json> stageBundles(const std::map<std::string, std::string>& knobs = {}) {
    const auto ud = [&](const std::string& file) {
        const auto it = knobs.find(file);
        return it == knobs.end() ? std::map<std::string, std::string>{}
                                 : std::map<std::string, std::string>{{"kokoro", it->second}};
    };
    const std::string h = "float16", f = "float32", i = "int32";
    std::map<std::string, Json> out;
    out["KokoroAlbert.mlmodelc"] =
        describe("KokoroAlbert", {{"input_ids", i}, {"attention_mask", i}}, {{"bert_dur", f}}, ud("KokoroAlbert.mlmodelc"));
    out["KokoroPostAlbert.mlmodelc"] = describe(
        "KokoroPostAlbert", {{"bert_dur", h}, {"input_ids", i}, {"style_s", h}, {"speed", h}, {"attention_mask", i}},
        {{"duration", f}, {"d", f}, {"t_en", f}}, ud("KokoroPostAlbert.mlmodelc"));
    out["KokoroAlignment.mlmodelc"] = describe("KokoroAlignment", {{"pred_dur", i}, {"d", h}, {"t_en", h}},
                                               {{"en", f}, {"asr", f}}, ud("KokoroAlignment.mlmodelc"));
    out["KokoroProsody_v2.mlmodelc"] =
        describe("KokoroProsody_v2", {{"en", h}, {"style_s", h}}, {{"F0", f}, {"N", f}}, ud("KokoroProsody_v2.mlmodelc"));
    out["KokoroNoise_v2.mlmodelc"] = describe("KokoroNoise_v2", {{"F0_curve", f}, {"style_timbre", f}},
                                              {{"x_source_0", f}, {"x_source_1", f}}, ud("KokoroNoise_v2.mlmodelc"));
    out["KokoroVocoder.mlmodelc"] =
        describe("KokoroVocoder",
                 {{"asr", h}, {"F0_curve", h}, {"N_pred", h}, {"x_source_0", h}, {"x_source_1", h}, {"style_timbre", h}},
                 {{"x_pre", f}}, ud("KokoroVocoder.mlmodelc"));
    out["KokoroTail_v2.mlmodelc"] = describe("KokoroTail_v2", {{"x_pre", f}}, {{"audio", f}}, ud("KokoroTail_v2.mlmodelc"));
    // A stage that leaves out its first output does not declare it either.
    for (auto& [file, description] : out)
        if (const auto it = knobs.find(file); it != knobs.end() && it->second == "missing_output")
            description["outputs"].erase(0);
    return out;
}

inline const std::string& migrationMarker() {
    static const std::string m = "program stand-in [FlexibleShapeInformation = {}]\n";
    return m;
}

// A compiled bundle folder with the description and a migrated "model.mil".
inline void writeBundle(const std::filesystem::path& folder, const Json& description, bool migrated = true) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "coremldata.bin") << "stand-in";
    std::ofstream(folder / "metadata.json") << description.dump();
    std::ofstream(folder / "model.mil") << (migrated ? migrationMarker() : std::string("program stand-in\n"));
}

}  // namespace zov::testing::kokoro
