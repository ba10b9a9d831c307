#pragma once
// Paraformer stand-in: tone-coded speech in 60 ms feature frames. The
// preprocessor finds each frame's tone, the encoder passes (token id, 1) per
// frame on, the CIF-weights model gives every run of one tone weights that sum
// to one, and the decoder reads each token back from its embedding (the
// weighted id over the weighted indicator). Token id = tone + 3, since ids 0
// to 2 are never output. Header-only: tests register the executors in-process.
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/coreml/executor.hpp"
#include "tests/plugins/declared_features.hpp"
#include "tests/plugins/tone_coding.hpp"

namespace zov::testing::paraformer {

namespace cm = zov::platform::coreml;
using nlohmann::json;

inline constexpr int kFrameSamples = 960;  // one 60 ms feature frame
inline int tokenForTone(int tone) { return tone + 3; }
inline int toneForToken(int token) { return token - 3; }

// One stretch of the script: a token (or silence) held for some frames.
struct Stretch {
    std::optional<int> token;
    int frames;
};

inline std::vector<float> render(const std::vector<Stretch>& script) {
    std::vector<float> out;
    for (const auto& s : script) {
        const std::size_t at = out.size();
        out.resize(at + static_cast<std::size_t>(s.frames) * kFrameSamples, 0.0f);
        if (s.token) tone::writeTone(out.data() + at, static_cast<std::size_t>(s.frames) * kFrameSamples, toneForToken(*s.token));
    }
    return out;
}

// Calls of each stand-in model, for tests that check what ran.
struct Counters {
    std::atomic<int> decoder{0};
    std::atomic<long long> lastEncoderFrames{0};
};
inline Counters& counters() {
    static Counters c;
    return c;
}

inline std::string userDefined(const cm::MLExecutorBundle& b, const std::string& key, const std::string& fallback) {
    const auto& m = b.description.metadata.creatorDefined;
    auto it = m.find(key);
    return it == m.end() ? fallback : it->second;
}

// What each model reads in place: waveform rows, frames of 560 features, encoder rows of 512.
inline void checkWaveform(const cm::MLExecutorBundle& b) { standin::input(b, "waveform", standin::rank(2), cm::MLMultiArrayDataType::float32); }
inline void checkSpeech(const cm::MLExecutorBundle& b) { standin::input(b, "speech", {1, standin::kAny, 560}, cm::MLMultiArrayDataType::float32); }

inline void registerExecutors() {
    cm::registerExecutor("paraformer-tone-preprocessor", "*", standin::checkedFirst(checkWaveform, cm::makeFunctionExecutor([](const auto& in, const cm::MLState*) {
            const cm::MLMultiArray wave = *in.at("waveform").multiArrayValue();
            const std::int64_t n = wave.shape()[1];
            const std::int64_t T = n / kFrameSamples;
            cm::MLMultiArray features({1, T, 560}, cm::MLMultiArrayDataType::float32);
            std::vector<float> frame(kFrameSamples);
            for (std::int64_t t = 0; t < T; ++t) {
                for (int s = 0; s < kFrameSamples; ++s) frame[static_cast<std::size_t>(s)] = wave.data<float>()[t * kFrameSamples + s] / 32768.0f;
                if (auto tn = tone::detectTone(frame.data(), frame.size())) {
                    features.data<float>()[t * 560] = static_cast<float>(tokenForTone(*tn));
                    features.data<float>()[t * 560 + 1] = 1;
                }
            }
            return std::map<std::string, cm::MLFeatureValue>{{"features", features}};
    })));
    cm::registerExecutor("paraformer-tone-encoder", "*", standin::checkedFirst(checkSpeech, cm::makeFunctionExecutor([](const auto& in, const cm::MLState*) {
        const cm::MLMultiArray speech = *in.at("speech").multiArrayValue();
        const std::int64_t B = speech.shape()[1];
        const auto len = static_cast<std::int64_t>(in.at("speech_lengths").multiArrayValue()->operator[](0));
        counters().lastEncoderFrames = B;
        cm::MLMultiArray out({1, B, 512}, cm::MLMultiArrayDataType::float32);
        for (std::int64_t t = 0; t < std::min(B, len); ++t) {
            out.data<float>()[t * 512] = speech.data<float>()[t * 560];
            out.data<float>()[t * 512 + 1] = speech.data<float>()[t * 560 + 1];
        }
        return std::map<std::string, cm::MLFeatureValue>{{"enc_out", out}};
    })));
    cm::registerExecutor("paraformer-tone-cif", "*", [](const cm::MLExecutorBundle& b) {
        standin::input(b, "enc_out", {1, standin::kAny, 512}, cm::MLMultiArrayDataType::float32);
        const float scale = std::stof(userDefined(b, "alpha_scale", "1"));
        return cm::makeFunctionExecutor([scale](const auto& in, const cm::MLState*) {
            const cm::MLMultiArray enc = *in.at("enc_out").multiArrayValue();
            const std::int64_t B = enc.shape()[1];
            cm::MLMultiArray alphas({1, B}, cm::MLMultiArrayDataType::float32);
            const float* e = enc.data<float>();
            for (std::int64_t t = 0; t < B;) {
                if (e[t * 512 + 1] < 0.5f) {
                    ++t;
                    continue;
                }
                std::int64_t end = t;
                while (end < B && e[end * 512 + 1] >= 0.5f && e[end * 512] == e[t * 512]) ++end;
                // Weights of one run sum to at least one in float, as the integrator adds them.
                const float w = scale / static_cast<float>(end - t);
                float sum = 0;
                for (std::int64_t k = t; k < end; ++k) {
                    const float v = k + 1 == end ? scale - sum + 1e-6f * scale : w;
                    alphas.data<float>()[k] = v;
                    sum += v;
                }
                t = end;
            }
            return std::map<std::string, cm::MLFeatureValue>{{"alphas", alphas}};
        })(b);
    });
    cm::registerExecutor("paraformer-tone-decoder", "*", [](const cm::MLExecutorBundle& b) {
        const long long V = std::stoll(userDefined(b, "vocab_size", "64"));
        const long long rows = std::stoll(userDefined(b, "logits_rows", "128"));
        standin::input(b, "ac", {1, standin::kAny, 512}, cm::MLMultiArrayDataType::float32);
        return cm::makeFunctionExecutor([V, rows](const auto& in, const cm::MLState*) {
            ++counters().decoder;
            const cm::MLMultiArray ac = *in.at("ac").multiArrayValue();
            const auto tn = static_cast<std::int64_t>(in.at("tn").multiArrayValue()->operator[](0));
            cm::MLMultiArray logits({1, rows, V}, cm::MLMultiArrayDataType::float32);
            for (std::int64_t k = 0; k < rows; ++k) {
                long long id = 0;
                if (k < tn && k < ac.shape()[1]) {
                    const float weight = ac.data<float>()[k * 512 + 1];
                    if (weight > 0.05f) id = std::llround(ac.data<float>()[k * 512] / weight);
                }
                if (id < 0 || id >= V) id = 0;
                logits.data<float>()[k * V + id] = 10;
            }
            return std::map<std::string, cm::MLFeatureValue>{{"logits", logits}};
        })(b);
    });
}

inline json feature(const std::string& name, const std::string& type, std::vector<long long> shape,
                    const json& constraint = nullptr) {
    json f{{"name", name}, {"type", "multiArray"}, {"dataType", type}, {"shape", shape}};
    if (!constraint.is_null()) f["shapeConstraint"] = constraint;
    return f;
}

struct RepositoryOptions {
    bool int8 = false;          // the int8 encoder and decoder names
    long long vocabSize = 64;
    long long logitsRows = 128;
    float alphaScale = 1;
};

// Every bundle's (relative path, metadata.json text).
inline std::map<std::string, std::string> bundles(const RepositoryOptions& o = {}) {
    const json anyWave = {{"ranges", json::array({json::array({1, 1}), json::array({0, -1})})}};
    json buckets = json::array();
    for (long long b : {128, 256, 512, 1024, 1800}) buckets.push_back(json::array({1, b, 560}));
    json encBuckets = json::array();
    for (long long b : {128, 256, 512, 1024, 1800}) encBuckets.push_back(json::array({1, b, 512}));
    std::map<std::string, std::string> out;
    out["ParaformerPreprocessor.mlmodelc"] =
        json{{"executor", "paraformer-tone-preprocessor"},
             {"inputs", json::array({feature("waveform", "float32", {1, 16000}, anyWave)})},
             {"outputs", json::array({feature("features", "float32", {1, 100, 560})})}}
            .dump();
    const json encoder{{"executor", "paraformer-tone-encoder"},
                       {"inputs", json::array({feature("speech", "float32", {1, 128, 560}, {{"enumerated", buckets}}),
                                               feature("speech_lengths", "int32", {1})})},
                       {"outputs", json::array({feature("enc_out", "float32", {1, 128, 512})})}};
    const json decoder{{"executor", "paraformer-tone-decoder"},
                       {"metadata", {{"userDefined", {{"vocab_size", std::to_string(o.vocabSize)},
                                                      {"logits_rows", std::to_string(o.logitsRows)}}}}},
                       {"inputs", json::array({feature("enc", "float32", {1, 512, 512}), feature("elen", "int32", {1}),
                                               feature("ac", "float32", {1, 128, 512}), feature("tn", "int32", {1})})},
                       {"outputs", json::array({feature("logits", "float32", {1, 128, o.vocabSize})})}};
    for (const std::string suffix : {"", "_int8"}) {
        out["ParaformerEncoder" + suffix + ".mlmodelc"] = encoder.dump();
        out["ParaformerDecoder" + suffix + ".mlmodelc"] = decoder.dump();
    }
    out["ParaformerCifAlphas.mlmodelc"] =
        json{{"executor", "paraformer-tone-cif"},
             {"metadata", {{"userDefined", {{"alpha_scale", std::to_string(o.alphaScale)}}}}},
             {"inputs", json::array({feature("enc_out", "float32", {1, 128, 512}, {{"enumerated", encBuckets}})})},
             {"outputs", json::array({feature("alphas", "float32", {1, 128})})}}
            .dump();
    return out;
}

inline void writeRepository(const std::filesystem::path& folder, const json& vocabulary,
                            const RepositoryOptions& o = {}) {
    for (const auto& [name, metadata] : bundles(o)) {
        std::filesystem::create_directories(folder / name);
        std::ofstream(folder / name / "coremldata.bin") << "tone";
        std::ofstream(folder / name / "metadata.json") << metadata;
    }
    std::ofstream(folder / "vocab.json") << vocabulary.dump();
}

}  // namespace zov::testing::paraformer
