#pragma once
// A tiny small pack written by the tests: the stand-in "pocket_state" and
// Mimi decoder, arch.json and pocket_state.json of SmallGeometry, a character
// tokenizer, a tagged text table and voices of both kinds.
#include <string>
#include <vector>

#include "tests/speech/tts/pockettts/pocket_fixtures.hpp"

namespace zov::speech::small_test {

using namespace pocket_test;
using bundles::SmallGeometry;

constexpr long long kTextVocab = 96;

inline bundles::Json archJson(const SmallGeometry& g) {
    return {{"model_id", "tiny"},          {"d_model", g.dModel},        {"num_layers", g.layers},
            {"num_heads", 2},              {"num_kv_heads", g.kvHeads},  {"head_dim", g.headDim},
            {"attn_dim", 8},               {"kv_dim", 8},                {"ff_dim", 32},
            {"z_dim", 8},                  {"ldim", g.ldim},             {"flow_type", "lsd"},
            {"rope_max_period", 10000.0},  {"eos_threshold", -4.0},      {"temperature", 0.6},
            {"min_frames_before_eos", 0},  {"text_vocab", kTextVocab},   {"insert_bos_before_voice", false},
            {"sample_rate", 24000},        {"frame_size", 1920},         {"upsample_stride", 16},
            {"mimi_decoder_dim", 8},       {"mimi_decoder_layers", 1},   {"mimi_decoder_heads", 1},
            {"mimi_decoder_head_dim", 8},  {"mimi_decoder_context", 12}, {"an_unknown_key", true}};
}

inline bundles::Json stateJson(const SmallGeometry& g) {
    return {{"functions", {"prefill", "generate", "generate_decode"}},
            {"kv_cache_len", g.slots},
            {"cond_prefill_t_max", g.tMax},
            {"mimi_phases", g.phases},
            {"mimi_capacity", g.phases * 2},
            {"mimi_tokens_per_frame", 4},
            {"mimi_conv_io", {{"conv0", {1, 2}}}},
            {"mimi_state", {{"mimi_buf0", {1, 4}}}}};
}

// A KV-snapshot voice: `slots` filled slots per layer, every value `tag`.
inline std::string kvVoice(const SmallGeometry& g, std::vector<long long> slotsPerLayer, float tag) {
    zov::test::SafetensorsWriter w;
    for (std::size_t i = 0; i < slotsPerLayer.size(); ++i) {
        const long long n = slotsPerLayer[i];
        const std::string stem = "transformer.layers." + std::to_string(i) + ".self_attn/";
        w.addFloats(stem + "cache", {2, 1, n, g.kvHeads, g.headDim},
                    std::vector<float>(std::size_t(2 * n * g.kvHeads * g.headDim), tag));
        w.addInt64(stem + "offset", n);
    }
    return w.bytes();
}

// An audio-prompt voice: `rows` conditioning rows tagged `tag`.
inline std::string promptVoice(const SmallGeometry& g, long long rows, float tag, const std::string& name = "emb") {
    std::vector<float> values(std::size_t(rows * g.dModel), 0.0f);
    for (long long r = 0; r < rows; ++r) values[std::size_t(r * g.dModel)] = tag;
    return zov::test::SafetensorsWriter().addFloats(name, {1, rows, g.dModel}, values).bytes();
}

inline void writeModelBundle(const fs::path& bundle, const bundles::Json& metadata) {
    bundles::writeBundle(bundle, metadata);
    bundles::writeFile(bundle / "model.mil", "program");
}

// The whole pack; `voice` is the default KV-snapshot voice's name.
inline void writeSmallPack(const fs::path& folder, const SmallGeometry& g = {}, const std::string& voice = "alba",
                           const bundles::Knobs& knobs = {}) {
    writeModelBundle(folder / "pocket_state.mlmodelc", bundles::smallStateModel(g, knobs));
    writeModelBundle(folder / "mimi_decoder.mlmodelc", bundles::smallMimiDecoder(g));
    bundles::writeFile(folder / "arch.json", archJson(g).dump());
    bundles::writeFile(folder / "pocket_state.json", stateJson(g).dump());
    const auto c = folder / "constants_bin";
    std::vector<float> bos(std::size_t(g.ldim));
    for (long long i = 0; i < g.ldim; ++i) bos[std::size_t(i)] = 0.25f * float(i + 1);
    bundles::writeFile(c / "bos_emb.bin", bundles::floatBytes(bos));
    std::vector<float> table(std::size_t(kTextVocab * g.dModel), 0.0f);
    for (long long r = 0; r < kTextVocab; ++r) table[std::size_t(r * g.dModel)] = 1000.0f + float(r);
    bundles::writeFile(c / "text_embed_table.bin", bundles::floatBytes(table));
    bundles::writeFile(c / "tokenizer.model", zov::test::spm::characterModel());
    bundles::writeFile(c / (voice + ".safetensors"), kvVoice(g, std::vector<long long>(std::size_t(g.layers), 3), 0.5f));
    bundles::writeFile(folder / "voices/jean.safetensors", promptVoice(g, 4, 2.5f));
}

}  // namespace zov::speech::small_test
