#include "speech/tts/chatterbox/synthesizer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_set>

#include "platform/text/text.hpp"
#include "speech/tts/chatterbox/alignment_analyzer.hpp"
#include "speech/tts/chatterbox/constants.hpp"
#include "speech/tts/chatterbox/ml_support.hpp"

namespace zov::speech {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
namespace C = ChatterboxConstants;
namespace Stages = ChatterboxStages;

namespace {

constexpr std::int64_t kSynthesizerLayerElements = 2LL * C::kvHeads * C::maxContext * C::headDim;  // 2,097,152
constexpr std::int64_t kLogits = C::outputVocabSize;

void addRow(float* dst, const float* src, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) dst[i] += src[i];
}

// Row `r` of the head-averaged attention over the first `contextLen` keys.
std::vector<float> averagedRow(const std::vector<float>& a, std::int64_t base, std::int64_t headStride,
                               std::int64_t contextLen) {
    std::vector<float> row(static_cast<std::size_t>(contextLen));
    for (std::int64_t i = 0; i < contextLen; ++i)
        row[std::size_t(i)] = (a[std::size_t(base + i)] + a[std::size_t(base + headStride + i)] +
                               a[std::size_t(base + 2 * headStride + i)]) / 3;
    return row;
}

}  // namespace

std::int64_t ChatterboxSynthesizer::sample(std::vector<float>& x, const std::vector<std::int64_t>& generated,
                                           float temperature, float repetitionPenalty, float minP, float topP,
                                           SplitMix64& rng) {
    const std::size_t N = x.size();
    if (repetitionPenalty != 1.0f) {
        std::unordered_set<std::int64_t> seen;
        for (std::int64_t id : generated) {
            if (id < 0 || std::size_t(id) >= N || !seen.insert(id).second) continue;
            float& v = x[std::size_t(id)];
            v = v < 0 ? v * repetitionPenalty : v / repetitionPenalty;
        }
    }
    if (temperature != 1.0f && N > 0) {
        const float t = temperature <= 0.000001f ? 0.000001f : temperature;
        const float inv = 1.0f / t;
        for (float& v : x) v *= inv;
    }
    float m = -std::numeric_limits<float>::infinity();
    for (float v : x) m = std::max(m, v);
    std::vector<float> p(N);
    float s = 0;
    for (std::size_t i = 0; i < N; ++i) {
        p[i] = std::exp(x[i] - m);
        s += p[i];
    }
    for (float& v : p) v /= s;
    if (minP > 0) {
        float pmax = 0;
        for (float v : p) pmax = std::max(pmax, v);
        float kept = 0;
        for (float& v : p) {
            if (v < minP * pmax) v = 0;
            else kept += v;
        }
        for (float& v : p) v /= kept;
    }
    if (topP < 1) {
        std::vector<std::size_t> order(N);
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return p[a] > p[b]; });
        float sum = 0;
        std::size_t k = 0;
        for (; k < N; ++k) {
            sum += p[order[k]];
            if (sum >= topP) {
                ++k;
                break;
            }
        }
        for (; k < N; ++k) p[order[k]] = 0;
        for (float& v : p) v /= sum;
    }
    float u = rng.uniformFloat();
    std::int64_t last = 0;
    for (std::size_t i = 0; i < N; ++i) {
        if (!(p[i] > 0)) continue;
        last = std::int64_t(i);
        u -= p[i];
        if (u <= 0) return std::int64_t(i);
    }
    return last;
}

