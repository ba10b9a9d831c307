#include "speech/tts/chatterbox/nano/synthesizer.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <unordered_set>

#include "speech/tts/chatterbox/constants.hpp"
#include "speech/tts/chatterbox/ml_support.hpp"

namespace zov::speech {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
namespace K = ChatterboxNanoConstants;
namespace Stages = ChatterboxStages;

namespace {

constexpr std::int64_t kLayerElements = std::int64_t(K::kvHeads) * K::maxContext * K::headDim;  // 1,179,648
constexpr float kMinusInf = -std::numeric_limits<float>::infinity();

bool finite(float v) { return v != kMinusInf && !std::isnan(v); }

// exp(score - max) for finite scores, 0 for the others; returns the total.
float weights(const std::vector<float>& x, std::vector<float>& p) {
    float m = kMinusInf;
    for (float v : x)
        if (v > m) m = v;
    p.assign(x.size(), 0.0f);
    float total = 0;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (finite(x[i])) total += (p[i] = std::exp(x[i] - m));
    return total;
}

}  // namespace

std::int64_t ChatterboxNanoSynthesizer::sample(std::vector<float>& x, const std::vector<std::int64_t>& generated,
                                               float temperature, int topK, float topP, float repetitionPenalty,
                                               SplitMix64& rng) {
    const std::size_t N = x.size();
    if (temperature > 0 && temperature != 1.0f) {
        const float inv = 1.0f / temperature;
        for (float& v : x) v *= inv;
    }
    if (topK >= 1 && std::size_t(topK) < N) {
        std::vector<float> sorted;
        sorted.reserve(N);
        for (float v : x)
            if (!std::isnan(v)) sorted.push_back(v);
        if (std::size_t(topK) <= sorted.size()) {
            std::nth_element(sorted.begin(), sorted.begin() + (topK - 1), sorted.end(), std::greater<float>());
            const float threshold = sorted[std::size_t(topK - 1)];
            for (float& v : x)
                if (v < threshold) v = kMinusInf;
        }
    }
    std::vector<float> p;
    if (topP < 1) {
        const float total = weights(x, p);
        std::vector<std::size_t> order(N);
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return p[a] > p[b]; });
        float running = 0;
        for (std::size_t k = 0; k < N; ++k) {
            running += p[order[k]] / total;
            if (running >= topP) {
                for (std::size_t j = k + 1; j < N; ++j) x[order[j]] = kMinusInf;
                break;
            }
        }
    }
    if (repetitionPenalty != 1.0f) {
        std::unordered_set<std::int64_t> seen;
        for (std::int64_t id : generated) {
            if (id < 0 || std::size_t(id) >= N || !seen.insert(id).second) continue;
            float& v = x[std::size_t(id)];
            if (!std::isfinite(v)) continue;
            v = v < 0 ? v * repetitionPenalty : v / repetitionPenalty;
        }
    }
    const float total = weights(x, p);
    float r = total * static_cast<float>(rng.uniform());
    std::int64_t last = 0;
    for (std::size_t i = 0; i < N; ++i) {
        if (!(p[i] > 0)) continue;
        r -= p[i];
        last = std::int64_t(i);
        if (r <= 0) return last;
    }
    return last;
}

