// Deterministic stand-ins for the Chatterbox bundles (multilingual and Nano),
// with the tensors of the real contract (chatterbox_bundles.hpp):
//
// - "chatterbox-prefill": reads the text ids (rows marked as text tokens) and
//   the voice tag from "inputs_embeds" and writes them as digits into layer 0
//   of "kv_k" (a header: tag, id count, first text position, then the ids).
//   Its "logits" favour the first text id's speech token in the conditional
//   row only (the unconditional row favours the next token up, so guidance
//   shows); "align_attn" peaks at the first text position.
// - "chatterbox-decode": reads that header back from its state (a zero state
//   stops at once), emits one speech token per further text id, then the stop
//   token; "align_attn" follows the text.
// - "chatterbox-flow": two mel frames a token: the token in bin 0, the
//   speaker embedding's first value in bin 1, "z" in the other bins.
// - "chatterbox-vocoder": 480 samples a mel frame, the token's tone at the
//   bin-1 level, plus faint noise from "noise" (so seeds show).
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>

#include "platform/coreml/executor.hpp"
#include "tests/plugins/chatterbox_bundles.hpp"
#include "tests/plugins/declared_features.hpp"
#include "tests/plugins/standin_inputs.hpp"
#include "tests/plugins/tts_tones.hpp"

using namespace zov::platform::coreml;
namespace cb = zov::testing::chatterbox;
namespace tt = zov::testing::tts_tone;
namespace standin = zov::testing::standin;

namespace {

constexpr std::int64_t kHeader = 3;  // tag, id count, first text position

std::string knob(const MLExecutorBundle& b, const std::string& key) {
    const auto& m = b.description.metadata.creatorDefined;
    const auto it = m.find(key);
    return it == m.end() ? std::string() : it->second;
}

MLMultiArray arrayOf(const std::map<std::string, MLFeatureValue>& in, const std::string& name) {
    return standin::in(in, name);
}

// One stand-in language model; multilingual when its input has two rows.
class LanguageModel : public MLExecutor {
public:
    LanguageModel(const MLExecutorBundle& b, bool prefill)
        : prefill_(prefill),
          stopFirst_(knob(b, "stop_first") == "1"),
          noStop_(knob(b, "no_stop") == "1"),
          repeat_(knob(b, "repeat_token") == "1"),
          shortLogits_(knob(b, "short_logits") == "1") {
        // Rows of one or two batches, each wide enough for the id digits and the voice tag.
        const auto& embeds = standin::input(
            b, "inputs_embeds",
            {{1, 2}, standin::kAny, standin::Extent::atLeast(std::max({cb::kDigits, cb::kTextCol, cb::kVoiceCol}) + 1)});
        batch_ = embeds[0];
        hidden_ = embeds[2];
        logits_ = standin::output(b, "logits", standin::rank(2))[1];
        if (prefill) {
            window_ = embeds[1];
            cacheShape_ = standin::arrayOutput(b, "kv_k");
        }
        if (b.description.output("align_attn")) {
            const auto& align = standin::arrayOutput(b, "align_attn");
            context_ = align.empty() ? 0 : align.back();
        }
    }

    std::map<std::string, MLFeatureValue> predict(const std::map<std::string, MLFeatureValue>& in,
                                                  const MLState* state) override {
        return prefill_ ? runPrefill(in) : runDecode(in, *state);
    }

private:
    struct Text {
        float tag = 0;
        std::int64_t first = 0;
        std::vector<std::int64_t> ids;
    };

    MLMultiArray logitsWith(std::int64_t cond, std::int64_t uncond) const {
        const std::int64_t n = shortLogits_ ? 100 : logits_;
        MLMultiArray out({batch_, n}, MLMultiArrayDataType::float32);
        if (cond >= 0 && cond < n) out.data<float>()[cond] = cb::kPeak;
        if (batch_ == 2 && uncond >= 0 && uncond < n) out.data<float>()[n + uncond] = cb::kPeak;
        return out;
    }

