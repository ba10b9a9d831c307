#pragma once
// Canary stand-in: tone-coded speech in 80 ms frames. The preprocessor finds
// each real frame's tone and writes its token id into mel bin 0 of the
// frame's eight feature frames; the encoder takes one value per 80 ms frame
// into hidden unit 0; the decoder reads the tokens of the valid encoder
// frames (a tone held over neighbouring frames is one token) and answers, at the last filled position, the next one that
// "input_ids" does not hold yet (else the end token), as the target
// language's piece; the projection turns hidden unit 0 into a one-hot score.
// Header-only: tests register the executors in-process.
//
// Knobs (user-defined metadata): encoder "encoder_frames" (T of its output)
// and "no_length" ("1": no "encoder_length"); decoder "end_first" ("1": the
// first answer is the end token).
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/coreml/executor.hpp"
#include "tests/plugins/standin_inputs.hpp"
#include "tests/plugins/tone_coding.hpp"

namespace zov::testing::canary {

namespace cm = zov::platform::coreml;
using nlohmann::json;

inline constexpr int kPromptLength = 10;
inline constexpr int kEnglishToken = 64;
// A tone's token id as Canary's piece: transcribed (English target) or translated.
inline int transcribedId(int toneToken) { return 200 + toneToken; }
inline int translatedId(int toneToken) { return 300 + toneToken; }

struct Counters {
    std::mutex mutex;
    std::vector<long long> audioLengths;  // "audio_length" of each preprocessor run
    std::atomic<int> decoder{0};
    void reset() {
        std::lock_guard lock(mutex);
        audioLengths.clear();
        decoder = 0;
    }
    std::vector<long long> lengths() {
        std::lock_guard lock(mutex);
        return audioLengths;
    }
};
inline Counters& counters() {
    static Counters c;
    return c;
}

using standin::in;
using standin::knob;

inline void registerExecutors() {
    cm::registerExecutor("canary-tone-preprocessor", "*", cm::makeFunctionExecutor([](const auto& inputs, const cm::MLState*) {
        const cm::MLMultiArray signal = in(inputs, "audio_signal");
        if (signal.dataType() != cm::MLMultiArrayDataType::float32) throw cm::CoreMLError("stand-in: audio_signal is not float32");
        const auto length = static_cast<long long>(in(inputs, "audio_length")[0].doubleValue());
        {
            std::lock_guard lock(counters().mutex);
            counters().audioLengths.push_back(length);
        }
        const long long n = std::min<long long>(length, signal.count());
        cm::MLMultiArray processed({1, 128, 1501}, cm::MLMultiArrayDataType::float32);
        for (long long f = 0; f * tone::kFrameSamples < n; ++f) {
            const long long from = f * tone::kFrameSamples, to = std::min<long long>(n, from + tone::kFrameSamples);
            // A frame cut by the window edge counts only when it holds most of its tone.
            const auto t = tone::detectTone(signal.data<float>() + from, static_cast<std::size_t>(to - from), 0.55 * tone::kAmplitude);
            if (!t) continue;
            for (long long m = 8 * f; m < std::min<long long>(8 * f + 8, 1501); ++m)
                processed.data<float>()[m] = static_cast<float>(tone::tokenIdForTone(*t));
        }
        cm::MLMultiArray processedLength({1}, cm::MLMultiArrayDataType::int32);
        processedLength.data<std::int32_t>()[0] = static_cast<std::int32_t>(n / 160 + 1);
        return std::map<std::string, cm::MLFeatureValue>{{"processed", processed}, {"processed_length", processedLength}};
    }));
    cm::registerExecutor("canary-tone-encoder", "*", [](const cm::MLExecutorBundle& b) {
        const long long T = std::stoll(knob(b, "encoder_frames", "188"));
        const bool noLength = knob(b, "no_length", "0") == "1";
        return cm::makeFunctionExecutor([T, noLength](const auto& inputs, const cm::MLState*) {
            const cm::MLMultiArray features = in(inputs, "features", 3);
            const auto fl = static_cast<long long>(in(inputs, "features_length")[0].doubleValue());
            const long long frames = (fl + 7) / 8;
            cm::MLMultiArray encoder({1, 1024, T}, cm::MLMultiArrayDataType::float32);
            for (long long t = 0; t < std::min(frames, T) && 8 * t < features.shape()[2]; ++t)
                encoder[{0, 0, t}] = features[{0, 0, 8 * t}].doubleValue();
            std::map<std::string, cm::MLFeatureValue> out{{"encoder", encoder}};
            if (!noLength) {
                cm::MLMultiArray length({1}, cm::MLMultiArrayDataType::int32);
                length.data<std::int32_t>()[0] = static_cast<std::int32_t>(frames);
                out["encoder_length"] = length;
            }
            return out;
        })(b);
    });
    cm::registerExecutor("canary-tone-decoder", "*", [](const cm::MLExecutorBundle& b) {
        const bool endFirst = knob(b, "end_first", "0") == "1";
        return cm::makeFunctionExecutor([endFirst](const auto& inputs, const cm::MLState*) {
            ++counters().decoder;
            const cm::MLMultiArray ids = in(inputs, "input_ids", 2);
            const cm::MLMultiArray mask = in(inputs, "decoder_mask");
            const cm::MLMultiArray embeddings = in(inputs, "encoder_embeddings", 3);
            const cm::MLMultiArray encoderMask = in(inputs, "encoder_mask");
            const long long L = ids.shape()[1];
            long long filled = 0;
            while (filled < L && mask[filled].doubleValue() == 1.0) ++filled;
            std::vector<int> script;
            for (long long t = 0; t < embeddings.shape()[1]; ++t) {
                if (encoderMask[t].doubleValue() != 1.0) break;
                // A tone held over neighbouring frames is one token.
                const int token = static_cast<int>(embeddings[{0, t, 0}].doubleValue());
                const int before = t > 0 ? static_cast<int>(embeddings[{0, t - 1, 0}].doubleValue()) : 0;
                if (token > 0 && token != before) script.push_back(token);
            }
            const bool english = filled > 5 && static_cast<int>(ids[5].doubleValue()) == kEnglishToken;
            const long long generated = filled - kPromptLength;
            int answer = 3;
            if (!endFirst && generated >= 0 && generated < static_cast<long long>(script.size())) {
                const int token = script[static_cast<std::size_t>(generated)];
                answer = english ? transcribedId(token) : translatedId(token);
            }
            cm::MLMultiArray rows({1, L, 1024}, cm::MLMultiArrayDataType::float32);
            if (filled > 0) rows[{0, filled - 1, 0}] = answer;
            return std::map<std::string, cm::MLFeatureValue>{{"decoder", rows}};
        })(b);
    });
    cm::registerExecutor("canary-tone-projection", "*", cm::makeFunctionExecutor([](const auto& inputs, const cm::MLState*) {
        const auto id = static_cast<long long>(in(inputs, "hidden")[0].doubleValue());
        cm::MLMultiArray logits({1, 16384}, cm::MLMultiArrayDataType::float32);
        for (long long i = 0; i < 16384; ++i) logits.data<float>()[i] = -1.0f;
        if (id >= 0 && id < 16384) logits.data<float>()[id] = 1.0f;
        return std::map<std::string, cm::MLFeatureValue>{{"logits", logits}};
    }));
}

inline json feature(const std::string& name, const std::string& type, std::vector<long long> shape) {
    return json{{"name", name}, {"type", "multiArray"}, {"dataType", type}, {"shape", shape}};
}

struct RepositoryOptions {
    long long context = 128;         // L of "input_ids"
    long long encoderFrames = 188;   // T of "encoder"
    bool noEncoderLength = false;
    bool endFirst = false;
    std::string hiddenType = "float32";  // element type of "decoder" and "logits"
};

// Every bundle's (name, metadata.json text) for all three precisions.
inline std::map<std::string, std::string> bundles(const RepositoryOptions& o = {}) {
    auto userDefined = [](std::map<std::string, std::string> m) { return json{{"userDefined", m}}; };
    std::map<std::string, std::string> out;
    out["Preprocessor.mlmodelc"] =
        json{{"executor", "canary-tone-preprocessor"},
             {"inputs", json::array({feature("audio_signal", "float32", {1, 240000}), feature("audio_length", "int32", {1})})},
             {"outputs", json::array({feature("processed", "float32", {1, 128, 1501}), feature("processed_length", "int32", {1})})}}
            .dump();
    json encoderOutputs = json::array({feature("encoder", "float32", {1, 1024, o.encoderFrames})});
    if (!o.noEncoderLength) encoderOutputs.push_back(feature("encoder_length", "int32", {1}));
    const json encoder{{"executor", "canary-tone-encoder"},
                       {"metadata", userDefined({{"encoder_frames", std::to_string(o.encoderFrames)},
                                                 {"no_length", o.noEncoderLength ? "1" : "0"}})},
                       {"inputs", json::array({feature("features", "float32", {1, 128, 1501}), feature("features_length", "int32", {1})})},
                       {"outputs", encoderOutputs}};
    const json decoder{{"executor", "canary-tone-decoder"},
                       {"metadata", userDefined({{"end_first", o.endFirst ? "1" : "0"}})},
                       {"inputs", json::array({feature("input_ids", "int32", {1, o.context}),
                                               feature("decoder_mask", "float32", {1, o.context}),
                                               feature("encoder_embeddings", "float32", {1, 188, 1024}),
                                               feature("encoder_mask", "float32", {1, 188})})},
                       {"outputs", json::array({feature("decoder", o.hiddenType, {1, o.context, 1024})})}};
    for (const std::string suffix : {"", "Int4", "Int8"}) {
        out["Encoder" + suffix + ".mlmodelc"] = encoder.dump();
        out["Decoder" + suffix + ".mlmodelc"] = decoder.dump();
    }
    out["Projection.mlmodelc"] =
        json{{"executor", "canary-tone-projection"},
             {"inputs", json::array({feature("hidden", "float32", {1, 1024})})},
             {"outputs", json::array({feature("logits", o.hiddenType, {1, 16384})})}}
            .dump();
    return out;
}

// Pieces: the prompt's special tokens, and one word per tone in each language.
inline json vocabulary() {
    json v = json::object();
    v["3"] = "<|endoftext|>";
    v["4"] = "<|startoftranscript|>";
    for (int k = 1; k <= tone::toneCount(); ++k) {
        v[std::to_string(transcribedId(k))] = "\xE2\x96\x81w" + std::to_string(k);
        v[std::to_string(translatedId(k))] = "\xE2\x96\x81T" + std::to_string(k);
    }
    return v;
}

inline void writeRepository(const std::filesystem::path& folder, const RepositoryOptions& o = {}) {
    for (const auto& [name, metadata] : bundles(o)) {
        std::filesystem::create_directories(folder / name);
        std::ofstream(folder / name / "coremldata.bin") << "tone";
        std::ofstream(folder / name / "metadata.json") << metadata;
    }
    std::ofstream(folder / "vocab.json") << vocabulary().dump();
}

}  // namespace zov::testing::canary
