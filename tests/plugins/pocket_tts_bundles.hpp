#pragma once
// Writes PocketTTS language-pack folders whose bundles run on the stand-ins of
// pocket_tts_models.cpp (the plugin must be named in ZOV_COREML_PLUGINS), and
// the constants a pack carries. Header-only, for tests.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zov::testing::pocket {

using Json = nlohmann::json;
using Knobs = std::map<std::string, std::string>;

inline Json feature(const std::string& name, std::vector<long long> shape, const std::string& type = "float32") {
    return {{"name", name}, {"type", "multiArray"}, {"dataType", type}, {"shape", shape}};
}

inline Json withKnobs(Json bundle, const Knobs& knobs) {
    for (const auto& [k, v] : knobs) bundle["metadata"]["userDefined"][k] = v;
    return bundle;
}

inline std::string bundleText(const Json& metadata) { return metadata.dump(); }

inline void writeBundle(const std::filesystem::path& bundle, const Json& metadata) {
    std::filesystem::create_directories(bundle);
    std::ofstream(bundle / "coremldata.bin") << "stand-in";
    std::ofstream(bundle / "metadata.json") << metadata.dump(1);
}

// Conditioning ("pocket-cond") or flow-LM step ("pocket-flowlm") in the joined
// or split cache layout. `eosType` declares the step's end-of-speech output type.
inline Json cacheModel(bool step, int layers, bool split, const Knobs& knobs = {},
                       const std::string& eosType = "float32") {
    Json inputs = Json::array(), outputs = Json::array();
    if (step) {
        inputs.push_back(feature("sequence", {1, 1, 32}));
        if (!split) inputs.push_back(feature("bos_emb", {32}));
    } else {
        Json c = feature("conditioning", {1, 1, 1024});
        c["shapeConstraint"] = {{"enumerated", Json::array({Json::array({1, 1, 1024}), Json::array({1, 256, 1024})})}};
        inputs.push_back(c);
        Json v = feature("valid_len", {1});
        v["optional"] = true;
        inputs.push_back(v);
    }
    for (int i = 0; i < layers; ++i) {
        const std::string n = std::to_string(i);
        if (split) {
            inputs.push_back(feature("k_cache" + n, {1, 512, 16, 64}));
            inputs.push_back(feature("v_cache" + n, {1, 512, 16, 64}));
            outputs.push_back(feature("new_k_cache" + n, {1, 512, 16, 64}));
            outputs.push_back(feature("new_v_cache" + n, {1, 512, 16, 64}));
            outputs.push_back(feature("new_position" + n, {1}));
        } else {
            inputs.push_back(feature("cache" + n, {2, 1, 512, 16, 64}));
            outputs.push_back(feature("new_cache_" + std::to_string(2 * i + 1), {2, 1, 512, 16, 64}));
            outputs.push_back(feature("new_pos_" + n, {1}));
        }
        inputs.push_back(feature("position" + n, {1}));
    }
    if (step) {
        outputs.push_back(feature("transformer_out", {1, 1, 1024}));
        outputs.push_back(feature(split ? "is_eos" : "eos_logit", {1, 1, 1}, eosType));
    }
    return withKnobs({{"executor", step ? "pocket-flowlm" : "pocket-cond"}, {"inputs", inputs}, {"outputs", outputs}},
                     knobs);
}

inline Json flowDecoder(const std::string& outputName = "latent_final", std::vector<long long> shape = {1, 32},
                        const std::string& type = "float32") {
    return {{"executor", "pocket-flow"},
            {"inputs", Json::array({feature("transformer_out", {1, 1024}), feature("latent_init", {1, 32})})},
            {"outputs", Json::array({feature(outputName, shape, type)})}};
}

inline Json mimiDecoder(const std::string& audioType = "float32") {
    return {{"executor", "pocket-mimi"},
            {"inputs", Json::array({feature("latent", {1, 32}), feature("attn0_offset", {1}),
                                    feature("conv0_prev", {1, 4})})},
            {"outputs", Json::array({feature("audio_pcm", {1, 1, 1920}, audioType), feature("var_101", {1}),
                                     feature("var_205", {1, 4})})}};
}

// Mimi encoder for voice cloning: [1, 1, 240000] audio to [1, 125, 1024] rows.
inline Json mimiEncoder(const std::string& type = "float32", bool padded = false, long long width = 1024) {
    return withKnobs({{"executor", "pocket-mimi-encoder"},
                      {"inputs", Json::array({feature("audio", {1, 1, 240000})})},
                      {"outputs", Json::array({feature("conditioning", {1, 125, width}, type)})}},
                     padded ? Knobs{{"layout", "padded"}} : Knobs{});
}

