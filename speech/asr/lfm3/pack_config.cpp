#include "speech/asr/lfm3/pack_config.hpp"

#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/base/error.hpp"
#include "speech/asr/lfm3/tensors.hpp"

namespace zov::speech {

namespace {

using json = nlohmann::json;

// Strict reads: a key that is missing or holds another JSON type is an error
// naming it (integers never come from reals, nor reals from text).
const json& member(const json& object, const char* key) {
    if (!object.is_object()) throw zov::Error(std::string("config.json: expected an object holding \"") + key + "\"");
    auto it = object.find(key);
    if (it == object.end()) throw zov::Error(std::string("config.json: missing key \"") + key + "\"");
    return *it;
}

[[noreturn]] void wrongType(const char* key, const char* type) {
    throw zov::Error(std::string("config.json: \"") + key + "\" is not " + type);
}

std::int64_t integer(const json& v, const char* key) {
    if (!v.is_number_integer()) wrongType(key, "an integer");
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        wrongType(key, "a 64-bit integer");
    return v.get<std::int64_t>();
}
std::int64_t integer(const json& o, const char* key, int) { return integer(member(o, key), key); }

double real(const json& o, const char* key) {
    const auto& v = member(o, key);
    if (!v.is_number()) wrongType(key, "a number");
    return v.get<double>();
}

std::string text(const json& v, const char* key) {
    if (!v.is_string()) wrongType(key, "a string");
    return v.get<std::string>();
}
std::string text(const json& o, const char* key, int) { return text(member(o, key), key); }

const json& array(const json& o, const char* key) {
    const auto& v = member(o, key);
    if (!v.is_array()) wrongType(key, "an array");
    return v;
}

std::vector<std::int64_t> integers(const json& o, const char* key) {
    std::vector<std::int64_t> out;
    for (const auto& v : array(o, key)) out.push_back(integer(v, key));
    return out;
}

std::optional<std::int64_t> optionalInteger(const json& o, const char* key) {
    if (!o.contains(key)) return std::nullopt;
    return integer(o.at(key), key);
}

}  // namespace

LFM3AudioPackConfig LFM3AudioPackConfig::parse(const std::string& jsonText) {
    const json root = json::parse(jsonText);
    LFM3AudioPackConfig c;
    c.hiddenSize = integer(root, "hidden_size", 0);
    c.vocabSize = integer(root, "vocab_size", 0);
    c.headDim = integer(root, "head_dim", 0);
    c.cacheLen = integer(root, "cache_len", 0);
    c.fifoLen = integer(root, "fifo_len", 0);
    c.slidingWindow = integer(root, "sliding_window", 0);
    const auto& rope = member(root, "rope");
    if (!rope.is_object()) wrongType("rope", "an object");
    for (const auto& [name, r] : rope.items()) c.rope[name] = Rope{real(r, "theta"), integer(r, "pairs", 0)};
    const auto& emb = member(root, "embedding");
    c.embedding.file = text(emb, "file", 0);
    c.embedding.shape = integers(emb, "shape");
    for (const auto& s : array(root, "stages")) {
        Stage stage;
        stage.package = text(s, "package", 0);
        for (const auto& f : array(s, "functions")) {
            Function fn;
            fn.name = text(f, "name", 0);
            fn.q = integer(f, "q", 0);
            fn.span = optionalInteger(f, "span");
            fn.role = text(f, "role", 0);
            if (f.contains("calls")) {
                std::vector<std::string> calls;
                for (const auto& n : array(f, "calls")) calls.push_back(text(n, "calls"));
                fn.calls = std::move(calls);
            }
            stage.functions.push_back(std::move(fn));
        }
        c.stages.push_back(std::move(stage));
    }
    const auto& prefill = member(root, "prefill");
    c.prefill.buckets = integers(prefill, "buckets");
    const auto& pad = member(prefill, "pad_first");
    if (!pad.is_boolean()) wrongType("pad_first", "a boolean");
    c.prefill.padFirst = pad.get<bool>();
    if (root.contains("topk"))
        c.topk = TopK{integer(root["topk"], "k", 0), integer(root["topk"], "chunks", 0),
                      integer(root["topk"], "chunk_size", 0)};
    c.head.package = text(member(root, "head"), "package", 0);

    if (c.hiddenSize != 2048 || !c.rope.count("full") || !c.rope.count("sliding") || c.stages.empty())
        throw LFM3AudioError::invalidModel("unexpected backbone pack config");
    return c;
}

LFM3AudioPackConfig LFM3AudioPackConfig::load(const std::filesystem::path& url) {
    std::error_code ec;
    if (!std::filesystem::exists(url, ec)) throw LFM3AudioError::modelNotFound(url.filename().string());
    std::ifstream in(url, std::ios::binary);
    if (!in) throw zov::Error("cannot read " + url.string());
    std::ostringstream s;
    s << in.rdbuf();
    auto config = parse(s.str());
    config.source = url.string();
    return config;
}

std::vector<LFM3AudioPackConfig::CallPlan> LFM3AudioPackConfig::callPlans() const {
    std::vector<CallPlan> plans;
    if (stages.empty()) return plans;
    std::set<std::string> seen;
    for (const auto& f : stages.back().functions) {
        if (f.role != "decode" && f.role != "prefill") continue;
        std::vector<std::string> calls = f.calls ? *f.calls : std::vector<std::string>(stages.size(), f.name);
        std::string key;
        for (std::size_t i = 0; i < calls.size(); ++i) key += (i ? "|" : "") + calls[i];
        if (!seen.insert(key).second) continue;
        plans.push_back(CallPlan{f.q, f.span.value_or(cacheLen), std::move(calls)});
    }
    return plans;
}

}  // namespace zov::speech
