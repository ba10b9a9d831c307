// Deterministic stand-ins for the NeuTTS-2E bundles, with the tensors of the
// real contract (neutts_bundles.hpp):
//
// - "neutts-prefill": the prompt ids into layer 0 of "kv_k" (float32, 28
//   layers of 1,048,576 values), the prompt length at the start of every
//   layer of "kv_k" and "kv_v", and at the end of every layer a mark of its
//   own (which cache, which layer); "logits_last" (half floats) offers draw 0.
// - "neutts-decode": reads the prompt back from its half-float state (every
//   layer of both caches must agree on its length and hold its own mark, so a
//   layer seeded from the other cache or from another layer fails the
//   synthesis), and offers the code of the next draw, and
//   the end token from draw min(text length, 10) on (unless "no_end"). It keeps
//   in "kv_v_0" the steps it ran, the id it offered last and a drift: how far
//   the fed ids strayed from the offered ones, plus one for every step out of
//   order. The drift shifts every later code, so a stale or repeated token or
//   a dropped or doubled step changes the speech.
// - "neutts-codec": 480 samples a code, the code's tone.
#include <cmath>
#include <map>
#include <memory>
#include <string>

#include "platform/coreml/executor.hpp"
#include "tests/plugins/declared_features.hpp"
#include "tests/plugins/standin_inputs.hpp"
#include "tests/plugins/neutts_bundles.hpp"
#include "tests/plugins/tts_tones.hpp"

using namespace zov::platform::coreml;
namespace nt = zov::testing::neutts;
namespace tt = zov::testing::tts_tone;
namespace standin = zov::testing::standin;

namespace {

constexpr std::int64_t kLayer = 4 * 2048 * 128;
constexpr int kLayers = 28;

// The mark at the end of layer `layer` of "kv_k" (key) or "kv_v": whole and small, exact in half floats.
float layerMark(bool key, std::int64_t layer) { return float((key ? 1 : 64) + layer); }

std::string knob(const MLExecutorBundle& b, const std::string& key) {
    const auto& m = b.description.metadata.creatorDefined;
    const auto it = m.find(key);
    return it == m.end() ? std::string() : it->second;
}

MLMultiArray arrayOf(const std::map<std::string, MLFeatureValue>& in, const std::string& name) {
    return standin::in(in, name);
}

struct Prompt {
    std::vector<std::int64_t> text;
    std::int64_t voice = 0;
    std::int64_t length = 0;
};

class LanguageModel : public MLExecutor {
public:
    LanguageModel(const MLExecutorBundle& b, bool prefill)
        : prefill_(prefill),
          ids_{std::stoll(knob(b, "speech_0")), std::stoll(knob(b, "text_start")), std::stoll(knob(b, "text_end")),
               std::stoll(knob(b, "generation_start")), std::stoll(knob(b, "end"))},
          noEnd_(!knob(b, "no_end").empty()),
          noLogits_(!knob(b, "no_logits").empty()),
          float64_(!knob(b, "float64_logits").empty()) {
        const auto* logits = standin::optionalOutput(b, prefill ? "logits_last" : "logits", standin::rank(2));
        vocab_ = logits ? (*logits)[1] : ids_.end + 1;
        // The prefill writes the prompt into layer 0 and marks the end of every layer.
        if (prefill) cacheShape_ = standin::output(b, "kv_k", {standin::kAny, 4, 2048, 128});
    }

    std::map<std::string, MLFeatureValue> predict(const std::map<std::string, MLFeatureValue>& in,
                                                  const MLState* state) override {
        return prefill_ ? runPrefill(in) : runDecode(in, *state);
    }

private:
    Prompt parse(const std::vector<std::int64_t>& ids) const {
        Prompt p;
        p.length = std::int64_t(ids.size());
        bool inText = false;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (ids[i] == ids_.textStart) inText = true;
            else if (ids[i] == ids_.textEnd) inText = false;
            else if (inText) p.text.push_back(ids[i]);
            else if (ids[i] == ids_.generationStart && i + 1 < ids.size()) p.voice = ids[i + 1] - ids_.speech0;
        }
        return p;
    }

    // Scores for draw j: its code, and the end token when offered.
    MLFeatureValue logitsFor(const Prompt& p, std::int64_t j, MLMultiArrayDataType type, std::int64_t drift = 0) const {
        MLMultiArray out({1, vocab_}, type);
        const std::int64_t speech = ids_.speech0 + (nt::codeAt(p.text, p.voice, j) + drift) % nt::kCodes;
        if (speech < vocab_) out[speech] = nt::kSpeechPeak;
        if (!noEnd_ && j >= nt::endFrom(p.text) && ids_.end < vocab_) out[ids_.end] = nt::kEndPeak;
        return MLFeatureValue(out);
    }

