#pragma once
// The NeuTTS-2E stand-in contract shared by the executors
// (neutts_executors.cpp) and the tests: bundle descriptions with their knobs
// and the codec code the stand-in language model speaks at each draw.
//
// The prefill writes the prompt into layer 0 of "kv_k": its length, then each
// id as six decimal digits (exact in half floats). The decode step reads them
// back from its state, finds the text between the text markers and the voice
// (the first reference code), and offers at draw j the code `codeAt`, and the
// end token (stronger) from draw min(text length, 10) on.
//
// Knobs (user-defined metadata): the ids "speech_0", "text_start",
// "text_end", "generation_start", "end" (every language-model bundle);
// prefill "short_cache" (27 layers); decode "no_end" (never offers the end
// token), "no_logits" (no "logits" output), "float64_logits", "state_context"
// (another context length for the state buffers).
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zov::testing::neutts {

inline constexpr int kDigits = 6;
inline constexpr float kSpeechPeak = 20.0f;
inline constexpr float kEndPeak = 30.0f;
inline constexpr std::int64_t kEndFrom = 10;
inline constexpr float kCodecAmplitude = 0.5f;
inline constexpr std::int64_t kCodes = 65536;

// The code spoken at draw j for the text ids between the markers and a voice.
inline std::int64_t codeAt(const std::vector<std::int64_t>& text, std::int64_t voice, std::int64_t j) {
    if (j < std::int64_t(text.size())) return (text[std::size_t(j)] * 7 + voice) % kCodes;
    return (j * 13 + voice) % kCodes;
}
inline std::int64_t endFrom(const std::vector<std::int64_t>& text) {
    return std::min<std::int64_t>(std::int64_t(text.size()), kEndFrom);
}

struct Ids {
    std::int64_t speech0, textStart, textEnd, generationStart, end;
};

namespace detail {
inline std::string shapeText(const std::vector<std::int64_t>& s) {
    std::string out = "[";
    for (std::size_t i = 0; i < s.size(); ++i) out += (i ? "," : "") + std::to_string(s[i]);
    return out + "]";
}
inline std::string feature(const std::string& name, const std::string& type, const std::vector<std::int64_t>& shape,
                           const std::string& extra = "") {
    return R"({"name":")" + name + R"(","type":"multiArray","dataType":")" + type + R"(","shape":)" +
           shapeText(shape) + extra + "}";
}
inline std::string metadata(const Ids& ids, const std::map<std::string, std::string>& knobs) {
    std::map<std::string, std::string> all = knobs;
    all["speech_0"] = std::to_string(ids.speech0);
    all["text_start"] = std::to_string(ids.textStart);
    all["text_end"] = std::to_string(ids.textEnd);
    all["generation_start"] = std::to_string(ids.generationStart);
    all["end"] = std::to_string(ids.end);
    std::string out;
    for (const auto& [k, v] : all) out += std::string(out.empty() ? "" : ",") + "\"" + k + "\":\"" + v + "\"";
    return R"("metadata":{"userDefined":{)" + out + "}},";
}
}  // namespace detail

inline std::string prefillMetadata(const Ids& ids, std::int64_t vocab, const std::map<std::string, std::string>& knobs = {}) {
    using detail::feature;
    const std::int64_t layers = knobs.count("short_cache") ? 27 : 28;
    return R"({"executor":"neutts-prefill",)" + detail::metadata(ids, knobs) + R"("inputs":[)" +
           feature("input_ids", "int32", {1, 768}) + "," + feature("input_len", "int32", {1}) + R"(],"outputs":[)" +
           feature("logits_last", "float16", {1, vocab}) + "," + feature("kv_k", "float32", {layers, 4, 2048, 128}) +
           "," + feature("kv_v", "float32", {layers, 4, 2048, 128}) + "]}";
}

inline std::string decodeMetadata(const Ids& ids, std::int64_t vocab, const std::map<std::string, std::string>& knobs = {}) {
    using detail::feature;
    std::string states;
    const std::int64_t context = knobs.count("state_context") ? std::stoll(knobs.at("state_context")) : 2048;
    for (const char* kind : {"kv_k_", "kv_v_"})
        for (int l = 0; l < 28; ++l)
            states += std::string(states.empty() ? "" : ",") + R"({"name":")" + kind + std::to_string(l) +
                      R"(","dataType":"float16","shape":[1,4,)" + std::to_string(context) + ",128]}";
    const std::string logits = knobs.count("no_logits")          ? feature("hidden", "float32", {1, 8})
                               : knobs.count("float64_logits") ? feature("logits", "float64", {1, vocab})
                                                               : feature("logits", "float32", {1, vocab});
    return R"({"executor":"neutts-decode",)" + detail::metadata(ids, knobs) + R"("inputs":[)" +
           feature("input_ids", "int32", {1, 1}) + "," + feature("cur_len", "int32", {1}) + R"(],"outputs":[)" +
           logits + R"(],"states":[)" + states + "]}";
}

inline std::string codecMetadata() {
    using detail::feature;
    return R"({"executor":"neutts-codec","inputs":[)" +
           feature("codes", "int32", {1, 1}, R"(,"shapeConstraint":{"ranges":[[1,1],[1,2000]]})") +
           R"(],"outputs":[)" + feature("audio", "float32", {1, 480}) + "]}";
}

}  // namespace zov::testing::neutts
