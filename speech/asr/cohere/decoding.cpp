// Cohere encoder run and cache-external greedy decoding.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "speech/asr/cohere/pipeline.hpp"

namespace zov::speech {

namespace coreml = platform::coreml;
using coreml::MLDictionaryFeatureProvider;
using coreml::MLFeatureValue;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

namespace {

constexpr float kMasked = -10000.0f;

void setMasked(const MLMultiArray& a, std::int64_t from, std::int64_t to) {
    for (std::int64_t i = from; i < to; ++i) {
        switch (a.dataType()) {
        case MLMultiArrayDataType::float16: a.data<coreml::Float16>()[a.offsetOf(i)] = coreml::toHalf(kMasked); break;
        case MLMultiArrayDataType::float32: a.data<float>()[a.offsetOf(i)] = kMasked; break;
        default: a.setValueAtOffset(a.offsetOf(i), kMasked);
        }
    }
}

MLMultiArray int32Array(std::int32_t v, coreml::Shape shape) {
    MLMultiArray a(shape, MLMultiArrayDataType::int32);
    a.data<std::int32_t>()[0] = v;
    return a;
}

std::string cacheName(char kind, std::int64_t layer) { return std::string(1, kind) + "_cache_" + std::to_string(layer); }

}  // namespace

std::int64_t CoherePipeline::encoderValidFrames(std::int64_t featureLength, std::int64_t encoderSeqLen,
                                                std::int64_t melFrames, std::int64_t encoderFrames) {
    const double v = std::ceil(static_cast<double>(featureLength) * static_cast<double>(encoderFrames) /
                               static_cast<double>(melFrames));
    std::int64_t frames = std::isfinite(v) && v < 9e18 ? static_cast<std::int64_t>(std::max(v, -9e18)) : encoderSeqLen;
    return std::max<std::int64_t>(std::min(frames, encoderSeqLen), 1);
}

void CoherePipeline::zeroFill(const MLMultiArray& a) {
    if (a.isDense() && (a.dataType() == MLMultiArrayDataType::float16 || a.dataType() == MLMultiArrayDataType::float32 ||
                        a.dataType() == MLMultiArrayDataType::int32)) {
        std::memset(a.dataPointer(), 0, static_cast<std::size_t>(a.count()) * coreml::elementSize(a.dataType()));
        return;
    }
    for (std::int64_t i = 0; i < a.count(); ++i) a.setValueAtOffset(a.offsetOf(i), 0);
}

MLMultiArray CoherePipeline::buildCrossAttentionMask(std::int64_t encoderSeqLen, std::int64_t encoderValid,
                                                     MLMultiArrayDataType dtype) {
    MLMultiArray mask({1, 1, 1, encoderSeqLen}, dtype);
    zeroFill(mask);
    setMasked(mask, std::min(encoderSeqLen, std::max<std::int64_t>(encoderValid, 0)), encoderSeqLen);
    return mask;
}

MLMultiArray CoherePipeline::buildSelfAttentionMask(std::int64_t step, std::int64_t length, bool useStatic,
                                                    MLMultiArrayDataType dtype) {
    MLMultiArray mask({1, 1, 1, useStatic ? length : step + 1}, dtype);
    zeroFill(mask);
    if (useStatic) setMasked(mask, std::min(step + 1, length), length);
    return mask;
}

std::vector<float> CoherePipeline::copyLogitsFloat32(const MLMultiArray& a) {
    std::vector<float> out(static_cast<std::size_t>(a.count()));
    if (a.isDense() && a.dataType() == MLMultiArrayDataType::float32) {
        std::memcpy(out.data(), a.dataPointer(), out.size() * sizeof(float));
    } else if (a.isDense() && a.dataType() == MLMultiArrayDataType::float16) {
        const auto* h = a.data<coreml::Float16>();
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = coreml::fromHalf(h[i]);
    } else {
        for (std::int64_t i = 0; i < a.count(); ++i) out[static_cast<std::size_t>(i)] = static_cast<float>(a.valueAtOffset(a.offsetOf(i)));
    }
    return out;
}

void CoherePipeline::applyRepetitionPenalty(std::vector<float>& logits, const std::vector<std::int64_t>& history,
                                            float penalty) {
    if (penalty == 1.0f || history.empty()) return;
    for (std::int64_t id : std::set<std::int64_t>(history.begin(), history.end())) {
        if (id < 0 || id >= static_cast<std::int64_t>(logits.size())) continue;
        float& x = logits[static_cast<std::size_t>(id)];
        x = x >= 0 ? x / penalty : x * penalty;
    }
}

void CoherePipeline::applyNoRepeatNgram(std::vector<float>& logits, const std::vector<std::int64_t>& history,
                                        std::int64_t n) {
    const auto m = static_cast<std::int64_t>(history.size());
    if (n < 1 || m < n - 1) return;
    auto ban = [&](std::int64_t id) {
        if (id >= 0 && id < static_cast<std::int64_t>(logits.size())) logits[static_cast<std::size_t>(id)] = -1e9f;
    };
    if (n == 1) {
        for (std::int64_t id : history) ban(id);
        return;
    }
    const auto prefix = history.end() - (n - 1);
    for (std::int64_t i = 0; i + n <= m; ++i)
        if (std::equal(prefix, history.end(), history.begin() + i)) ban(history[static_cast<std::size_t>(i + n - 1)]);
}

CoherePipeline::EncoderOutput CoherePipeline::runEncoder(const std::vector<std::vector<float>>& paddedMel,
                                                         std::int64_t featureLength, const coreml::MLModel& encoder) {
    // Features that do not fill the encoder's input are refused rather than read past.
    if (static_cast<std::int64_t>(paddedMel.size()) < CohereAsrConfig::numMelBins ||
        std::any_of(paddedMel.begin(), paddedMel.begin() + CohereAsrConfig::numMelBins,
                    [](const auto& row) { return static_cast<std::int64_t>(row.size()) < melFrames; }))
        throw CohereAsrError::invalidInput("mel features must have 128 rows of 3500 frames");
    MLMultiArray features({1, CohereAsrConfig::numMelBins, melFrames}, MLMultiArrayDataType::float32);
    for (std::int64_t r = 0; r < CohereAsrConfig::numMelBins; ++r)
        std::copy_n(paddedMel[static_cast<std::size_t>(r)].begin(), melFrames, features.data<float>() + r * melFrames);
    const auto out = encoder.prediction(MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{
        {"input_features", features},
        {"feature_length", int32Array(static_cast<std::int32_t>(std::clamp<std::int64_t>(featureLength, 0, melFrames)), {1})}}));
    auto hidden = out.multiArray("hidden_states");
    if (!hidden || !*hidden) throw CohereAsrError::encodingFailed("Encoder output missing 'hidden_states'");
    if (hidden->shape().size() < 3)
        throw CohereAsrError::encodingFailed("Encoder output 'hidden_states' has rank " +
                                             std::to_string(hidden->shape().size()) + ", not 3");
    return {*hidden, encoderValidFrames(featureLength, hidden->shape()[1], melFrames, encoderFrames)};
}

