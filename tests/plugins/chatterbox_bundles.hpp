#pragma once
// The Chatterbox stand-in contract shared by the executors
// (chatterbox_executors.cpp) and the tests: the columns of the test embedding
// tables the stand-ins read, the speech token the stand-in language models
// speak for each text id, and the bundle descriptions with their knobs.
//
// Table columns (every table the tests write is zero elsewhere):
//   0-4 the row's id as five decimal digits; 5 = 1 on text-token rows;
//   6 = 1 on text-position rows; 7 = 1 on speech-token rows; 8 the voice's
//   tag on conditioning rows.
// Knobs (user-defined metadata): prefill "stop_first" (the stop token leads);
// decode "no_stop" (never stops; attention stays short of the text's end),
// "repeat_token" (the first token again and again), "short_logits" (100
// logits per row).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zov::testing::chatterbox {

inline constexpr int kDigits = 5;
inline constexpr int kTextCol = 5;
inline constexpr int kTextPosCol = 6;
inline constexpr int kSpeechCol = 7;
inline constexpr int kVoiceCol = 8;
inline constexpr float kPeak = 30.0f;

// The speech token spoken for text id `id` at text index `j` under a voice tag.
inline std::int64_t tokenFor(std::int64_t id, std::int64_t j, float voiceTag) {
    return (id * 37 + j * 101 + std::int64_t(voiceTag * 100 + 0.5f)) % 6561;
}
// After the text, with "no_stop": distinct tokens, never two alike in a row.
inline std::int64_t tokenAfterText(std::int64_t j) { return (j * 101 + 7) % 6561; }

inline std::string shapeText(const std::vector<std::int64_t>& s) {
    std::string out = "[";
    for (std::size_t i = 0; i < s.size(); ++i) out += (i ? "," : "") + std::to_string(s[i]);
    return out + "]";
}
inline std::string feature(const std::string& name, const std::string& type, const std::vector<std::int64_t>& shape) {
    return R"({"name":")" + name + R"(","type":"multiArray","dataType":")" + type + R"(","shape":)" +
           shapeText(shape) + "}";
}
inline std::string userDefined(const std::map<std::string, std::string>& knobs) {
    std::string out;
    for (const auto& [k, v] : knobs) out += std::string(out.empty() ? "" : ",") + "\"" + k + "\":\"" + v + "\"";
    return R"("metadata":{"userDefined":{)" + out + "}},";
}
inline std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : ",") + p;
    return out;
}

// Language model geometry: multilingual (two rows, 30 layers) or Nano.
struct LmShape {
    std::int64_t batch, window, hidden, layers, heads, context, logits;
    static LmShape multilingual() { return {2, 256, 1024, 30, 16, 1024, 8194}; }
    static LmShape nano() { return {1, 512, 768, 12, 12, 1536, 6563}; }
};

inline std::string prefillMetadata(const LmShape& s, const std::map<std::string, std::string>& knobs = {}) {
    std::vector<std::string> outputs{feature("logits", "float32", {s.batch, s.logits})};
    if (s.batch == 2) outputs.push_back(feature("align_attn", "float32", {3, 2, s.context}));
    // Declared in half floats: the caches are the bulk of a request's memory.
    const std::vector<std::int64_t> cache = s.batch == 2 ? std::vector<std::int64_t>{s.layers, 2, s.heads, s.context, 64}
                                                         : std::vector<std::int64_t>{s.layers, s.heads, s.context, 64};
    outputs.push_back(feature("kv_k", "float16", cache));
    outputs.push_back(feature("kv_v", "float16", cache));
    return R"({"executor":"chatterbox-prefill",)" + userDefined(knobs) + R"("inputs":[)" +
           join({feature("inputs_embeds", "float32", {s.batch, s.window, s.hidden}), feature("input_len", "int32", {1})}) +
           R"(],"outputs":[)" + join(outputs) + "]}";
}

inline std::string decodeMetadata(const LmShape& s, const std::map<std::string, std::string>& knobs = {}) {
    std::vector<std::string> states;
    const std::vector<std::int64_t> layer = s.batch == 2 ? std::vector<std::int64_t>{2, s.heads, s.context, 64}
                                                         : std::vector<std::int64_t>{s.heads, s.context, 64};
    for (const char* kind : {"kv_k_", "kv_v_"})
        for (std::int64_t l = 0; l < s.layers; ++l)
            states.push_back(R"({"name":")" + std::string(kind) + std::to_string(l) +
                             R"(","dataType":"float16","shape":)" + shapeText(layer) + "}");
    std::vector<std::string> outputs{feature("logits", "float32", {s.batch, s.logits})};
    if (s.batch == 2) outputs.push_back(feature("align_attn", "float32", {3, s.context}));
    return R"({"executor":"chatterbox-decode",)" + userDefined(knobs) + R"("inputs":[)" +
           join({feature("inputs_embeds", "float32", {s.batch, 1, s.hidden}), feature("cur_len", "int32", {1})}) +
           R"(],"outputs":[)" + join(outputs) + R"(],"states":[)" + join(states) + "]}";
}

inline std::string flowMetadata(std::int64_t N, std::int64_t M) {
    return R"({"executor":"chatterbox-flow","inputs":[)" +
           join({feature("tokens", "int32", {1, N}), feature("token_len", "int32", {1}),
                 feature("prompt_len", "int32", {1}), feature("prompt_feat", "float32", {1, M, 80}),
                 feature("embedding", "float32", {1, 192}), feature("z", "float32", {1, 80, M})}) +
           R"(],"outputs":[)" + feature("mel", "float32", {1, 80, M}) + "]}";
}

inline std::string vocoderMetadata(std::int64_t M) {
    return R"({"executor":"chatterbox-vocoder","inputs":[)" +
           join({feature("mel", "float32", {1, 80, M}), feature("phase_vec", "float32", {1, 9, 1}),
                 feature("noise", "float32", {1, 9, 480 * M})}) +
           R"(],"outputs":[)" + feature("audio", "float32", {1, 480 * M}) + "]}";
}

}  // namespace zov::testing::chatterbox
