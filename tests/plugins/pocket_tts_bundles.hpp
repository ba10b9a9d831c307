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
