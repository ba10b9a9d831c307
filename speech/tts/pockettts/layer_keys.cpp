#include "speech/tts/pockettts/layer_keys.hpp"

#include <algorithm>
#include <limits>

#include "platform/coreml/described_memory.hpp"

namespace zov::speech {

namespace {

using platform::coreml::MLFeatureDescription;
using platform::coreml::Shape;

std::optional<std::int64_t> parseInteger(const std::string& s, bool allowSign) {
    std::size_t at = 0;
    bool negative = false;
    if (allowSign && !s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        at = 1;
    }
    if (at == s.size()) return std::nullopt;
    std::int64_t v = 0;
    for (; at < s.size(); ++at) {
        if (s[at] < '0' || s[at] > '9') return std::nullopt;
        const int d = s[at] - '0';
        if (v > (std::numeric_limits<std::int64_t>::max() - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return negative ? -v : v;
}

// Numeric order by key (absent last), then by name.
template <class Key>
void sortByKey(std::vector<std::string>& names, Key key) {
    std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        const auto ka = key(a).value_or(std::numeric_limits<std::int64_t>::max());
        const auto kb = key(b).value_or(std::numeric_limits<std::int64_t>::max());
        if (ka != kb) return ka < kb;
        return a < b;
    });
}

const Shape* shapeOf(const MLFeatureDescription& f) {
    return f.multiArrayConstraint ? &f.multiArrayConstraint->shape : nullptr;
}

std::string shapeText(const Shape& shape) {
    std::string out = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) out += (i ? ", " : "") + std::to_string(shape[i]);
    return out + "]";
}

const char* const kCanonicalStateOrder[] = {
    "upsample_partial", "attn0_cache",      "attn0_offset",     "attn1_cache",      "attn1_offset",
    "conv0_prev",       "conv0_first",      "convtr0_partial",  "res0_conv0_prev",  "res0_conv0_first",
    "res0_conv1_prev",  "res0_conv1_first", "convtr1_partial",  "res1_conv0_prev",  "res1_conv0_first",
    "res1_conv1_prev",  "res1_conv1_first", "convtr2_partial",  "res2_conv0_prev",  "res2_conv0_first",
    "res2_conv1_prev",  "res2_conv1_first", "conv_final_prev",  "conv_final_first",
};

}  // namespace

namespace PocketTtsKeyNames {

std::optional<std::int64_t> cacheLayerIndex(const std::string& name) {
    static const std::string prefix = "new_cache_";
    if (name.rfind(prefix, 0) != 0) return std::nullopt;
    const std::size_t end = name.find('_', prefix.size());
    const auto n = parseInteger(name.substr(prefix.size(), end == std::string::npos ? end : end - prefix.size()),
                                true);
    if (!n) return std::nullopt;
    return (*n - 1) / 2;
}

std::optional<std::int64_t> trailingNumber(const std::string& name) {
    std::size_t start = name.size();
    while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
    return parseInteger(name.substr(start), false);
}

}  // namespace PocketTtsKeyNames

PocketTtsLayerKeys PocketTtsLayerKeys::discover(const platform::coreml::MLModelDescription& description,
                                                ModelKind kind, int expectedLayers, const std::string& modelName) {
    static const Shape cacheShape = {2, 1, 512, 16, 64}, positionShape = {1}, hiddenShape = {1, 1, 1024},
                       eosShape = {1, 1, 1};
    PocketTtsLayerKeys keys;
    for (const auto& out : description.outputs) {
        const Shape* shape = shapeOf(out);
        if (!shape) continue;
        if (*shape == cacheShape)
            keys.cacheKeys.push_back(out.name);
        else if (*shape == positionShape)
            keys.positionKeys.push_back(out.name);
        else if (*shape == hiddenShape)
            keys.transformerOut = out.name;
        else if (*shape == eosShape)
            keys.eosLogit = out.name;
    }
    sortByKey(keys.cacheKeys, PocketTtsKeyNames::cacheLayerIndex);
    sortByKey(keys.positionKeys, PocketTtsKeyNames::trailingNumber);
    const std::string on = "PocketTTS layer-key discovery on " + modelName + ": ";
    const auto caches = static_cast<std::int64_t>(keys.cacheKeys.size());
    const auto positions = static_cast<std::int64_t>(keys.positionKeys.size());
    if (caches != expectedLayers)
        throw DiscoveryError(on + "expected " + std::to_string(expectedLayers) + " cache outputs, found " +
                             std::to_string(caches));
    if (positions != expectedLayers)
        throw DiscoveryError(on + std::to_string(caches) + " cache outputs but " + std::to_string(positions) +
                             " position outputs");
    if (kind == ModelKind::flowlm) {
        if (!keys.transformerOut || !keys.eosLogit)
            throw DiscoveryError("PocketTTS " + modelName + " missing flowlm outputs (transformer=" +
                                 (keys.transformerOut ? "true" : "false") + ", eos=" +
                                 (keys.eosLogit ? "true" : "false") + ")");
    } else {
        keys.transformerOut.reset();
        keys.eosLogit.reset();
    }
    return keys;
}

PocketTtsLayerKeys PocketTtsLayerKeys::aneKeys(int layers, ModelKind kind) {
    PocketTtsLayerKeys keys;
    keys.vCacheKeys.emplace();
    for (int i = 0; i < layers; ++i) {
        keys.cacheKeys.push_back("new_k_cache" + std::to_string(i));
        keys.vCacheKeys->push_back("new_v_cache" + std::to_string(i));
        keys.positionKeys.push_back("new_position" + std::to_string(i));
    }
    if (kind == ModelKind::flowlm) {
        keys.transformerOut = "transformer_out";
        keys.eosLogit = "is_eos";
    }
    return keys;
}

PocketTtsMimiKeys PocketTtsMimiKeys::discover(const platform::coreml::MLModel& model,
                                              platform::coreml::DescribedMemory& memory) {
    auto keys = discover(model.modelDescription());
    memory.chargeTo((model.bundlePath() / "metadata.json").string());
    for (const auto& [name, shape] : keys.stateShapes)
        memory.add("Mimi state \"" + name + "\"", shape, platform::coreml::MLMultiArrayDataType::float32, 2);
    return keys;
}

PocketTtsMimiKeys PocketTtsMimiKeys::discover(const platform::coreml::MLModelDescription& description) {
    static const Shape audioShape = {1, 1, 1920};
    PocketTtsMimiKeys keys;
    const MLFeatureDescription* audio = nullptr;
    for (const auto& out : description.outputs)
        if (const Shape* s = shapeOf(out); s && *s == audioShape) {
            audio = &out;
            break;
        }
    if (!audio) throw DiscoveryError("PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output");
    keys.audioOutput = audio->name;
    for (const auto& in : description.inputs)
        if (const Shape* s = shapeOf(in); s && in.name != "latent") keys.stateShapes[in.name] = *s;

    std::map<std::string, std::string> sameName;
    std::map<Shape, std::vector<std::string>> candidates;
    for (const auto& out : description.outputs) {
        if (&out == audio) continue;
        if (keys.stateShapes.count(out.name))
            sameName[out.name] = out.name;
        else if (const Shape* s = shapeOf(out))
            candidates[*s].push_back(out.name);
    }
    for (auto& [shape, names] : candidates) sortByKey(names, PocketTtsKeyNames::trailingNumber);

    for (const char* name : kCanonicalStateOrder) {
        const auto state = keys.stateShapes.find(name);
        if (state == keys.stateShapes.end()) continue;
        if (sameName.count(name)) {
            keys.stateMapping.emplace_back(name, name);
            continue;
        }
        auto& pool = candidates[state->second];
        if (pool.empty())
            throw DiscoveryError("PocketTTS Mimi decoder: no output of shape " + shapeText(state->second) +
                                 " for state input '" + name + "'");
        keys.stateMapping.emplace_back(name, pool.front());
        pool.erase(pool.begin());
    }
    return keys;
}

}  // namespace zov::speech
