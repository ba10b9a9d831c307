#pragma once
// Writes multilingual variant folders whose bundles run on the executors of
// multilingual_tone_executors.cpp (the plugin must be loaded through
// ZOV_COREML_PLUGINS). Three piece sets: English ("▁w<k>", ids 1 ... 29, tag
// "<en>" 30), French ("▁m<k>", ids 101 ... 129, tag "<fr>" 130) and German
// ("▁d<k>", ids 201 ... 229, tag "<de>" 230); prompts en 1, fr 2, de 3, auto
// 101 (the English set). Header-only, for tests.
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/plugins/streaming_tone_bundles.hpp"

namespace zov::testing::tone {

inline constexpr int kMultilingualBlank = 256;
inline constexpr int kLanguageTagTone = 29;  // tone index 29: the set's language tag

// The token a tone gives in a piece set (0 en, 1 fr, 2 de).
inline int multilingualToken(int set, int toneIndex) { return set * 100 + toneIndex + 1; }

inline std::map<long long, std::string> multilingualVocabulary() {
    std::map<long long, std::string> v;
    const std::vector<std::pair<std::string, std::string>> sets{{"w", "<en>"}, {"m", "<fr>"}, {"d", "<de>"}};
    for (int s = 0; s < static_cast<int>(sets.size()); ++s) {
        for (int k = 0; k < kLanguageTagTone; ++k)
            v[multilingualToken(s, k)] = "\xE2\x96\x81" + sets[s].first + std::to_string(k + 1);
        v[multilingualToken(s, kLanguageTagTone)] = sets[s].second;
    }
    v[0] = "<unk>";
    v[kMultilingualBlank] = "<blank>";
    return v;
}

struct MultilingualBundleSet {
    int chunkMs = 1120;
    // Merged over the default metadata written with the set; `writeMetadata` false writes none.
    nlohmann::json metadata = nlohmann::json::object();
    bool writeMetadata = true;
    // Step models by file stem: "decoder", "joint", "decoder_joint",
    // "decoder_joint_argmax", "decoder_joint_noencproj", and the batched joint
    // "joint_noencproj_batched" over windows of `batchedK` frames.
    std::set<std::string> models{"decoder", "joint"};
    long long batchedK = 8;
    bool statefulEncoder = false;
    bool encoderProj = true;  // the encoder declares "encoder_proj"
    bool packages = false;     // ".mlpackage" folders instead of compiled bundles
    bool float16 = false;      // float outputs declared as float16
    std::map<long long, std::string> vocabulary = multilingualVocabulary();
    std::map<std::string, Knobs> knobs;  // by file stem ("encoder", "joint", ...)
    std::vector<long long> cacheChannelShape{1, 2, 4, 8};
    std::vector<long long> cacheTimeShape{1, 2, 8, 4};
    int decoderHidden = 16;
};

inline nlohmann::json multilingualMetadata(const MultilingualBundleSet& set) {
    const int frames = set.chunkMs / 10;
    nlohmann::json m{{"chunk_ms", set.chunkMs},
                     {"chunk_mel_frames", frames},
                     {"total_mel_frames", frames + 9},
                     {"pre_encode_cache", 9},
                     {"vocab_size", kMultilingualBlank},
                     {"encoder_dim", 128},
                     {"decoder_hidden", set.decoderHidden},
                     {"decoder_layers", 2},
                     {"cache_channel_shape", set.cacheChannelShape},
                     {"cache_time_shape", set.cacheTimeShape},
                     {"num_prompts", 4},
                     {"default_prompt_id", 101},
                     {"prompt_dictionary", {{"auto", 101}, {"en", 1}, {"fr", 2}, {"de", 3}}},
                     {"lang_tag_token_ids", {30, 130, 230}}};
    m.merge_patch(set.metadata);
    return m;
}

inline void writeMultilingualVariant(const std::filesystem::path& folder, const MultilingualBundleSet& set) {
    using nlohmann::json;
    const auto metadata = multilingualMetadata(set);
    const long long total = metadata.value("total_mel_frames", 121LL), pre = metadata.value("pre_encode_cache", 9LL);
    const long long T = (total - pre) / 8;
    const long long blank = metadata.value("blank_idx", metadata.value("vocab_size", 256LL));
    const std::string floatType = set.float16 ? "float16" : "float32";
    auto knobs = [&](const std::string& stem) {
        auto it = set.knobs.find(stem);
        Knobs k = it == set.knobs.end() ? Knobs{} : it->second;
        k["blank_idx"] = std::to_string(blank);
        k["pre_encode_cache"] = std::to_string(pre);
        return k;
    };
    // A strided output is declared flexible, so no output backing is made for it.
    auto floatOut = [&](const std::string& stem, const std::string& name, std::vector<long long> shape) {
        const auto k = knobs(stem);
        if (k.count("strided") && k.at("strided") == "1") {
            json ranges = json::array();
            for (auto d : shape) ranges.push_back({d, d});
            return arrayFeature(name, floatType, shape, ranges);
        }
        return arrayFeature(name, floatType, shape);
    };
    auto write = [&](const std::string& stem, json bundle) {
        bundle = withKnobs(std::move(bundle), knobs(stem));
        writeBundle(folder / (stem + (set.packages ? ".mlpackage" : ".mlmodelc")), bundle);
    };
    const std::vector<long long> state{2, 1, set.decoderHidden};

    json encoderInputs = json::array({arrayFeature("mel", "float32", {1, 128, total}), arrayFeature("mel_length", "int32", {1})});
    for (auto [name, shape] : {std::pair{"cache_channel", set.cacheChannelShape}, std::pair{"cache_time", set.cacheTimeShape}}) {
        auto f = arrayFeature(name, "float32", shape);
        if (set.statefulEncoder) f["optional"] = true;
        encoderInputs.push_back(f);
    }
    encoderInputs.push_back(arrayFeature("cache_len", "int32", {1}));
    encoderInputs.push_back(arrayFeature("prompt_id", "int32", {1}));
    json encoderOutputs = json::array({floatOut("encoder", "encoded", {1, 128, T})});
    if (set.encoderProj)
        encoderOutputs.push_back(floatOut("encoder", "encoder_proj", {1, T, 640}));
    encoderOutputs.push_back(arrayFeature("cache_channel_out", "float32", set.cacheChannelShape));
    encoderOutputs.push_back(arrayFeature("cache_time_out", "float32", set.cacheTimeShape));
    encoderOutputs.push_back(arrayFeature("cache_len_out", "int32", {1}));
    json encoder{{"executor", "multilingual-tone-encoder"}, {"inputs", encoderInputs}, {"outputs", encoderOutputs}};
    if (set.statefulEncoder)
        encoder["states"] = json::array({{{"name", "cache_channel"}, {"dataType", "float32"}, {"shape", set.cacheChannelShape}},
                                         {{"name", "cache_time"}, {"dataType", "float32"}, {"shape", set.cacheTimeShape}}});
    write("encoder", encoder);

    auto stepInputs = [&] {
        return json::array({arrayFeature("token", "int32", {1, 1}), arrayFeature("token_length", "int32", {1}),
                            arrayFeature("h_in", "float32", state), arrayFeature("c_in", "float32", state)});
    };
    auto stepOutputs = [&](json first) {
        return json::array({first, arrayFeature("h_out", "float32", state), arrayFeature("c_out", "float32", state)});
    };
    if (set.models.count("decoder"))
        write("decoder", {{"executor", "multilingual-tone-decoder"},
                          {"inputs", stepInputs()},
                          {"outputs", stepOutputs(floatOut("decoder", "decoder_out", {1, 640, 1}))}});
    if (set.models.count("joint"))
        write("joint", {{"executor", "multilingual-tone-joint"},
                        {"inputs", json::array({arrayFeature("encoder", "float32", {1, 128, 1}),
                                                arrayFeature("decoder", "float32", {1, 640, 1})})},
                        {"outputs", json::array({floatOut("joint", "logits", {1, 1, 1, blank + 1})})}});
    for (auto [stem, executor, frame] :
         {std::tuple{"decoder_joint", "multilingual-tone-decoder-joint", "encoder"},
          std::tuple{"decoder_joint_argmax", "multilingual-tone-decoder-joint-argmax", "encoder"},
          std::tuple{"decoder_joint_noencproj", "multilingual-tone-decoder-joint-noencproj", "encoder_proj"}}) {
        if (!set.models.count(stem)) continue;
        json inputs = stepInputs();
        inputs.push_back(std::string(frame) == "encoder" ? arrayFeature("encoder", "float32", {1, 128, 1})
                                                         : arrayFeature("encoder_proj", "float32", {1, 1, 640}));
        const bool argmax = std::string(stem) == "decoder_joint_argmax";
        write(stem, {{"executor", executor},
                     {"inputs", inputs},
                     {"outputs", stepOutputs(argmax ? arrayFeature("token_id", "int32", {1, 1, 1})
                                                    : floatOut(stem, "logits", {1, 1, 1, blank + 1}))}});
    }
    if (set.models.count("joint_noencproj_batched"))
        write("joint_noencproj_batched",
              {{"executor", "multilingual-tone-joint-batched"},
               {"inputs", json::array({arrayFeature("encoder_proj", "float32", {1, set.batchedK, 640}),
                                       arrayFeature("decoder", "float32", {1, 640, 1})})},
               {"outputs", json::array({floatOut("joint_noencproj_batched", "logits", {1, set.batchedK, 1, blank + 1})})}});
    if (set.writeMetadata) std::ofstream(folder / "metadata.json") << metadata.dump();
    writeVocabulary(folder / "tokenizer.json", set.vocabulary);
}

}  // namespace zov::testing::tone
