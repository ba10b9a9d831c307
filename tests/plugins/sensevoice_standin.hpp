#pragma once
// SenseVoice stand-in: tone-coded speech in 60 ms feature frames. The
// preprocessor writes each frame's token id (tone k carries id k + 1, as in
// tone_coding.hpp); the encoder answers four query rows (language from the
// "language" input, emotion, event, text normalisation from "textnorm") and
// then one CTC row per valid speech frame. Header-only: tests register the
// executors in-process.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/coreml/executor.hpp"
#include "tests/plugins/paraformer_standin.hpp"
#include "tests/plugins/tone_coding.hpp"

namespace zov::testing::sensevoice {

namespace cm = zov::platform::coreml;
using nlohmann::json;
using paraformer::Stretch;

inline constexpr int kFrameSamples = 960;

// Tone frames: the stretch's token is the tone-coded id (tone + 1).
inline std::vector<float> render(const std::vector<Stretch>& script) {
    std::vector<float> out;
    for (const auto& s : script) {
        const std::size_t at = out.size();
        const std::size_t n = static_cast<std::size_t>(s.frames) * kFrameSamples;
        out.resize(at + n, 0.0f);
        if (s.token) tone::writeTone(out.data() + at, n, *tone::toneForTokenId(*s.token));
    }
    return out;
}

struct Seen {
    std::atomic<long long> speechFrames{0};
    std::atomic<long long> speechLength{0};
};
inline Seen& seen() {
    static Seen s;
    return s;
}

inline void registerExecutors() {
    cm::registerExecutor("sensevoice-tone-preprocessor", "*", standin::checkedFirst(paraformer::checkWaveform, cm::makeFunctionExecutor([](const auto& in, const cm::MLState*) {
        const cm::MLMultiArray wave = *in.at("waveform").multiArrayValue();
        const std::int64_t T = wave.shape()[1] / kFrameSamples;
        cm::MLMultiArray features({1, T, 560}, cm::MLMultiArrayDataType::float32);
        std::vector<float> frame(kFrameSamples);
        for (std::int64_t t = 0; t < T; ++t) {
            for (int s = 0; s < kFrameSamples; ++s)
                frame[static_cast<std::size_t>(s)] = wave.data<float>()[t * kFrameSamples + s] / 32768.0f;
            if (auto k = tone::detectTone(frame.data(), frame.size()))
                features.data<float>()[t * 560] = static_cast<float>(tone::tokenIdForTone(*k));
        }
        return std::map<std::string, cm::MLFeatureValue>{{"features", features}};
    })));
    // userDefined "query": {"language:<value>": id, "emotion": id, "event": id,
    // "textnorm:<value>": id, "runner_up": id (second language, logit 3)}; "vocab_size".
    cm::registerExecutor("sensevoice-tone-encoder", "*", [](const cm::MLExecutorBundle& b) {
        const auto& meta = b.description.metadata.creatorDefined;
        const json query = meta.count("query") ? json::parse(meta.at("query")) : json::object();
        const long long V = meta.count("vocab_size") ? std::stoll(meta.at("vocab_size")) : 64;
        paraformer::checkSpeech(b);
        return cm::makeFunctionExecutor([query, V](const auto& in, const cm::MLState*) {
            const cm::MLMultiArray speech = *in.at("speech").multiArrayValue();
            const std::int64_t B = speech.shape()[1];
            const auto len = static_cast<std::int64_t>(in.at("speech_lengths").multiArrayValue()->operator[](0));
            const auto language = static_cast<long long>(in.at("language").multiArrayValue()->operator[](0));
            const auto textnorm = static_cast<long long>(in.at("textnorm").multiArrayValue()->operator[](0));
            seen().speechFrames = B;
            seen().speechLength = len;
            cm::MLMultiArray logits({1, B + 4, V}, cm::MLMultiArrayDataType::float16);
            auto put = [&](std::int64_t row, long long id, float value) {
                if (id >= 0 && id < V) logits[row * V + id] = value;
            };
            auto id = [&](const std::string& key) { return query.contains(key) ? query[key].get<long long>() : -1LL; };
            put(0, id("language:" + std::to_string(language)), 5);
            put(0, id("runner_up"), 3);
            put(1, id("emotion"), 5);
            put(2, id("event"), 5);
            put(3, id("textnorm:" + std::to_string(textnorm)), 5);
            for (std::int64_t t = 0; t < B; ++t)
                put(4 + t, t < len ? std::llround(speech.data<float>()[t * 560]) : 0, 8);
            return std::map<std::string, cm::MLFeatureValue>{{"ctc_logits", logits}};
        })(b);
    });
}

inline json feature(const std::string& name, const std::string& type, std::vector<long long> shape,
                    const json& constraint = nullptr) {
    return paraformer::feature(name, type, std::move(shape), constraint);
}

struct RepositoryOptions {
    std::string encoderName = "SenseVoiceSmall";
    std::vector<long long> speechFrames = {128, 256, 512, 1024, 1800};  // enumerated shapes
    bool rangeShapes = false;  // a range constraint instead
    json query = json::object();
    long long vocabSize = 64;
};

inline std::map<std::string, std::string> bundles(const RepositoryOptions& o) {
    const json anyWave = {{"ranges", json::array({json::array({1, 1}), json::array({0, -1})})}};
    json speechConstraint;
    if (o.rangeShapes) {
        speechConstraint = {{"ranges", json::array({json::array({1, 1}), json::array({1, 4000}), json::array({560, 560})})}};
    } else {
        json shapes = json::array();
        for (long long f : o.speechFrames) shapes.push_back(json::array({1, f, 560}));
        speechConstraint = {{"enumerated", shapes}};
    }
    std::map<std::string, std::string> out;
    out["SenseVoicePreprocessor.mlmodelc"] =
        json{{"executor", "sensevoice-tone-preprocessor"},
             {"inputs", json::array({feature("waveform", "float32", {1, 16000}, anyWave)})},
             {"outputs", json::array({feature("features", "float32", {1, 100, 560})})}}
            .dump();
    out[o.encoderName + ".mlmodelc"] =
        json{{"executor", "sensevoice-tone-encoder"},
             {"metadata", {{"userDefined", {{"query", o.query.dump()}, {"vocab_size", std::to_string(o.vocabSize)}}}}},
             {"inputs", json::array({feature("speech", "float32", {1, o.speechFrames.front(), 560}, speechConstraint),
                                     feature("speech_lengths", "int32", {1}), feature("language", "int32", {1}),
                                     feature("textnorm", "int32", {1})})},
             {"outputs", json::array({feature("ctc_logits", "float16", {1, 132, o.vocabSize})})}}
            .dump();
    return out;
}

inline void writeRepository(const std::filesystem::path& folder, const json& vocabulary, const RepositoryOptions& o) {
    for (const auto& [name, metadata] : bundles(o)) {
        std::filesystem::create_directories(folder / name);
        std::ofstream(folder / name / "coremldata.bin") << "tone";
        std::ofstream(folder / name / "metadata.json") << metadata;
    }
    std::ofstream(folder / "vocab.json") << vocabulary.dump();
}

}  // namespace zov::testing::sensevoice
