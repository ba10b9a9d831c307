#pragma once
// Stand-ins for the four G2P bundles, with the models' tensors: int32 ids, a
// float causal mask, flexible lengths. The encoders pass the ids on as their
// hidden states; the decoders read the word back from them and give its next
// phoneme id from the table in the decoder bundle's metadata ("g2p_table",
// JSON text), else spell its letters, then the end id. Inputs that break the
// contract are refused (positions not 2..n+1, a mask not -10000 above the
// diagonal, an attention mask not all 1, a decoder prefix that is not the
// table's). Table "variant": "strided" (float16 logits with padded strides),
// "endless" (never the end id), "tie" (the next id ties with the one after
// it), "fail" (every prediction throws), "flat" (rank-2 logits), "short"
// (logits for one position fewer than asked, from the second step on). Header-only: tests register these
// in-process and write bundles with the helpers below; the plugin serves them.
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/coreml/executor.hpp"

namespace zov::test::g2p {

using namespace platform::coreml;
using Json = nlohmann::json;

inline std::vector<std::int64_t> rowOf(const MLMultiArray& a) {
    std::vector<std::int64_t> v(static_cast<std::size_t>(a.count()));
    for (std::int64_t i = 0; i < a.count(); ++i) v[i] = std::llround(a[i].doubleValue());
    return v;
}

inline void refuseUnless(bool ok, const std::string& what) {
    if (!ok) throw CoreMLError("G2P stand-in refuses its input: " + what);
}

inline MLMultiArray hiddenStates(const MLMultiArray& ids) {
    MLMultiArray out({1, ids.count(), 1}, MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < ids.count(); ++i) out[i] = ids[i].doubleValue();
    return out;
}

// Logits [1, n, V] with the high score on each position's next id.
inline MLMultiArray logitsFor(std::vector<std::int64_t> next, std::int64_t vocabulary, const std::string& variant) {
    if (variant == "short" && next.size() > 1) next.pop_back();
    const auto n = static_cast<std::int64_t>(next.size());
    MLMultiArray out = variant == "strided"
                           ? MLMultiArray({1, n, vocabulary}, MLMultiArrayDataType::float16,
                                          {n * (vocabulary + 5) * 2, (vocabulary + 5) * 2, 2})
                       : variant == "flat" ? MLMultiArray({n, vocabulary}, MLMultiArrayDataType::float32)
                                           : MLMultiArray({1, n, vocabulary}, MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t k = 0; k < vocabulary; ++k) {
            const bool high = k == next[i] || (variant == "tie" && k == next[i] + 1);
            out[i * vocabulary + k] = high ? 8.0 : -1.0 - 0.001 * static_cast<double>(k % 7);
        }
    return out;
}

inline Json tableOf(const MLExecutorBundle& bundle) {
    const auto& meta = bundle.description.metadata.creatorDefined;
    auto it = meta.find("g2p_table");
    return it == meta.end() ? Json::object() : Json::parse(it->second);
}

// Next ids for decoder positions 0..n-1 from the target, checking the prefix.
inline std::vector<std::int64_t> nextIds(const std::vector<std::int64_t>& target, const std::vector<std::int64_t>& prefix,
                                         std::int64_t endId, bool endless) {
    std::vector<std::int64_t> next;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (i >= 1) {
            const std::int64_t expected =
                endless ? (target.empty() ? endId + 1 : target[(i - 1) % target.size()]) : (i - 1 < target.size() ? target[i - 1] : endId);
            refuseUnless(prefix[i] == expected, "decoder ids are not the ones given before");
        }
        next.push_back(endless ? (target.empty() ? endId + 1 : target[i % target.size()]) : (i < target.size() ? target[i] : endId));
    }
    return next;
}

// ---- English ---------------------------------------------------------------

inline std::shared_ptr<MLExecutor> englishEncoder(const MLExecutorBundle&) {
    return makeFunctionExecutor([](const std::map<std::string, MLFeatureValue>& in, const MLState*) {
        const MLMultiArray ids = *in.at("input_ids").multiArrayValue();
        refuseUnless(ids.shape().size() == 2 && ids.shape()[0] == 1, "input_ids is not [1, L]");
        return std::map<std::string, MLFeatureValue>{{"encoder_hidden_states", MLFeatureValue(hiddenStates(ids))}};
    })(MLExecutorBundle{});
}