ChatterboxSynthesizer::Result ChatterboxSynthesizer::synthesize(const std::string& text, const std::string& language,
                                                                float cfgWeight, float temperature,
                                                                float repetitionPenalty, float minP, float topP,
                                                                std::uint64_t seed) const {
    const ChatterboxTables& tables = *models_.tables;
    const ChatterboxTables::Voice& voice = *models_.voice;
    const std::string code = text::toLower(language);
    if (!C::isSupportedLanguage(code)) throw ChatterboxError::unsupportedLanguage(code);

    std::vector<std::int64_t> textIds{C::startTextToken};
    for (std::int64_t id : models_.tokenizer->encode(ChatterboxTokenizer::puncNorm(text), code)) textIds.push_back(id);
    textIds.push_back(C::stopTextToken);
    const std::int64_t T = std::int64_t(textIds.size());
    const std::int64_t c = voice.condEmb.rows;
    const std::int64_t L = c + T + 2;
    if (L > C::prefillLength) throw ChatterboxError::textTooLong(T, C::prefillLength - 2 - c);

    // Prefill input: conditioning, text (row 0 only gets the token embedding), two speech starts.
    const std::int64_t H = C::hiddenSize;
    MLMultiArray embeds({2, C::prefillLength, H}, MLMultiArrayDataType::float32);
    for (std::int64_t b = 0; b < 2; ++b) {
        float* row = embeds.data<float>() + b * C::prefillLength * H;
        for (std::int64_t i = 0; i < c; ++i) std::copy_n(voice.condEmb.row(i), H, row + i * H);
        for (std::int64_t j = 0; j < T; ++j) {
            float* dst = row + (c + j) * H;
            std::copy_n(tables.textPos.row(j), H, dst);
            if (b == 0) addRow(dst, tables.textEmb.row(textIds[std::size_t(j)]), H);
        }
        for (std::int64_t k = 0; k < 2; ++k) {
            float* dst = row + (c + T + k) * H;
            std::copy_n(tables.speechEmb.row(C::startSpeechToken), H, dst);
            addRow(dst, tables.speechPos.row(0), H);
        }
    }
    Result result;
    Stages::Clock clock;
    const auto prefillOut =
        Stages::runLanguageModel(models_.prefill, embeds, "input_len", Stages::int32Scalar(std::int32_t(L)));
    const std::string missing = "prefill outputs missing";
    const MLMultiArray logitsArray = Stages::output(prefillOut, "logits", missing);
    const MLMultiArray alignArray = Stages::output(prefillOut, "align_attn", missing);
    const MLMultiArray kvK = Stages::output(prefillOut, "kv_k", missing);
    const MLMultiArray kvV = Stages::output(prefillOut, "kv_v", missing);
    result.prefillSeconds = clock.seconds();

    const platform::coreml::MLState state = models_.decode.makeState();
    ChatterboxMLSupport::seedState(state, kvK, kvV, C::layerCount, kSynthesizerLayerElements);

    clock.start();
    ChatterboxAlignmentAnalyzer analyzer(c, c + T, C::stopSpeechToken);
    std::vector<float> logits = Stages::floats(logitsArray, 2 * kLogits, "prefill logits");
    const std::vector<float> prefillAlign = Stages::floats(alignArray, 3 * 2 * C::maxContext, "prefill align_attn");
    std::vector<std::vector<float>> rows{averagedRow(prefillAlign, 0, 2 * C::maxContext, L),
                                         averagedRow(prefillAlign, C::maxContext, 2 * C::maxContext, L)};

    std::vector<std::int64_t> generated{C::startSpeechToken};
    std::vector<std::int32_t> speech;
    SplitMix64 rng(seed);
    const std::int64_t maxSteps = std::min<std::int64_t>(C::maxContext - 1 - L, C::maxNewTokens);
    MLMultiArray step({2, 1, H}, MLMultiArrayDataType::float32);
    MLMultiArray curLen({1}, MLMultiArrayDataType::int32);
    std::vector<float> mixed(static_cast<std::size_t>(kLogits));
    std::int64_t steps = 0;
    for (std::int64_t k = 0;; ++k) {
        for (std::int64_t i = 0; i < kLogits; ++i) {
            const float cond = logits[std::size_t(i)];
            mixed[std::size_t(i)] = cond + cfgWeight * (cond - logits[std::size_t(kLogits + i)]);
        }
        analyzer.step(mixed, rows, generated.back());
        const std::int64_t t = sample(mixed, generated, temperature, repetitionPenalty, minP, topP, rng);
        generated.push_back(t);
        steps = k + 1;
        if (t == C::stopSpeechToken) break;
        if (t <= C::speechVocabSize - 1) speech.push_back(std::int32_t(t));
        if (t >= tables.speechEmb.rows || k + 1 >= tables.speechPos.rows)
            throw ChatterboxError::processingFailed("sampled token " + std::to_string(t) +
                                                    " has no speech embedding");
        float* s = step.data<float>();
        std::copy_n(tables.speechEmb.row(t), H, s);
        addRow(s, tables.speechPos.row(k + 1), H);
        std::copy_n(s, H, s + H);
        curLen.data<std::int32_t>()[0] = std::int32_t(L + k);
        const auto out = Stages::runLanguageModel(models_.decode, step, "cur_len", curLen, &state);
        const MLMultiArray stepLogits = Stages::output(out, "logits", "decode outputs missing");
        const MLMultiArray stepAlign = Stages::output(out, "align_attn", "decode outputs missing");
        logits = Stages::floats(stepLogits, 2 * kLogits, "decode logits");
        const std::int64_t contextLen = L + k + 1;
        const std::vector<float> a = Stages::floats(stepAlign, 2 * C::maxContext + contextLen, "decode align_attn");
        rows = {averagedRow(a, 0, C::maxContext, contextLen)};
        if (k + 1 == maxSteps) break;
    }
    result.decodeSteps = steps;
    result.decodeSeconds = clock.seconds();

    if (speech.empty()) throw ChatterboxError::processingFailed("no speech tokens generated");
    const std::int64_t P = std::int64_t(voice.promptTokens.size());
    if (P + std::int64_t(speech.size()) > C::flowTokenBucket)
        throw ChatterboxError::generationTooLong(std::int64_t(speech.size()), C::flowTokenBucket - P);
    result.speechTokenCount = std::int64_t(speech.size());

    clock.start();
    const MLMultiArray mel = Stages::runFlow(models_.flow, voice, speech, C::flowTokenBucket, C::melFrameBucket, rng);
    result.flowSeconds = clock.seconds();
    clock.start();
    result.samples = Stages::runVocoder(models_.vocoder, mel, 2 * std::int64_t(speech.size()), P, C::melFrameBucket, rng);
    result.vocoderSeconds = clock.seconds();
    return result;
}

}  // namespace zov::speech