ChatterboxNanoSynthesizer::Result ChatterboxNanoSynthesizer::synthesize(const std::string& text, float temperature,
                                                                        int topK, float topP, float repetitionPenalty,
                                                                        std::uint64_t seed) const {
    const ChatterboxTables::Nano& tables = *models_.tables;
    const ChatterboxTables::Voice& voice = *models_.voice;
    const std::vector<std::int64_t> ids = models_.tokenizer->encode(ChatterboxNanoTokenizer::puncNorm(text));
    const std::int64_t n = std::int64_t(ids.size());
    const std::int64_t c = voice.condEmb.rows;
    const std::int64_t L = c + n + 1;
    if (L > K::prefillLength) throw ChatterboxError::textTooLong(n, K::prefillLength - 1 - c);

    const std::int64_t H = K::hiddenSize;
    MLMultiArray embeds({1, K::prefillLength, H}, MLMultiArrayDataType::float32);
    float* row = embeds.data<float>();
    std::copy(voice.condEmb.values.begin(), voice.condEmb.values.end(), row);
    for (std::int64_t j = 0; j < n; ++j) std::copy_n(tables.textEmb.row(ids[std::size_t(j)]), H, row + (c + j) * H);
    std::copy_n(tables.speechEmb.row(K::startSpeechToken), H, row + (c + n) * H);

    Result result;
    Stages::Clock clock;
    const auto prefillOut = models_.prefill.prediction(MLDictionaryFeatureProvider(
        std::map<std::string, MLMultiArray>{{"inputs_embeds", embeds}, {"input_len", Stages::int32Scalar(std::int32_t(L))}}));
    const std::string missing = "prefill outputs missing";
    const MLMultiArray logitsArray = Stages::output(prefillOut, "logits", missing);
    const MLMultiArray kvK = Stages::output(prefillOut, "kv_k", missing);
    const MLMultiArray kvV = Stages::output(prefillOut, "kv_v", missing);
    std::vector<float> scores = Stages::floats(logitsArray, K::outputVocabSize, "prefill logits");
    result.prefillSeconds = clock.seconds();

    const platform::coreml::MLState state = models_.decode.makeState();
    ChatterboxMLSupport::seedState(state, kvK, kvV, K::layerCount, kLayerElements);

    clock.start();
    std::vector<std::int64_t> sampled;
    std::vector<std::int32_t> speech;
    SplitMix64 rng(seed);
    const std::int64_t maxSteps = std::min<std::int64_t>(K::maxContext - 1 - L, K::maxNewTokens);
    const std::int64_t budget =
        ChatterboxNanoCapacity::generationBudget(models_.capacity, std::int64_t(voice.promptTokens.size()));
    MLMultiArray step({1, 1, H}, MLMultiArrayDataType::float32);
    MLMultiArray curLen({1}, MLMultiArrayDataType::int32);
    const std::vector<std::int64_t> startHistory{K::startSpeechToken};
    for (std::int64_t k = 0;; ++k) {
        const std::int64_t token = sample(scores, sampled.empty() ? startHistory : sampled, temperature, topK, topP,
                                          repetitionPenalty, rng);
        sampled.push_back(token);
        if (token == K::stopSpeechToken) break;
        if (token <= K::speechVocabSize - 1) speech.push_back(std::int32_t(token));
        if (std::int64_t(speech.size()) > budget)
            throw ChatterboxError::generationTooLong(std::int64_t(speech.size()), budget);
        if (k + 1 == maxSteps) break;
        if (token >= tables.speechEmb.rows)
            throw ChatterboxError::processingFailed("sampled token " + std::to_string(token) +
                                                    " has no speech embedding");
        std::copy_n(tables.speechEmb.row(token), H, step.data<float>());
        curLen.data<std::int32_t>()[0] = std::int32_t(L + k);
        const auto out = models_.decode.prediction(
            MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{{"inputs_embeds", step}, {"cur_len", curLen}}),
            state);
        scores = Stages::floats(Stages::output(out, "logits", "decode outputs missing"), K::outputVocabSize,
                                "decode logits");
    }
    result.decodeSteps = std::int64_t(sampled.size());
    result.decodeSeconds = clock.seconds();
    if (speech.empty()) throw ChatterboxError::processingFailed("no speech tokens generated");
    for (int i = 0; i < K::silenceTokenCount; ++i) speech.push_back(K::silenceToken);
    const std::int64_t S = std::int64_t(speech.size());
    result.speechTokenCount = S;

    const std::int64_t N = ChatterboxNanoCapacity::flowTokenBucket(models_.capacity);
    const std::int64_t M = ChatterboxNanoCapacity::melFrameBucket(models_.capacity);
    clock.start();
    const MLMultiArray mel = Stages::runFlow(models_.flow, voice, speech, N, M, rng);
    result.flowSeconds = clock.seconds();
    clock.start();
    result.samples =
        Stages::runVocoder(models_.vocoder, mel, 2 * S, std::int64_t(voice.promptTokens.size()), M, rng);
    result.vocoderSeconds = clock.seconds();
    return result;
}

}  // namespace zov::speech