    // Attention of `rows` query rows (per head) peaked at one key position.
    MLMultiArray alignAt(std::int64_t rows, std::int64_t position) const {
        MLMultiArray out(rows == 1 ? Shape{3, context_} : Shape{3, rows, context_}, MLMultiArrayDataType::float32);
        for (std::int64_t r = 0; r < 3 * rows; ++r)
            if (position >= 0 && position < context_) out.data<float>()[r * context_ + position] = 1.0f;
        return out;
    }

    std::map<std::string, MLFeatureValue> runPrefill(const std::map<std::string, MLFeatureValue>& in) const {
        const MLMultiArray embeds = arrayOf(in, "inputs_embeds");
        const std::int64_t L = arrayOf(in, "input_len").data<std::int32_t>()[0];
        const float* row0 = embeds.data<float>();
        Text text;
        text.tag = row0[cb::kVoiceCol];
        text.first = -1;
        for (std::int64_t p = 0; p < std::min(L, window_); ++p) {
            const float* e = row0 + p * hidden_;
            if (e[cb::kTextCol] != 1.0f) continue;
            if (text.first < 0) text.first = p;
            text.ids.push_back(tt::readDigits(e, cb::kDigits));
        }
        MLMultiArray kvK(cacheShape_, MLMultiArrayDataType::float16);
        MLMultiArray kvV(cacheShape_, MLMultiArrayDataType::float16);
        if (kHeader + std::int64_t(text.ids.size()) * cb::kDigits > kvK.count())
            throw CoreMLError("stand-in: the text does not fit layer 0 of kv_k");
        auto* h = kvK.data<Float16>();
        h[0] = Float16(text.tag);
        h[1] = Float16(float(text.ids.size()));
        h[2] = Float16(float(std::max<std::int64_t>(text.first, 0)));
        for (std::size_t j = 0; j < text.ids.size(); ++j) {
            float digits[cb::kDigits];
            tt::writeDigits(digits, text.ids[j], cb::kDigits);
            for (int d = 0; d < cb::kDigits; ++d) h[kHeader + std::int64_t(j) * cb::kDigits + d] = Float16(digits[d]);
        }
        const std::int64_t first = text.ids.empty() ? 6562 : cb::tokenFor(text.ids[0], 0, text.tag);
        const std::int64_t cond = stopFirst_ ? 6562 : first;
        std::map<std::string, MLFeatureValue> out{{"logits", MLFeatureValue(logitsWith(cond, (first + 1) % 6561))},
                                                  {"kv_k", MLFeatureValue(kvK)},
                                                  {"kv_v", MLFeatureValue(kvV)}};
        if (batch_ == 2) out.emplace("align_attn", MLFeatureValue(alignAt(2, std::max<std::int64_t>(text.first, 0))));
        return out;
    }

    std::map<std::string, MLFeatureValue> runDecode(const std::map<std::string, MLFeatureValue>& in,
                                                    const MLState& state) const {
        const MLMultiArray layer0 = state.bufferUnlocked("kv_k_0");
        if (layer0.dataType() != MLMultiArrayDataType::float16 || layer0.count() < kHeader)
            throw CoreMLError("stand-in: kv_k_0 holds no header");
        const Float16* h = layer0.data<Float16>();
        Text text;
        text.tag = float(h[0]);
        const auto n = std::int64_t(std::lround(float(h[1])));
        if (n < 0 || kHeader + n * cb::kDigits > layer0.count()) throw CoreMLError("stand-in: kv_k_0 holds another header");
        text.first = std::lround(float(h[2]));
        for (std::int64_t j = 0; j < n; ++j) text.ids.push_back(tt::readDigits(h + kHeader + j * cb::kDigits, cb::kDigits));
        // The position of the fed token tells the step: L + k.
        const std::int64_t L = text.first + n + (batch_ == 2 ? 2 : 1);
        const std::int64_t j = arrayOf(in, "cur_len").data<std::int32_t>()[0] - L + 1;  // index of the next draw
        std::int64_t token = 6562;
        if (n > 0 && repeat_) token = cb::tokenFor(text.ids[0], 0, text.tag);
        else if (n > 0 && j < n) token = cb::tokenFor(text.ids[std::size_t(j)], j, text.tag);
        else if (n > 0 && noStop_) token = cb::tokenAfterText(j);
        std::map<std::string, MLFeatureValue> out{{"logits", MLFeatureValue(logitsWith(token, -1))}};
        if (batch_ == 2) {
            const std::int64_t reach = noStop_ ? std::max<std::int64_t>(n - 4, 0) : std::max<std::int64_t>(n - 1, 0);
            out.emplace("align_attn", MLFeatureValue(alignAt(1, text.first + std::clamp<std::int64_t>(j, 0, reach))));
        }
        return out;
    }