    std::map<std::string, MLFeatureValue> runPrefill(const std::map<std::string, MLFeatureValue>& in) const {
        const MLMultiArray idsArray = arrayOf(in, "input_ids");
        const std::int32_t* idsIn = idsArray.data<std::int32_t>();
        const std::int32_t L = arrayOf(in, "input_len").data<std::int32_t>()[0];
        if (L < 0 || L > idsArray.count() || 1 + std::int64_t(L) * nt::kDigits > kLayer)
            throw CoreMLError("stand-in: input_len " + std::to_string(L) + " is past the prompt");
        const std::vector<std::int64_t> ids(idsIn, idsIn + L);
        MLMultiArray kvK(cacheShape_, MLMultiArrayDataType::float32);
        MLMultiArray kvV(cacheShape_, MLMultiArrayDataType::float32);
        float* layer0 = kvK.data<float>();
        for (std::int64_t l = 0; l < cacheShape_[0]; ++l) {
            kvK.data<float>()[l * kLayer] = float(L);
            kvV.data<float>()[l * kLayer] = float(L);
            kvK.data<float>()[(l + 1) * kLayer - 1] = layerMark(true, l);
            kvV.data<float>()[(l + 1) * kLayer - 1] = layerMark(false, l);
        }
        for (std::int32_t i = 0; i < L; ++i) tt::writeDigits(layer0 + 1 + i * nt::kDigits, ids[std::size_t(i)], nt::kDigits);
        return {{"logits_last", logitsFor(parse(ids), 0, MLMultiArrayDataType::float16)},
                {"kv_k", MLFeatureValue(kvK)},
                {"kv_v", MLFeatureValue(kvV)}};
    }

    std::map<std::string, MLFeatureValue> runDecode(const std::map<std::string, MLFeatureValue>& in,
                                                    const MLState& state) const {
        // Every layer is read at its start and its end.
        for (const bool key : {true, false})
            for (int l = 0; l < kLayers; ++l) {
                const std::string name = (key ? "kv_k_" : "kv_v_") + std::to_string(l);
                const MLMultiArray layer = state.bufferUnlocked(name);
                if (layer.dataType() != MLMultiArrayDataType::float16 || layer.count() < kLayer)
                    throw CoreMLError("stand-in: " + name + " is not a layer of half floats");
            }
        const MLMultiArray layer0 = state.bufferUnlocked("kv_k_0");
        const Float16* h = layer0.data<Float16>();
        const auto L = std::int64_t(std::lround(float(h[0])));
        if (L < 0 || 1 + L * nt::kDigits > kLayer) throw CoreMLError("stand-in: kv_k_0 holds no prompt");
        std::vector<std::int64_t> ids;
        for (std::int64_t i = 0; i < L; ++i) ids.push_back(tt::readDigits(h + 1 + i * nt::kDigits, nt::kDigits));
        const Prompt p = parse(ids);
        for (const bool key : {true, false})
            for (int l = 0; l < kLayers; ++l) {
                const std::string name = (key ? "kv_k_" : "kv_v_") + std::to_string(l);
                const Float16* layer = state.bufferUnlocked(name).data<Float16>();
                if (std::lround(float(layer[0])) != L)
                    throw CoreMLError("stand-in: " + name + " holds another prompt");
                if (float(layer[kLayer - 1]) != layerMark(key, l))
                    throw CoreMLError("stand-in: " + name + " holds another layer's cache");
            }
        // The token fed at position L + j - 1 was draw j - 1.
        const std::int64_t j = arrayOf(in, "cur_len").data<std::int32_t>()[0] - L + 1;
        Float16* history = state.bufferUnlocked("kv_v_0").data<Float16>() + 1;
        const std::int64_t steps = tt::readDigits(history, nt::kDigits);
        const std::int64_t offered = steps == 0 ? ids_.speech0 + nt::codeAt(p.text, p.voice, 0)
                                                : tt::readDigits(history + nt::kDigits, nt::kDigits);
        const std::int64_t fed = arrayOf(in, "input_ids").data<std::int32_t>()[0];
        const std::int64_t drift = (tt::readDigits(history + 2 * nt::kDigits, nt::kDigits) + (fed - offered) +
                                    (steps == j - 1 ? 0 : 1) + 2 * nt::kCodes) %
                                   nt::kCodes;
        tt::writeDigits(history, steps + 1, nt::kDigits);
        tt::writeDigits(history + nt::kDigits, ids_.speech0 + (nt::codeAt(p.text, p.voice, j) + drift) % nt::kCodes,
                        nt::kDigits);
        tt::writeDigits(history + 2 * nt::kDigits, drift, nt::kDigits);
        if (noLogits_) return {{"hidden", MLFeatureValue(MLMultiArray({1, 8}, MLMultiArrayDataType::float32))}};
        return {{"logits",
                 logitsFor(p, j, float64_ ? MLMultiArrayDataType::float64 : MLMultiArrayDataType::float32, drift)}};
    }

    bool prefill_;
    nt::Ids ids_;
    bool noEnd_, noLogits_, float64_;
    std::int64_t vocab_ = 0;
    Shape cacheShape_;
};

std::map<std::string, MLFeatureValue> codec(const std::map<std::string, MLFeatureValue>& in, const MLState*) {
    const MLMultiArray codes = arrayOf(in, "codes");
    const std::int64_t n = codes.shape()[1];
    MLMultiArray audio({1, 480 * n}, MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < n; ++i)
        tt::writeTone(audio.data<float>() + i * 480, 480, tt::toneOf(codes.data<std::int32_t>()[i]), nt::kCodecAmplitude,
                      i * 480);
    return {{"audio", MLFeatureValue(audio)}};
}

}  // namespace

ZOV_COREML_PLUGIN_ENTRY {
    registrar.add("neutts-prefill", "*", [](const MLExecutorBundle& b) { return std::make_shared<LanguageModel>(b, true); });
    registrar.add("neutts-decode", "*", [](const MLExecutorBundle& b) { return std::make_shared<LanguageModel>(b, false); });
    registrar.add("neutts-codec", "*", [](const MLExecutorBundle& b) {
        standin::input(b, "codes", standin::rank(2));
        return makeFunctionExecutor(codec)(b);
    });
}