CoherePipeline::DecodeOutput CoherePipeline::decodeCacheExternal(
    const MLMultiArray& encoderHidden, std::int64_t encoderValid, CohereAsrConfig::Language language,
    std::int64_t maxNewTokens, float repetitionPenalty, std::int64_t noRepeatNgram, const coreml::MLModel& decoder,
    std::int64_t cacheLength, MLMultiArrayDataType cacheDType, bool useStaticSelfMask) {
    using namespace CohereAsrConfig;
    // Hidden states handed in by a caller, not only by runEncoder: read no axis they lack.
    if (encoderHidden.shape().size() < 3)
        throw CohereAsrError::decodingFailed("Encoder hidden states have rank " +
                                             std::to_string(encoderHidden.shape().size()) + ", not 3");
    std::map<std::string, MLFeatureValue> inputs;
    for (std::int64_t layer = 0; layer < numDecoderLayers; ++layer)
        for (char kind : {'k', 'v'}) {
            MLMultiArray cache({1, numDecoderHeads, cacheLength, headDim}, cacheDType);
            zeroFill(cache);
            inputs[cacheName(kind, layer)] = cache;
        }
    const std::int64_t S = encoderHidden.shape()[1];
    inputs["cross_attention_mask"] = buildCrossAttentionMask(S, encoderValid, cacheDType);
    inputs["encoder_hidden_states"] = encoderHidden;

    const std::vector<std::int64_t> prompt = language.promptSequence();
    const auto P = static_cast<std::int64_t>(prompt.size());
    const std::int64_t limit = std::min(cacheLength, P + maxNewTokens - 1);
    DecodeOutput result;
    std::vector<std::int64_t> history;
    std::int64_t next = prompt[0];
    for (std::int64_t step = 0;; ++step) {
        inputs["input_id"] = int32Array(static_cast<std::int32_t>(next), {1, 1});
        inputs["position_id"] = int32Array(static_cast<std::int32_t>(step), {1, 1});
        inputs["attention_mask"] = buildSelfAttentionMask(step, cacheLength, useStaticSelfMask, cacheDType);
        const auto out = decoder.prediction(MLDictionaryFeatureProvider(inputs));
        const auto logitsArray = out.multiArray("logits");
        if (!logitsArray || !*logitsArray) throw CohereAsrError::decodingFailed("Decoder output missing 'logits'");
        std::vector<float> logits = copyLogitsFloat32(*logitsArray);
        applyRepetitionPenalty(logits, history, repetitionPenalty);
        applyNoRepeatNgram(logits, history, noRepeatNgram);
        std::int64_t choice = 0;
        for (std::size_t i = 1; i < logits.size(); ++i)
            if (logits[i] > logits[static_cast<std::size_t>(choice)]) choice = static_cast<std::int64_t>(i);
        history.push_back(next);
        if (step < P - 1) {
            next = prompt[static_cast<std::size_t>(step + 1)];
        } else {
            if (choice == SpecialTokens::eosToken) return result;
            result.tokens.push_back(choice);
            next = choice;
        }
        // The returned caches become the next step's inputs as they are.
        for (std::int64_t layer = 0; layer < numDecoderLayers; ++layer)
            for (char kind : {'k', 'v'}) {
                auto updated = out.multiArray(cacheName(kind, layer) + "_out");
                if (!updated || !*updated)
                    throw CohereAsrError::decodingFailed("Missing updated cache for layer " + std::to_string(layer));
                inputs[cacheName(kind, layer)] = *updated;
            }
        if (step + 1 >= limit) {
            result.hitLimit = true;
            return result;
        }
    }
}

}  // namespace zov::speech
