#pragma once
// Writes end-of-utterance, Nemotron English and Unified repository folders
// whose bundles run on the executors of streaming_tone_executors.cpp (the
// plugin must be loaded through ZOV_COREML_PLUGINS). Header-only, for tests.
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/plugins/tdt_tone_bundles.hpp"
#include "tests/plugins/tone_coding.hpp"

namespace zov::testing::tone {

// Knobs of one bundle (user-defined metadata the executors read).
using Knobs = std::map<std::string, std::string>;

inline nlohmann::json withKnobs(nlohmann::json bundle, const Knobs& knobs) {
    for (const auto& [k, v] : knobs) bundle["metadata"]["userDefined"][k] = v;
    // An output the stand-in may drop is declared as a plain value, so the
    // model layer passes on whatever the stand-in answers in its place.
    if (auto it = knobs.find("drop_output"); it != knobs.end())
        for (auto& output : bundle["outputs"])
            if (output["name"] == it->second) output = {{"name", it->second}, {"type", "double"}};
    return bundle;
}

// "▁w<id>" for the tone ids 1 ... 30, with `pieces` replacing some.
inline std::map<long long, std::string> streamingVocabulary(const std::map<long long, std::string>& pieces = {}) {
    std::map<long long, std::string> v;
    for (int id = 0; id <= toneCount(); ++id) v[id] = "\xE2\x96\x81w" + std::to_string(id);
    for (const auto& [id, piece] : pieces) v[id] = piece;
    return v;
}

inline void writeVocabulary(const std::filesystem::path& file, const std::map<long long, std::string>& pieces) {
    nlohmann::json vocabulary = nlohmann::json::object();
    for (const auto& [id, piece] : pieces) vocabulary[std::to_string(id)] = piece;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << vocabulary.dump();
}

// ---- End of utterance ----

struct EouSpec {
    int melFrames = 17;       // of the chunk size's window
    int melPerFrame = 4;      // 4 for 160 ms, else 8
    int preCacheSize = 16;
    bool fused = false;
    std::map<long long, std::string> vocabulary = streamingVocabulary();
    std::map<std::string, Knobs> knobs;  // by file name
};

inline EouSpec eouSpec(int window) {
    EouSpec s;
    if (window == 320) {
        s.melFrames = 64;
        s.melPerFrame = 8;
        s.preCacheSize = 9;
    } else if (window == 1280) {
        s.melFrames = 129;
        s.melPerFrame = 8;
        s.preCacheSize = 16;
    }
    return s;
}

inline void writeEouRepository(const std::filesystem::path& folder, const EouSpec& spec) {
    using nlohmann::json;
    auto knobs = [&](const std::string& file) {
        auto it = spec.knobs.find(file);
        return it == spec.knobs.end() ? Knobs{} : it->second;
    };
    const long long T = spec.melFrames / spec.melPerFrame;
    Knobs encoderKnobs = knobs("streaming_encoder.mlmodelc");
    encoderKnobs["mel_per_frame"] = std::to_string(spec.melPerFrame);
    writeBundle(folder / "streaming_encoder.mlmodelc",
                withKnobs({{"executor", "eou-tone-encoder"},
                           {"inputs", json::array({arrayFeature("audio_signal", "float32", {1, 128, spec.melFrames}),
                                                   arrayFeature("audio_length", "int32", {1}),
                                                   arrayFeature("pre_cache", "float32", {1, 128, spec.preCacheSize}),
                                                   arrayFeature("cache_last_channel", "float32", {17, 1, 70, 512}),
                                                   arrayFeature("cache_last_time", "float32", {17, 1, 512, 8}),
                                                   arrayFeature("cache_last_channel_len", "int32", {1})})},
                           {"outputs", json::array({arrayFeature("encoded_output", "float32", {1, 64, T}),
                                                    arrayFeature("new_pre_cache", "float32", {1, 128, spec.preCacheSize}),
                                                    arrayFeature("new_cache_last_channel", "float32", {17, 1, 70, 512}),
                                                    arrayFeature("new_cache_last_time", "float32", {17, 1, 512, 8}),
                                                    arrayFeature("new_cache_last_channel_len", "int32", {1})})}},
                          encoderKnobs));
    const json state = json::array({arrayFeature("h_in", "float32", {1, 1, 640}), arrayFeature("c_in", "float32", {1, 1, 640})});
    json decoderInputs = json::array({arrayFeature("targets", "int32", {1, 1}), arrayFeature("target_length", "int32", {1})});
    for (const auto& f : state) decoderInputs.push_back(f);
    writeBundle(folder / "decoder.mlmodelc",
                withKnobs({{"executor", "eou-tone-decoder"},
                           {"inputs", decoderInputs},
                           {"outputs", json::array({arrayFeature("decoder", "float32", {1, 640, 1}),
                                                    arrayFeature("h_out", "float32", {1, 1, 640}),
                                                    arrayFeature("c_out", "float32", {1, 1, 640})})}},
                          knobs("decoder.mlmodelc")));
    writeBundle(folder / "joint_decision.mlmodelc",
                withKnobs({{"executor", "eou-tone-joint"},
                           {"inputs", json::array({arrayFeature("encoder_step", "float32", {1, 64, 1}),
                                                   arrayFeature("decoder_step", "float32", {1, 640, 1})})},
                           {"outputs", json::array({arrayFeature("token_id", "int32", {1, 1, 1})})}},
                          knobs("joint_decision.mlmodelc")));
    if (spec.fused) {
        json inputs = json::array({arrayFeature("targets", "int32", {1, 1})});
        for (const auto& f : state) inputs.push_back(f);
        inputs.push_back(arrayFeature("encoder_step", "float32", {1, 64, 1}));
        writeBundle(folder / "decoder_joint_decision_fused.mlmodelc",
                    withKnobs({{"executor", "eou-tone-fused"},
                               {"inputs", inputs},
                               {"outputs", json::array({arrayFeature("token_id", "int32", {1, 1, 1}),
                                                        arrayFeature("h_out", "float32", {1, 1, 640}),
                                                        arrayFeature("c_out", "float32", {1, 1, 640})})}},
                              knobs("decoder_joint_decision_fused.mlmodelc")));
    }
    writeVocabulary(folder / "vocab.json", spec.vocabulary);
}

// ---- Nemotron English ----

struct NemotronSpec {
    // Written to metadata.json unless empty; small caches keep tests quick.
    nlohmann::json metadata = nlohmann::json::object();
    int chunkMelFrames = 224;
    int totalMelFrames = 233;
    std::vector<long long> cacheChannelShape{1, 2, 70, 16};
    std::vector<long long> cacheTimeShape{1, 2, 16, 8};
    bool writeMetadata = true;
    // The hub's repositories also hold a fused prediction-and-joint model and
    // a preprocessor (which the recogniser does not load).
    bool fused = false;
    bool preprocessor = false;
    std::map<long long, std::string> vocabulary = streamingVocabulary();
    std::map<std::string, Knobs> knobs;  // by file name
};

// A spec for one chunk size (2240, 1120 or 560 ms) with small cache shapes.
inline NemotronSpec nemotronSpec(int chunkMs) {
    NemotronSpec s;
    s.chunkMelFrames = chunkMs / 10;
    s.totalMelFrames = s.chunkMelFrames + 9;
    s.metadata = {{"chunk_ms", chunkMs},
                  {"chunk_mel_frames", s.chunkMelFrames},
                  {"total_mel_frames", s.totalMelFrames},
                  {"pre_encode_cache", 9},
                  {"cache_channel_shape", s.cacheChannelShape},
                  {"cache_time_shape", s.cacheTimeShape}};
    return s;
}

inline void writeNemotronRepository(const std::filesystem::path& folder, const NemotronSpec& spec) {
    using nlohmann::json;
    auto knobs = [&](const std::string& file) {
        auto it = spec.knobs.find(file);
        return it == spec.knobs.end() ? Knobs{} : it->second;
    };
    const long long T = (spec.totalMelFrames - 9) / 8;
    writeBundle(folder / "encoder" / "encoder_int8.mlmodelc",
                withKnobs({{"executor", "nemotron-tone-encoder"},
                           {"inputs", json::array({arrayFeature("mel", "float32", {1, 128, spec.totalMelFrames}),
                                                   arrayFeature("mel_length", "int32", {1}),
                                                   arrayFeature("cache_channel", "float32", spec.cacheChannelShape),
                                                   arrayFeature("cache_time", "float32", spec.cacheTimeShape),
                                                   arrayFeature("cache_len", "int32", {1})})},
                           {"outputs", json::array({arrayFeature("encoded", "float32", {1, 64, T}),
                                                    arrayFeature("cache_channel_out", "float32", spec.cacheChannelShape),
                                                    arrayFeature("cache_time_out", "float32", spec.cacheTimeShape),
                                                    arrayFeature("cache_len_out", "int32", {1})})}},
                          knobs("encoder_int8.mlmodelc")));
    writeBundle(folder / "decoder.mlmodelc",
                withKnobs({{"executor", "nemotron-tone-decoder"},
                           {"inputs", json::array({arrayFeature("token", "int32", {1, 1}),
                                                   arrayFeature("token_length", "int32", {1}),
                                                   arrayFeature("h_in", "float32", {2, 1, 640}),
                                                   arrayFeature("c_in", "float32", {2, 1, 640})})},
                           {"outputs", json::array({arrayFeature("decoder_out", "float32", {1, 640, 1}),
                                                    arrayFeature("h_out", "float32", {2, 1, 640}),
                                                    arrayFeature("c_out", "float32", {2, 1, 640})})}},
                          knobs("decoder.mlmodelc")));
    writeBundle(folder / "joint.mlmodelc",
                withKnobs({{"executor", "nemotron-tone-joint"},
                           {"inputs", json::array({arrayFeature("encoder", "float32", {1, 64, 1}),
                                                   arrayFeature("decoder", "float32", {1, 640, 1})})},
                           {"outputs", json::array({arrayFeature("logits", "float32", {1, 1, 1, 1025})})}},
                          knobs("joint.mlmodelc")));
    if (spec.fused)
        writeBundle(folder / "decoder_joint.mlmodelc",
                    withKnobs({{"executor", "nemotron-tone-fused"},
                               {"inputs", json::array({arrayFeature("token", "int32", {1, 1}),
                                                       arrayFeature("token_length", "int32", {1}),
                                                       arrayFeature("h_in", "float32", {2, 1, 640}),
                                                       arrayFeature("c_in", "float32", {2, 1, 640}),
                                                       arrayFeature("encoder", "float32", {1, 64, 1})})},
                               {"outputs", json::array({arrayFeature("logits", "float32", {1, 1, 1, 1025}),
                                                        arrayFeature("h_out", "float32", {2, 1, 640}),
                                                        arrayFeature("c_out", "float32", {2, 1, 640})})}},
                              knobs("decoder_joint.mlmodelc")));
    if (spec.preprocessor)
        writeBundle(folder / "preprocessor.mlmodelc",
                    {{"executor", "nemotron-tone-preprocessor-unused"},
                     {"inputs", json::array({arrayFeature("audio", "float32", {1, 35840})})},
                     {"outputs", json::array({arrayFeature("mel", "float32", {1, 128, 225})})}});
    if (spec.writeMetadata) std::ofstream(folder / "metadata.json") << spec.metadata.dump();
    writeVocabulary(folder / "tokenizer.json", spec.vocabulary);
}

// ---- Unified ----

struct UnifiedSpec {
    // Streaming encoders as (context suffix, window samples), plus the offline encoder.
    std::vector<std::pair<std::string, long long>> streamingEncoders{{"70_13_13", 122880}};
    bool offline = true;
    std::string precisionSuffix = "_int8";  // "" for fp16
    std::map<long long, std::string> vocabulary = streamingVocabulary();
    std::map<std::string, Knobs> knobs;  // by file name
};

inline void writeUnifiedRepository(const std::filesystem::path& folder, const UnifiedSpec& spec) {
    using nlohmann::json;
    auto knobs = [&](const std::string& file) {
        auto it = spec.knobs.find(file);
        return it == spec.knobs.end() ? Knobs{} : it->second;
    };
    auto encoder = [&](const std::string& file, long long windowSamples) {
        const long long frames = windowSamples / 160 + 1;
        writeBundle(folder / file,
                    withKnobs({{"executor", "unified-tone-encoder"},
                               {"inputs", json::array({arrayFeature("mel", "float32", {1, 128, frames}),
                                                       arrayFeature("mel_length", "int32", {1})})},
                               {"outputs", json::array({arrayFeature("encoder", "float32", {1, 64, frames / 8}),
                                                        arrayFeature("encoder_length", "int32", {1})})}},
                              knobs(file)));
    };
    for (const auto& [suffix, window] : spec.streamingEncoders)
        encoder("parakeet_unified_encoder_streaming_" + suffix + spec.precisionSuffix + ".mlmodelc", window);
    if (spec.offline) encoder("parakeet_unified_encoder" + spec.precisionSuffix + ".mlmodelc", 240000);
    writeBundle(folder / "parakeet_unified_decoder.mlmodelc",
                withKnobs({{"executor", "unified-tone-decoder"},
                           {"inputs", json::array({arrayFeature("targets", "int32", {1, 1}),
                                                   arrayFeature("target_length", "int32", {1}),
                                                   arrayFeature("h_in", "float32", {2, 1, 640}),
                                                   arrayFeature("c_in", "float32", {2, 1, 640})})},
                           {"outputs", json::array({arrayFeature("decoder", "float32", {1, 640, 1}),
                                                    arrayFeature("h_out", "float32", {2, 1, 640}),
                                                    arrayFeature("c_out", "float32", {2, 1, 640})})}},
                          knobs("parakeet_unified_decoder.mlmodelc")));
    writeBundle(folder / "parakeet_unified_joint_decision_single_step.mlmodelc",
                withKnobs({{"executor", "unified-tone-joint"},
                           {"inputs", json::array({arrayFeature("encoder_step", "float32", {1, 64, 1}),
                                                   arrayFeature("decoder_step", "float32", {1, 640, 1})})},
                           {"outputs", json::array({arrayFeature("token_id", "int32", {1, 1, 1}),
                                                    arrayFeature("token_prob", "float32", {1, 1, 1})})}},
                          knobs("parakeet_unified_joint_decision_single_step.mlmodelc")));
    writeVocabulary(folder / "vocab.json", spec.vocabulary);
    std::ofstream(folder / "metadata.json") << "{}";  // the repository carries one; nothing reads it
}

// Every file below a folder as (relative path, content), for a test hub.
inline std::map<std::string, std::string> folderFiles(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.is_regular_file())
            files[std::filesystem::relative(e.path(), folder).generic_string()] = readFileText(e.path());
    return files;
}

}  // namespace zov::testing::tone
