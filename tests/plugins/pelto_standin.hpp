#pragma once
// Form-option scorer stand-in: each option's logit is the number of distinct
// byte values it shares with the context (padded slots -30), and its
// probability the softmax over the live slots (0 for padded ones), so the
// bytes that reached the model decide the choice. Header-only; registered
// in-process.
//
// Knobs (user-defined metadata "fault"): "padded_mass" (0.01 in slot 31),
// "nan" (logit 0 is NaN), "short_logits" (logits of shape [1, 16]).
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/coreml/executor.hpp"

namespace zov::testing::pelto {

namespace cm = zov::platform::coreml;
using nlohmann::json;

inline void registerExecutors() {
    cm::registerExecutor("pelto-bytes", "*", [](const cm::MLExecutorBundle& b) {
        const auto& m = b.description.metadata.creatorDefined;
        const std::string fault = m.count("fault") ? m.at("fault") : "";
        return cm::makeFunctionExecutor([fault](const auto& in, const cm::MLState*) {
            const cm::MLMultiArray context = *in.at("context_ids").multiArrayValue();
            const cm::MLMultiArray options = *in.at("option_ids").multiArrayValue();
            const cm::MLMultiArray mask = *in.at("option_mask").multiArrayValue();
            // Read in place: 224 context bytes, 32 options of 96 bytes and their mask.
            for (const auto& [a, count] : {std::pair{&context, 224}, {&options, 32 * 96}, {&mask, 32}})
                if (a->dataType() != cm::MLMultiArrayDataType::int32 || a->count() < count)
                    throw cm::CoreMLError("pelto stand-in: inputs of other sizes or types");
            std::set<int> contextBytes;
            for (int k = 0; k < 224; ++k)
                if (int v = context.data<std::int32_t>()[k]) contextBytes.insert(v);
            std::vector<double> logits(32, -30.0);
            for (int i = 0; i < 32; ++i) {
                if (mask.data<std::int32_t>()[i] != 1) continue;
                std::set<int> shared;
                for (int k = 0; k < 96; ++k)
                    if (int v = options.data<std::int32_t>()[i * 96 + k]; v && contextBytes.count(v)) shared.insert(v);
                logits[static_cast<std::size_t>(i)] = static_cast<double>(shared.size());
            }
            double sum = 0;
            for (int i = 0; i < 32; ++i)
                if (mask.data<std::int32_t>()[i] == 1) sum += std::exp(logits[static_cast<std::size_t>(i)]);
            cm::MLMultiArray l({1, fault == "short_logits" ? 16 : 32}, cm::MLMultiArrayDataType::float32);
            cm::MLMultiArray p({1, 32}, cm::MLMultiArrayDataType::float32);
            for (int i = 0; i < 32; ++i) {
                if (i < l.shape()[1]) l.data<float>()[i] = static_cast<float>(logits[static_cast<std::size_t>(i)]);
                if (mask.data<std::int32_t>()[i] == 1)
                    p.data<float>()[i] = static_cast<float>(std::exp(logits[static_cast<std::size_t>(i)]) / sum);
            }
            if (fault == "padded_mass") p.data<float>()[31] = 0.01f;
            if (fault == "nan") l.data<float>()[0] = NAN;
            return std::map<std::string, cm::MLFeatureValue>{{"logits", l}, {"probabilities", p}};
        })(b);
    });
}

inline json feature(const std::string& name, const std::string& type, std::vector<long long> shape) {
    return json{{"name", name}, {"type", "multiArray"}, {"dataType", type}, {"shape", shape}};
}

// metadata.json of the scorer; `change` may alter the description first.
inline std::string metadata(const std::string& fault = "", const std::function<void(json&)>& change = {}) {
    json m{{"executor", "pelto-bytes"},
           {"metadata", {{"userDefined", {{"fault", fault}}}}},
           {"inputs", json::array({feature("context_ids", "int32", {1, 224}), feature("option_ids", "int32", {1, 32, 96}),
                                   feature("option_mask", "int32", {1, 32})})},
           {"outputs", json::array({feature("logits", "float32", {1, 32}), feature("probabilities", "float32", {1, 32})})}};
    if (change) change(m);
    return m.dump();
}

}  // namespace zov::testing::pelto