    bool prefill_, stopFirst_, noStop_, repeat_, shortLogits_;
    std::int64_t batch_ = 1, hidden_ = 0, logits_ = 0, window_ = 0, context_ = 0;
    Shape cacheShape_;
};

std::map<std::string, MLFeatureValue> flow(const std::map<std::string, MLFeatureValue>& in, const MLState*) {
    const MLMultiArray tokens = arrayOf(in, "tokens");
    const MLMultiArray z = arrayOf(in, "z");
    const std::int64_t n = arrayOf(in, "token_len").data<std::int32_t>()[0];
    const float level = arrayOf(in, "embedding").data<float>()[0];
    const std::int64_t M = z.shape()[2];
    MLMultiArray mel({1, 80, M}, MLMultiArrayDataType::float32);
    float* m = mel.data<float>();
    for (std::int64_t f = 0; f < std::min({2 * n, M, 2 * tokens.count()}); ++f) {
        m[f] = float(tokens.data<std::int32_t>()[f / 2]);
        m[M + f] = level;
        for (std::int64_t b = 2; b < 80; ++b) m[b * M + f] = z.data<float>()[b * M + f];
    }
    return {{"mel", MLFeatureValue(mel)}};
}

std::map<std::string, MLFeatureValue> vocoder(const std::map<std::string, MLFeatureValue>& in, const MLState*) {
    const MLMultiArray mel = arrayOf(in, "mel");
    const MLMultiArray noise = arrayOf(in, "noise");
    const std::int64_t M = mel.shape()[2];
    MLMultiArray audio({1, 480 * M}, MLMultiArrayDataType::float32);
    float* a = audio.data<float>();
    const float* m = mel.data<float>();
    for (std::int64_t f = 0; f < M; ++f) {
        const float level = m[M + f];
        if (level != 0.0f)
            tt::writeTone(a + f * 480, 480, tt::toneOf(std::lround(m[f])), level, f * 480);
    }
    for (std::int64_t i = 0; i < std::min(480 * M, noise.count()); ++i) a[i] += 0.001f * noise.data<float>()[i];
    return {{"audio", MLFeatureValue(audio)}};
}

}  // namespace

ZOV_COREML_PLUGIN_ENTRY {
    registrar.add("chatterbox-prefill", "*", [](const MLExecutorBundle& b) {
        return std::make_shared<LanguageModel>(b, true);
    });
    registrar.add("chatterbox-decode", "*", [](const MLExecutorBundle& b) {
        return std::make_shared<LanguageModel>(b, false);
    });
    registrar.add("chatterbox-flow", "*", [](const MLExecutorBundle& b) {
        standin::input(b, "z", {1, 80, standin::kAny});
        return makeFunctionExecutor(flow)(b);
    });
    registrar.add("chatterbox-vocoder", "*", [](const MLExecutorBundle& b) {
        standin::input(b, "mel", {1, standin::Extent::atLeast(2), standin::kAny});
        return makeFunctionExecutor(vocoder)(b);
    });
}