inline std::shared_ptr<MLExecutor> englishDecoder(const MLExecutorBundle& bundle) {
    const Json table = tableOf(bundle);
    return makeFunctionExecutor([table](const std::map<std::string, MLFeatureValue>& in, const MLState*) {
        const std::string variant = table.value("variant", "");
        refuseUnless(variant != "fail", "this variant always fails");
        const std::int64_t bos = table.value("bos", 1), eos = table.value("eos", 2);
        const auto word = rowOf(*in.at("encoder_hidden_states").multiArrayValue());
        refuseUnless(word.size() >= 2 && word.front() == bos && word.back() == eos, "hidden states lack the start and end ids");
        std::string text;
        for (std::size_t i = 1; i + 1 < word.size(); ++i)
            text += table["graphemes"].value(std::to_string(word[i]), std::string("\x1A"));
        std::vector<std::int64_t> target;
        if (table["words"].contains(text)) {
            target = table["words"][text].get<std::vector<std::int64_t>>();
        } else {
            for (std::size_t i = 1; i + 1 < word.size(); ++i) {
                const std::string letter = table["graphemes"].value(std::to_string(word[i]), std::string());
                if (table["letters"].contains(letter)) target.push_back(table["letters"][letter].get<std::int64_t>());
            }
        }
        const auto prefix = rowOf(*in.at("decoder_input_ids").multiArrayValue());
        const auto n = static_cast<std::int64_t>(prefix.size());
        refuseUnless(n >= 1 && prefix[0] == bos, "decoder ids do not begin with the start id");
        const auto positions = rowOf(*in.at("position_ids").multiArrayValue());
        for (std::int64_t i = 0; i < n; ++i) refuseUnless(i < static_cast<std::int64_t>(positions.size()) && positions[i] == i + 2, "positions are not 2..n+1");
        const MLMultiArray mask = *in.at("causal_mask").multiArrayValue();
        refuseUnless(mask.shape() == Shape{1, n, n}, "causal mask is not [1, n, n]");
        for (std::int64_t i = 0; i < n; ++i)
            for (std::int64_t j = 0; j < n; ++j)
                refuseUnless(mask[std::vector<std::int64_t>{0, i, j}].doubleValue() == (j > i ? -10000.0 : 0.0), "causal mask");
        const auto next = nextIds(target, prefix, eos, variant == "endless");
        return std::map<std::string, MLFeatureValue>{
            {"logits", MLFeatureValue(logitsFor(next, table.value("vocab_size", 64), variant))}};
    })(bundle);
}

// ---- Multilingual ------------------------------------------------------------

inline void refuseUnlessAllOnes(const MLMultiArray& mask, std::int64_t length) {
    refuseUnless(mask.count() == length, "attention mask length");
    for (std::int64_t i = 0; i < mask.count(); ++i) refuseUnless(mask[i].doubleValue() == 1.0, "attention mask is not all 1");
}

inline std::shared_ptr<MLExecutor> multilingualEncoder(const MLExecutorBundle&) {
    return makeFunctionExecutor([](const std::map<std::string, MLFeatureValue>& in, const MLState*) {
        const MLMultiArray ids = *in.at("input_ids").multiArrayValue();
        refuseUnlessAllOnes(*in.at("attention_mask").multiArrayValue(), ids.count());
        return std::map<std::string, MLFeatureValue>{{"last_hidden_state", MLFeatureValue(hiddenStates(ids))}};
    })(MLExecutorBundle{});
}

