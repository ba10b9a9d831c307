#pragma once
// Cohere stand-in: tone-coded speech in 80 ms frames. The encoder finds, in
// each eight-frame block of the normalised features within "feature_length",
// the tone whose own bin (its strongest filter in the front end's
// filterbank) stands highest above its mean, putting the token id in hidden unit 0 of that
// encoder frame. The decoder keeps its position and the fed tokens only in
// the caches: it counts the filled slots of "k_cache_0", writes the fed token
// into the next slot of fresh output caches, and answers the script of the
// valid encoder frames one token per generated step, then the end token. A
// cache that is not handed back therefore changes the text. Masks are
// checked against the step the caches tell. Header-only; registered in-process.
//
// Decoder knobs (user-defined metadata, and the outputs left undeclared):
// "drop_cache" (a layer whose "_out" caches are missing), "no_logits" ("1").
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/coreml/executor.hpp"
#include "speech/asr/cohere/mel.hpp"
#include "tests/plugins/declared_features.hpp"
#include "tests/plugins/standin_inputs.hpp"
#include "tests/plugins/tone_coding.hpp"

namespace zov::testing::cohere {

namespace cm = zov::platform::coreml;
using nlohmann::json;

// The front end the tests build pipelines with.
inline zov::speech::CohereMelSpectrogram::Config melConfig() {
    return {16000, 400, 160, 128, 0.0f, 8000.0f, 0.97f, 2.0f, 5.960464477539063e-08f /* 2^-24 */, 1e-5f};
}

// A tone's token id as a Cohere piece.
inline int pieceId(int toneToken) { return 500 + toneToken; }

struct Counters {
    std::atomic<int> encoder{0};
    std::atomic<int> decoder{0};
};
inline Counters& counters() {
    static Counters c;
    return c;
}

using standin::in;
using standin::knob;

inline const std::vector<int>& toneBins() {
    static const std::vector<int> bins = [] {
        const auto c = melConfig();
        const auto filters = zov::speech::CohereMelSpectrogram::slaneyFilterbank(c.sampleRate, 512, c.nMels, c.fMin, c.fMax);
        std::vector<int> out;
        for (double f : tone::frequencies()) {
            const auto k = static_cast<std::size_t>(std::lround(f * 512 / c.sampleRate));
            int best = 0;
            for (int j = 1; j < c.nMels; ++j)
                if (filters[static_cast<std::size_t>(j)][k] > filters[static_cast<std::size_t>(best)][k]) best = j;
            out.push_back(best);
        }
        return out;
    }();
    return bins;
}

inline void registerExecutors() {
    cm::registerExecutor("cohere-tone-encoder", "*", [](const cm::MLExecutorBundle& b) {
        const long long width = standin::output(b, "hidden_states", standin::rank(3))[2];
        // Read flat, as 128 bands of 3500 frames.
        standin::input(b, "input_features", {1, 128, 3500}, cm::MLMultiArrayDataType::float32);
        return cm::makeFunctionExecutor([width](const auto& inputs, const cm::MLState*) {
            ++counters().encoder;
            const cm::MLMultiArray features = in(inputs, "input_features");
            const long long valid = static_cast<long long>(in(inputs, "feature_length")[0].doubleValue());
            const long long S = 438;
            cm::MLMultiArray hidden({1, S, width}, cm::MLMultiArrayDataType::float32);
            const float* f = features.data<float>();
            for (long long e = 0; e < S && 8 * e + 5 < valid; ++e) {
                // Among the tones' own bins, the one standing highest above its mean.
                int bestTone = -1;
                double best = 1.0;  // standard deviations above the bin's mean
                for (int k = 0; k < static_cast<int>(toneBins().size()); ++k) {
                    const int bin = toneBins()[static_cast<std::size_t>(k)];
                    double mean = 0;
                    for (long long t = 8 * e + 2; t <= 8 * e + 5; ++t) mean += f[bin * 3500 + t];
                    mean /= 4;
                    if (mean > best) {
                        best = mean;
                        bestTone = k;
                    }
                }
                if (bestTone >= 0) hidden[{0, e, 0}] = tone::tokenIdForTone(bestTone);
            }
            return std::map<std::string, cm::MLFeatureValue>{{"hidden_states", hidden}};
        })(b);
    });
    cm::registerExecutor("cohere-tone-decoder", "*", [](const cm::MLExecutorBundle& b) {
        const bool staticMask = knob(b, "static_mask", "1") == "1";
        const std::string dropCache = knob(b, "drop_cache", "");
        const bool noLogits = knob(b, "no_logits", "0") == "1";
        const auto* declaredLogits = standin::optionalOutput(b, "logits", standin::rank(3));
        const long long vocab = declaredLogits ? declaredLogits->back() : 16384;

        return cm::makeFunctionExecutor([=](const auto& inputs, const cm::MLState*) {
            ++counters().decoder;
            const cm::MLMultiArray k0 = in(inputs, "k_cache_0");
            // The loader checks these shapes before any step; a caller that did not is refused.
            if (k0.shape().size() != 4 || in(inputs, "encoder_hidden_states").shape().size() != 3 ||
                (inputs.count("attention_mask") && in(inputs, "attention_mask").shape().empty()))
                throw cm::CoreMLError("cohere stand-in: caches, hidden states or mask of another rank");
            const long long L = k0.shape()[2];
            long long filled = 0;  // slots marked in unit 1 of head 0
            while (filled < L && k0[{0, 0, filled, 1}].doubleValue() == 1.0) ++filled;
            if (filled >= L) throw cm::CoreMLError("cohere stand-in: cache full");
            // The masks must agree with the position the caches tell.
            const cm::MLMultiArray self = in(inputs, "attention_mask");
            const long long expectLength = staticMask ? L : filled + 1;
            if (self.shape().back() != expectLength) throw cm::CoreMLError("cohere stand-in: self mask length");
            for (long long s = 0; s < self.shape().back(); ++s)
                if (self[s].doubleValue() != (s <= filled ? 0.0 : -10000.0))
                    throw cm::CoreMLError("cohere stand-in: self mask values");

            const cm::MLMultiArray hidden = in(inputs, "encoder_hidden_states");
            const cm::MLMultiArray cross = in(inputs, "cross_attention_mask");
            std::vector<int> script;
            int before = 0;
            for (long long e = 0; e < hidden.shape()[1]; ++e) {
                if (cross[e].doubleValue() != 0.0) break;
                const int token = static_cast<int>(hidden[{0, e, 0}].doubleValue());
                if (token > 0 && token != before) script.push_back(token);
                before = token;
            }
            const long long generatedFed = filled + 1 - 10;  // generated tokens fed, this step's included
            long long answer = 3;
            if (generatedFed < 0) answer = script.empty() ? 3 : pieceId(script[0]);
            else if (generatedFed < static_cast<long long>(script.size()))
                answer = pieceId(script[static_cast<std::size_t>(generatedFed)]);

            std::map<std::string, cm::MLFeatureValue> out;
            cm::MLMultiArray logits({1, 1, vocab}, cm::MLMultiArrayDataType::float32);
            if (answer < vocab) logits.data<float>()[answer] = 1.0f;
            if (!noLogits) out["logits"] = logits;
            const auto fed = static_cast<double>(in(inputs, "input_id")[0].doubleValue());
            for (int layer = 0; layer < 8; ++layer)
                for (const char* kind : {"k", "v"}) {
                    const std::string name = std::string(kind) + "_cache_" + std::to_string(layer);
                    if (dropCache == std::to_string(layer)) continue;
                    const cm::MLMultiArray cache = in(inputs, name);
                    cm::MLMultiArray next(cache.shape(), cache.dataType());
                    cm::copyMultiArray(cache, next);
                    next[{0, 0, filled, 0}] = fed;
                    next[{0, 0, filled, 1}] = 1.0;
                    out[name + "_out"] = next;
                }
            return out;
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
    long long cacheLength = 108;
    std::string cacheType = "float16";
    std::string logitsType = "float32";
    std::string dropCache = "";
    bool noLogits = false;
    bool noMask = false;         // the decoder declares no "attention_mask"
    long long maskLength = -1;   // static mask length; -1: the cache length
    bool rank3Cache = false;
};

inline std::string encoderMetadata(long long width = 1280) {
    return json{{"executor", "cohere-tone-encoder"},
                {"inputs", json::array({feature("input_features", "float32", {1, 128, 3500}),
                                        feature("feature_length", "int32", {1})})},
                {"outputs", json::array({feature("hidden_states", "float32", {1, 438, width})})}}
        .dump();
}

inline std::string decoderMetadata(bool staticMask, const RepositoryOptions& o = {}) {
    const long long L = o.cacheLength;
    json inputs = json::array({feature("input_id", "int32", {1, 1}), feature("position_id", "int32", {1, 1}),
                               feature("encoder_hidden_states", "float32", {1, 438, 1280}),
                               feature("cross_attention_mask", o.cacheType, {1, 1, 1, 438})});
    if (!o.noMask) {
        if (staticMask)
            inputs.push_back(feature("attention_mask", o.cacheType, {1, 1, 1, o.maskLength < 0 ? L : o.maskLength}));
        else
            inputs.push_back(feature("attention_mask", o.cacheType, {1, 1, 1, 1},
                                     {{"ranges", json::array({json::array({1, 1}), json::array({1, 1}),
                                                              json::array({1, 1}), json::array({1, L})})}}));
    }
    json outputs = json::array();
    if (!o.noLogits) outputs.push_back(feature("logits", o.logitsType, {1, 1, 16384}));
    const std::vector<long long> cacheShape = o.rank3Cache ? std::vector<long long>{8, L, 128}
                                                           : std::vector<long long>{1, 8, L, 128};
    for (int layer = 0; layer < 8; ++layer)
        for (const std::string kind : {"k", "v"}) {
            const std::string name = kind + "_cache_" + std::to_string(layer);
            inputs.push_back(feature(name, o.cacheType, cacheShape));
            if (o.dropCache != std::to_string(layer)) outputs.push_back(feature(name + "_out", o.cacheType, cacheShape));
        }
    return json{{"executor", "cohere-tone-decoder"},
                {"metadata", {{"userDefined", {{"static_mask", staticMask ? "1" : "0"},
                                               {"drop_cache", o.dropCache},
                                               {"no_logits", o.noLogits ? "1" : "0"}}}}},
                {"inputs", inputs},
                {"outputs", outputs}}
        .dump();
}

// Pieces: one word per tone, byte pieces, a special token.
inline json vocabulary() {
    json v = json::object();
    v["3"] = "<|endoftext|>";
    v["62"] = "<|en|>";
    for (int k = 1; k <= tone::toneCount(); ++k) v[std::to_string(pieceId(k))] = "\xE2\x96\x81w" + std::to_string(k);
    return v;
}

inline void writeBundle(const std::filesystem::path& folder, const std::string& name, const std::string& metadata) {
    std::filesystem::create_directories(folder / name);
    std::ofstream(folder / name / "coremldata.bin") << "tone";
    std::ofstream(folder / name / "metadata.json") << metadata;
}

// Encoder, the three decoders and the vocabulary in one folder.
inline void writeRepository(const std::filesystem::path& folder, const RepositoryOptions& o = {}) {
    writeBundle(folder, "cohere_encoder.mlmodelc", encoderMetadata());
    writeBundle(folder, "cohere_decoder_cache_external_v3.mlmodelc", decoderMetadata(true, o));
    writeBundle(folder, "cohere_decoder_cache_external_v2.mlmodelc", decoderMetadata(true, o));
    writeBundle(folder, "cohere_decoder_cache_external.mlmodelc", decoderMetadata(false, o));
    std::ofstream(folder / "vocab.json") << vocabulary().dump();
}

}  // namespace zov::testing::cohere