// "pocket_state": functions "prefill" and "generate" over K/V state buffers.
inline Json stateModel(int layers, const Knobs& knobs = {}, bool newPosition = true,
                       const std::string& stateType = "float16") {
    Json states = Json::array();
    for (int i = 0; i < layers; ++i)
        for (const char* stem : {"k_cache", "v_cache"})
            states.push_back({{"name", stem + std::to_string(i)}, {"dataType", stateType}, {"shape", {1, 512, 16, 64}}});
    Json prefillOutputs = Json::array();
    if (newPosition) prefillOutputs.push_back(feature("new_position", {1}));
    Json prefill = {{"name", "prefill"},
                    {"inputs", Json::array({feature("conditioning", {1, 256, 1024}), feature("valid_len", {1}),
                                            feature("position", {1})})},
                    {"outputs", prefillOutputs},
                    {"states", states}};
    Json generate = {{"name", "generate"},
                     {"inputs", Json::array({feature("sequence", {1, 1, 32}), feature("latent_init", {1, 32}),
                                             feature("position", {1})})},
                     {"outputs", Json::array({feature("latent_final", {1, 32}), feature("is_eos", {1})})},
                     {"states", states}};
    return withKnobs({{"executor", "pocket-state"}, {"functions", Json::array({prefill, generate})}}, knobs);
}

// ---- Small packs ----

// A small pack's geometry (tiny, for tests).
struct SmallGeometry {
    int layers = 2;
    long long slots = 128;  // kv_cache_len
    long long kvHeads = 2;
    long long headDim = 4;
    long long dModel = 16;
    long long ldim = 8;
    long long tMax = 8;     // cond_prefill_t_max
    long long phases = 6;   // capacity 12, 4 tokens a frame
};

// "pocket_state" of a small pack: "prefill", "generate" and "generate_decode"
// over fp16 K/V buffers [1, slots, kvHeads, headDim] and one fp16 Mimi buffer.
inline Json smallStateModel(const SmallGeometry& g, const Knobs& knobs = {}, bool newPosition = true) {
    Json states = Json::array();
    for (int i = 0; i < g.layers; ++i)
        for (const char* stem : {"k_cache", "v_cache"})
            states.push_back({{"name", stem + std::to_string(i)}, {"dataType", "float16"},
                              {"shape", {1, g.slots, g.kvHeads, g.headDim}}});
    states.push_back({{"name", "mimi_buf0"}, {"dataType", "float16"}, {"shape", {1, 4}}});
    Json prefillOutputs = Json::array();
    if (newPosition) prefillOutputs.push_back(feature("new_position", {1}));
    Json step = Json::array({feature("sequence", {1, 1, g.ldim}), feature("latent_init", {1, g.ldim}),
                             feature("position", {1})});
    Json decodeInputs = step;
    decodeInputs.push_back(feature("phase", {1, g.phases}));
    decodeInputs.push_back(feature("conv0", {1, 2}));
    Json functions = Json::array(
        {{{"name", "prefill"},
          {"inputs", Json::array({feature("conditioning", {1, g.tMax, g.dModel}), feature("valid_len", {1}),
                                  feature("position", {1})})},
          {"outputs", prefillOutputs},
          {"states", states}},
         {{"name", "generate"},
          {"inputs", step},
          {"outputs", Json::array({feature("latent_final", {1, g.ldim}), feature("is_eos", {1})})},
          {"states", states}},
         {{"name", "generate_decode"},
          {"inputs", decodeInputs},
          {"outputs", Json::array({feature("latent_final", {1, g.ldim}), feature("is_eos", {1}),
                                   feature("audio", {1, 1, 1920}), feature("conv0_out", {1, 2})})},
          {"states", states}}});
    return withKnobs({{"executor", "pocket-state"}, {"functions", functions}}, knobs);
}

// The small packs' separate Mimi decoder.
inline Json smallMimiDecoder(const SmallGeometry& g, long long audioSamples = 1920) {
    return {{"executor", "pocket-small-mimi"},
            {"inputs", Json::array({feature("latent", {1, g.ldim}), feature("phase", {1, g.phases}),
                                    feature("conv0", {1, 2})})},
            {"outputs", Json::array({feature("audio", {1, 1, audioSamples}), feature("conv0_out", {1, 2})})}};
}

// ---- Constants ----

inline std::string floatBytes(const std::vector<float>& values) {
    std::string out(values.size() * 4, '\0');
    if (!values.empty()) std::memcpy(out.data(), values.data(), out.size());
    return out;
}

// Row r of the embedding table carries the tag 1000 + r (the stand-ins read it back as token r).
inline std::vector<float> taggedTable(int rows) {
    std::vector<float> table(static_cast<std::size_t>(rows) * 1024, 0.0f);
    for (int r = 0; r < rows; ++r) table[static_cast<std::size_t>(r) * 1024] = 1000.0f + static_cast<float>(r);
    return table;
}

// A frame of 1,024 values whose tag is `tag`.
inline std::vector<float> taggedRow(float tag) {
    std::vector<float> row(1024, 0.0f);
    row[0] = tag;
    return row;
}

inline void writeFile(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// bos_emb, the tagged embedding table and the tokenizer in <language folder>/constants_bin.
inline void writeConstants(const std::filesystem::path& languageFolder, const std::string& tokenizerModel, int rows) {
    const auto c = languageFolder / "constants_bin";
    std::vector<float> bos(32);
    for (int i = 0; i < 32; ++i) bos[static_cast<std::size_t>(i)] = 0.25f * static_cast<float>(i + 1);
    writeFile(c / "bos_emb.bin", floatBytes(bos));
    writeFile(c / "text_embed_table.bin", floatBytes(taggedTable(rows)));
    writeFile(c / "tokenizer.model", tokenizerModel);
}

}  // namespace zov::testing::pocket