inline std::shared_ptr<MLExecutor> multilingualDecoder(const MLExecutorBundle& bundle) {
    const Json table = tableOf(bundle);
    return makeFunctionExecutor([table](const std::map<std::string, MLFeatureValue>& in, const MLState*) {
        const std::string variant = table.value("variant", "");
        refuseUnless(variant != "fail", "this variant always fails");
        const auto ids = rowOf(*in.at("encoder_hidden_states").multiArrayValue());
        refuseUnlessAllOnes(*in.at("encoder_attention_mask").multiArrayValue(), static_cast<std::int64_t>(ids.size()));
        std::string text;
        for (std::int64_t id : ids) text += static_cast<char>(id - 3);
        std::vector<std::int64_t> target;
        const Json words = table.value("words", Json::object());
        if (words.contains(text) && words[text].is_array()) {
            target = words[text].get<std::vector<std::int64_t>>();
        } else {
            // The phonemes' bytes from the table, else the word's own letters.
            std::string spoken = text.substr(std::min(text.size(), text.find(": ") + 2));
            if (words.contains(text)) spoken = words[text].get<std::string>();
            for (unsigned char b : spoken) target.push_back(b + 3);
        }
        const auto prefix = rowOf(*in.at("decoder_input_ids").multiArrayValue());
        refuseUnless(!prefix.empty() && prefix[0] == 0, "decoder ids do not begin with 0");
        const auto next = nextIds(target, prefix, 1, variant == "endless");
        return std::map<std::string, MLFeatureValue>{
            {"logits", MLFeatureValue(logitsFor(next, table.value("vocab_size", 300), variant))}};
    })(bundle);
}

inline void registerExecutors(const std::function<void(const std::string&, MLExecutorFactory)>& add) {
    add("G2PEncoder", englishEncoder);
    add("G2PDecoder", englishDecoder);
    add("MultilingualG2PEncoder", multilingualEncoder);
    add("MultilingualG2PDecoder", multilingualDecoder);
}

// ---- Bundles -------------------------------------------------------------------

inline Json feature(const std::string& name, const std::string& dataType, std::size_t rank) {
    Json shape = Json::array(), ranges = Json::array();
    for (std::size_t i = 0; i < rank; ++i) {
        shape.push_back(1);
        ranges.push_back(i == 0 ? Json::array({1, 1}) : Json::array({1, -1}));
    }
    return {{"name", name}, {"type", "multiArray"}, {"dataType", dataType}, {"shape", shape},
            {"shapeConstraint", {{"ranges", ranges}}}};
}

inline void writeBundle(const std::filesystem::path& folder, Json inputs, Json outputs, const Json& table = nullptr) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "coremldata.bin") << "stand-in";
    Json meta = {{"inputs", std::move(inputs)}, {"outputs", std::move(outputs)}};
    if (!table.is_null()) meta["metadata"] = {{"userDefined", {{"g2p_table", table.dump()}}}};
    std::ofstream(folder / "metadata.json") << meta.dump(2);
}

// The English pair in `kokoro`; the table as described at the top.
inline void writeEnglishBundles(const std::filesystem::path& kokoro, const Json& table) {
    const bool strided = table.value("variant", "") == "strided";
    writeBundle(kokoro / "G2PEncoder.mlmodelc", Json::array({feature("input_ids", "int32", 2)}),
                Json::array({feature("encoder_hidden_states", "float32", 3)}));
    writeBundle(kokoro / "G2PDecoder.mlmodelc",
                Json::array({feature("decoder_input_ids", "int32", 2), feature("encoder_hidden_states", "float32", 3),
                             feature("position_ids", "int32", 2), feature("causal_mask", "float32", 3)}),
                Json::array({feature("logits", strided ? "float16" : "float32", 3)}), table);
}

inline void writeMultilingualBundles(const std::filesystem::path& kokoro, const Json& table) {
    const bool strided = table.value("variant", "") == "strided";
    writeBundle(kokoro / "MultilingualG2PEncoder.mlmodelc",
                Json::array({feature("input_ids", "int32", 2), feature("attention_mask", "int32", 2)}),
                Json::array({feature("last_hidden_state", "float32", 3)}));
    writeBundle(kokoro / "MultilingualG2PDecoder.mlmodelc",
                Json::array({feature("decoder_input_ids", "int32", 2), feature("encoder_hidden_states", "float32", 3),
                             feature("encoder_attention_mask", "int32", 2)}),
                Json::array({feature("logits", strided ? "float16" : "float32", 3)}), table);
}

}  // namespace zov::test::g2p
