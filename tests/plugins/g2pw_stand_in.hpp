#pragma once
// Stand-in for the polyphone model "g2pw": it reads the target's token at
// "position_ids" and its neighbours at ±1 in "input_ids", and gives the
// label of the first rule of its table that matches them the score 5, the
// other labels of "phoneme_mask" 1, and the first label outside the mask 9 (so
// a caller that ignores the mask picks a wrong reading). Inputs that break the
// contract are refused (lengths that disagree, a position outside the real
// tokens, a float mask that is not 0/1).
//
// Table (JSON text under "g2pw_table" in the bundle's metadata):
//   {"rules": [{"char": id, "before": id, "after": id, "charIndex": n, "label": n}, ...],
//    "variant": "fail" (every prediction throws) | "noProbs" ("probs" is a number)}
// "before", "after" and "charIndex" are optional. Header-only: tests register
// the executor in-process and write bundles with writeG2pwBundle; the plugin
// serves it to the real binaries.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "platform/coreml/executor.hpp"

namespace zov::test::g2pw {

using namespace platform::coreml;
using Json = nlohmann::json;

inline void refuseUnless(bool ok, const std::string& what) {
    if (!ok) throw CoreMLError("g2pW stand-in refuses its input: " + what);
}

inline std::shared_ptr<MLExecutor> executor(const MLExecutorBundle& bundle) {
    const auto& meta = bundle.description.metadata.creatorDefined;
    const auto found = meta.find("g2pw_table");
    const Json table = found == meta.end() ? Json::object() : Json::parse(found->second);
    return makeFunctionExecutor([table](const std::map<std::string, MLFeatureValue>& in, const MLState*) {
        const std::string variant = table.value("variant", "");
        refuseUnless(variant != "fail", "this variant always fails");
        const MLMultiArray ids = *in.at("input_ids").multiArrayValue();
        const MLMultiArray attention = *in.at("attention_mask").multiArrayValue();
        const MLMultiArray types = *in.at("token_type_ids").multiArrayValue();
        const MLMultiArray mask = *in.at("phoneme_mask").multiArrayValue();
        const std::int64_t length = ids.count();
        refuseUnless(attention.count() == length && types.count() == length, "sentence tensors differ in length");
        refuseUnless(mask.dataType() == MLMultiArrayDataType::float32, "phoneme_mask is not float32");
        const std::int64_t position = in.at("position_ids").multiArrayValue()->operator[](0).int32Value();
        const std::int64_t charIndex = in.at("char_ids").multiArrayValue()->operator[](0).int32Value();
        refuseUnless(position > 0 && position + 1 < length && attention[position].int32Value() == 1 &&
                         attention[position + 1].int32Value() == 1,
                     "position_ids is not a character of the sentence");
        const auto id = [&](std::int64_t at) { return static_cast<std::int64_t>(ids[at].int32Value()); };
        const std::int64_t labels = mask.count();
        std::optional<std::int64_t> picked;
        for (const Json& rule : table.value("rules", Json::array())) {
            if (rule.at("char").get<std::int64_t>() != id(position)) continue;
            if (rule.contains("before") && rule["before"].get<std::int64_t>() != id(position - 1)) continue;
            if (rule.contains("after") && rule["after"].get<std::int64_t>() != id(position + 1)) continue;
            if (rule.contains("charIndex") && rule["charIndex"].get<std::int64_t>() != charIndex) continue;
            picked = rule.at("label").get<std::int64_t>();
            break;
        }
        MLMultiArray probs({1, labels}, MLMultiArrayDataType::float32);
        bool outsideScored = false;
        for (std::int64_t k = 0; k < labels; ++k) {
            const double m = mask[k].doubleValue();
            refuseUnless(m == 0.0 || m == 1.0, "phoneme_mask holds a value other than 0 and 1");
            probs[k] = m == 1.0 ? 1.0 : (outsideScored ? 0.0 : 9.0);
            outsideScored = outsideScored || m == 0.0;
        }
        if (picked && *picked >= 0 && *picked < labels) probs[*picked] = 5.0;
        if (variant == "noProbs") return std::map<std::string, MLFeatureValue>{{"probs", MLFeatureValue::withDouble(0)}};
        return std::map<std::string, MLFeatureValue>{{"probs", MLFeatureValue(probs)}};
    })(bundle);
}

inline Json fixed(const std::string& name, const std::string& dataType, std::vector<std::int64_t> shape) {
    return {{"name", name}, {"type", "multiArray"}, {"dataType", dataType}, {"shape", shape}};
}

// "g2pw.mlmodelc" in `folder`: sentence length `length`, "probs" declaring
// `declaredLabels` (the catalogue's count unless a test wants a mismatch).
inline std::filesystem::path writeG2pwBundle(const std::filesystem::path& folder, std::int64_t labels, const Json& table,
                                             std::int64_t length = 512, std::optional<std::int64_t> declaredLabels = {}) {
    const auto bundle = folder / "g2pw.mlmodelc";
    std::filesystem::create_directories(bundle);
    std::ofstream(bundle / "coremldata.bin") << "stand-in";
    const bool noProbs = table.value("variant", "") == "noProbs";
    Json probs = noProbs ? Json{{"name", "probs"}, {"type", "double"}}
                         : fixed("probs", "float32", {1, declaredLabels.value_or(labels)});
    const Json meta = {
        {"inputs", Json::array({fixed("input_ids", "int32", {1, length}), fixed("attention_mask", "int32", {1, length}),
                                fixed("token_type_ids", "int32", {1, length}), fixed("phoneme_mask", "float32", {1, labels}),
                                fixed("char_ids", "int32", {1}), fixed("position_ids", "int32", {1})})},
        {"outputs", Json::array({probs})},
        {"metadata", {{"userDefined", {{"g2pw_table", table.dump()}}}}}};
    std::ofstream(bundle / "metadata.json") << meta.dump(2);
    return bundle;
}

}  // namespace zov::test::g2pw
