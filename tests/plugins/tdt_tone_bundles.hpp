#pragma once
// Writes Parakeet TDT repository folders whose bundles run on the tone
// executors of tdt_tone_executors.cpp (the plugin must be loaded through
// ZOV_COREML_PLUGINS). Header-only, for tests.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/util.hpp"

namespace zov::testing::tone {

struct RepositorySpec {
    std::string encoderFile = "Encoder.mlmodelc";  // empty: fused front end
    std::string decoderFile = "Decoder.mlmodelc";
    std::string jointFile = "JointDecisionv3.mlmodelc";
    std::string vocabularyFile = "parakeet_vocab.json";
    int blankId = 8192;
    int hiddenSize = 1024;
    int decoderLayers = 2;
    bool topK = true;
    // Non-empty: a multi-function encoder with functions "enc_<ms>ms"; the
    // last is the default function.
    std::vector<int> ladderMilliseconds;
    std::map<long long, std::string> vocabulary;
    // The encoder's "fail_at" knob (empty: none).
    std::string encoderFailAt;
    // Executor keys (tests may point a bundle at an executor of their own).
    std::string preprocessorExecutor = "tdt-tone-preprocessor";
    std::string encoderExecutor = "tdt-tone-encoder";
    std::string decoderExecutor = "tdt-tone-decoder";
    std::string jointExecutor = "tdt-tone-joint";
};

// "▁w<id>" for every id below the blank, with `pieces` replacing some.
inline std::map<long long, std::string> fullVocabulary(int blankId, const std::map<long long, std::string>& pieces = {}) {
    std::map<long long, std::string> v;
    for (int id = 0; id < blankId; ++id) v[id] = "\xE2\x96\x81w" + std::to_string(id);
    for (const auto& [id, piece] : pieces) v[id] = piece;
    return v;
}

inline nlohmann::json arrayFeature(const std::string& name, const std::string& type, std::vector<long long> shape,
                                   const nlohmann::json& ranges = nullptr) {
    nlohmann::json f{{"name", name}, {"type", "multiArray"}, {"dataType", type}, {"shape", shape}};
    if (!ranges.is_null()) f["shapeConstraint"] = {{"ranges", ranges}};
    return f;
}

inline std::string readFileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBundle(const std::filesystem::path& bundle, const nlohmann::json& metadata) {
    std::filesystem::create_directories(bundle);
    std::ofstream(bundle / "coremldata.bin") << "tone";
    std::ofstream(bundle / "metadata.json") << metadata.dump(2);
}

inline void writeRepository(const std::filesystem::path& folder, const RepositorySpec& spec) {
    using nlohmann::json;
    const bool fused = spec.encoderFile.empty();
    const long long H = spec.hiddenSize;
    const json anyLength = json::array({json::array({1, 1}), json::array({1, -1})});
    json preprocessorOutputs = json::array(
        {arrayFeature("mel", "float32", {1, 128, 1501}), arrayFeature("mel_length", "int32", {1})});
    if (fused) {
        preprocessorOutputs.push_back(arrayFeature("encoder", "float32", {1, H, 188}));
        preprocessorOutputs.push_back(arrayFeature("encoder_length", "int32", {1}));
    }
    writeBundle(folder / "Preprocessor.mlmodelc",
                {{"executor", spec.preprocessorExecutor},
                 {"inputs", json::array({arrayFeature("audio_signal", "float32", {1, 240000}, anyLength),
                                         arrayFeature("audio_length", "int32", {1})})},
                 {"outputs", preprocessorOutputs}});

    auto encoderFunction = [&](long long melFrames, const json& ranges) {
        return json{{"inputs", json::array({arrayFeature("mel", "float32", {1, 128, melFrames}, ranges),
                                            arrayFeature("mel_length", "int32", {1})})},
                    {"outputs", json::array({arrayFeature("encoder", "float32", {1, H, (melFrames + 7) / 8}),
                                             arrayFeature("encoder_length", "int32", {1})})}};
    };
    const json melRanges = json::array({json::array({1, 1}), json::array({128, 128}), json::array({1, -1})});
    if (!fused) {
        json encoder{{"executor", spec.encoderExecutor}};
        if (!spec.encoderFailAt.empty()) encoder["metadata"] = {{"userDefined", {{"fail_at", spec.encoderFailAt}}}};
        if (spec.ladderMilliseconds.empty()) {
            json f = encoderFunction(1501, melRanges);
            encoder["inputs"] = f["inputs"];
            encoder["outputs"] = f["outputs"];
        } else {
            json functions = json::array();
            for (int ms : spec.ladderMilliseconds) {
                json f = encoderFunction(ms / 10 + 1, nullptr);
                f["name"] = "enc_" + std::to_string(ms) + "ms";
                functions.push_back(f);
            }
            encoder["functions"] = functions;
            encoder["defaultFunction"] = functions.back()["name"];
        }
        writeBundle(folder / spec.encoderFile, encoder);
    }

    const long long L = spec.decoderLayers;
    writeBundle(folder / spec.decoderFile,
                {{"executor", spec.decoderExecutor},
                 {"inputs", json::array({arrayFeature("targets", "int32", {1, 1}),
                                         arrayFeature("target_length", "int32", {1}),
                                         arrayFeature("h_in", "float32", {L, 1, 640}),
                                         arrayFeature("c_in", "float32", {L, 1, 640})})},
                 {"outputs", json::array({arrayFeature("decoder", "float32", {1, 640, 1}),
                                          arrayFeature("h_out", "float32", {L, 1, 640}),
                                          arrayFeature("c_out", "float32", {L, 1, 640})})}});

    json jointOutputs = json::array({arrayFeature("token_id", "int32", {1, 1, 1}),
                                     arrayFeature("token_prob", "float32", {1, 1, 1}),
                                     arrayFeature("duration", "int32", {1, 1, 1})});
    if (spec.topK) {
        jointOutputs.push_back(arrayFeature("top_k_ids", "int32", {1, 1, 4}));
        jointOutputs.push_back(arrayFeature("top_k_logits", "float32", {1, 1, 4}));
    }
    writeBundle(folder / spec.jointFile,
                {{"executor", spec.jointExecutor},
                 {"metadata", {{"userDefined", {{"blank_id", std::to_string(spec.blankId)}}}}},
                 {"inputs", json::array({arrayFeature("encoder_step", "float32", {1, H, 1}),
                                         arrayFeature("decoder_step", "float32", {1, 640, 1})})},
                 {"outputs", jointOutputs}});

    json vocabulary = json::object();
    const auto pieces = spec.vocabulary.empty() ? fullVocabulary(spec.blankId) : spec.vocabulary;
    for (const auto& [id, piece] : pieces) vocabulary[std::to_string(id)] = piece;
    std::ofstream(folder / spec.vocabularyFile) << vocabulary.dump();
}

// Every file of a repository as (relative path, content), for publishing on
// a test hub (prefix the repository's sub-path when it has one).
inline std::map<std::string, std::string> repositoryFiles(const RepositorySpec& spec) {
    const auto staging = std::filesystem::temp_directory_path() / ("zov-tone-repo-" + zov::uuidString());
    writeRepository(staging, spec);
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(staging))
        if (e.is_regular_file())
            files[std::filesystem::relative(e.path(), staging).generic_string()] = readFileText(e.path());
    std::error_code ec;
    std::filesystem::remove_all(staging, ec);
    return files;
}

}  // namespace zov::testing::tone
