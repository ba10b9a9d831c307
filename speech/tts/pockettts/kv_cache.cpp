#include "speech/tts/pockettts/kv_cache.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "speech/runtime/logger.hpp"
#include "speech/tts/pockettts/tensor_values.hpp"
#include "speech/tts/pockettts/types.hpp"

namespace zov::speech::PocketTtsSynthesizer {

namespace {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
namespace T = PocketTtsTensors;

constexpr std::int64_t kCapacity = PocketTtsConstants::kvCacheMaxLen;
constexpr std::int64_t kRow = PocketTtsConstants::transformerDim;  // 16 heads x 64
constexpr std::int64_t kLayerValues = kCapacity * kRow;             // one of keys or values
constexpr std::int64_t kPrefillChunk = PocketTtsConstants::condPrefillMaxTokens;

const AppLogger& logger() {
    static const AppLogger log("PocketTtsSynthesizer");
    return log;
}

const platform::coreml::Shape kJoinedShape = {2, 1, kCapacity, 16, 64};
const platform::coreml::Shape kSplitShape = {1, kCapacity, 16, 64};

MLMultiArray zeroCache(bool split) { return MLMultiArray(split ? kSplitShape : kJoinedShape, MLMultiArrayDataType::float32); }

MLMultiArray copyOf(const MLMultiArray& from) {
    MLMultiArray to(from.shape(), from.dataType());
    platform::coreml::copyMultiArray(from, to);
    return to;
}

std::string label(std::int64_t n) { return std::to_string(n); }

}  // namespace

KVCacheState emptyKVCacheState(int layers, bool splitKV) {
    KVCacheState state;
    if (splitKV) state.vCaches.emplace();
    for (int i = 0; i < layers; ++i) {
        state.caches.push_back(zeroCache(splitKV));
        if (splitKV) state.vCaches->push_back(zeroCache(true));
        state.positions.push_back(T::scalar(0));
    }
    return state;
}

KVCacheState kvCacheStateFromSnapshot(const PocketTtsVoiceCacheSnapshot& snapshot, int layers, bool splitKV) {
    const auto snapshotLayers = static_cast<std::int64_t>(snapshot.layers.size());
    if (snapshotLayers != layers)
        throw PocketTTSError::processingFailed("voice snapshot layer count " + label(snapshotLayers) +
                                               " != model layer count " + label(layers));
    const std::int64_t s = snapshot.cacheSeqLen;
    if (s > kCapacity)
        throw PocketTTSError::processingFailed("voice snapshot seqLen " + label(s) + " exceeds model capacity 512");
    if (s < 0) throw PocketTTSError::processingFailed("voice snapshot seqLen " + label(s) + " is negative");
    KVCacheState state;
    if (splitKV) state.vCaches.emplace();
    const auto half = static_cast<std::size_t>(s * kRow);
    for (int i = 0; i < layers; ++i) {
        const auto& layer = snapshot.layers[static_cast<std::size_t>(i)];
        if (static_cast<std::int64_t>(layer.cache.size()) != s * 2 * kRow)
            throw PocketTTSError::processingFailed("voice snapshot layer " + label(i) + " has " +
                                                   label(static_cast<std::int64_t>(layer.cache.size())) +
                                                   " floats, expected " + label(s * 2 * kRow));
        MLMultiArray keys = zeroCache(splitKV);
        if (half) std::memcpy(keys.data<float>(), layer.cache.data(), half * sizeof(float));
        if (splitKV) {
            MLMultiArray values = zeroCache(true);
            if (half) std::memcpy(values.data<float>(), layer.cache.data() + half, half * sizeof(float));
            state.vCaches->push_back(values);
        } else if (half) {
            std::memcpy(keys.data<float>() + kLayerValues, layer.cache.data() + half, half * sizeof(float));
        }
        state.caches.push_back(keys);
        state.positions.push_back(T::scalar(static_cast<float>(layer.offset)));
    }
    return state;
}

KVCacheState cloneKVCacheState(const KVCacheState& state) {
    KVCacheState copy;
    for (const auto& a : state.caches) copy.caches.push_back(copyOf(a));
    if (state.vCaches) {
        copy.vCaches.emplace();
        for (const auto& a : *state.vCaches) copy.vCaches->push_back(copyOf(a));
    }
    for (const auto& a : state.positions) copy.positions.push_back(copyOf(a));
    return copy;
}

void validateKVCacheCapacity(std::int64_t currentPosition, std::int64_t additionalPositions) {
    // Compared without adding, so no value can overflow.
    const bool ok = currentPosition >= 0 && currentPosition <= kCapacity && additionalPositions >= 0 &&
                    additionalPositions <= kCapacity - currentPosition;
    if (!ok)
        throw PocketTTSError::processingFailed("PocketTTS KV cache capacity exceeded: position " +
                                               label(currentPosition) + ", requested " + label(additionalPositions) +
                                               " additional position(s), capacity 512");
}

std::int64_t kvCachePosition(const KVCacheState& state) {
    if (state.positions.empty())
        throw PocketTTSError::processingFailed("PocketTTS KV cache state has no position counters");
    auto truncated = [](const MLMultiArray& a) -> std::int64_t {
        const double v = std::trunc(static_cast<double>(T::firstValue(a)));
        // Out-of-range counters read as an impossible position, which the capacity rule refuses.
        if (!std::isfinite(v) || v < -1e15 || v > 1e15) return -1;
        return static_cast<std::int64_t>(v);
    };
    const std::int64_t first = truncated(state.positions.front());
    for (const auto& p : state.positions)
        if (truncated(p) != first)
            throw PocketTTSError::processingFailed("PocketTTS KV cache layer positions are inconsistent");
    return first;
}

MLMultiArray createConditioningToken(const std::vector<float>& values, std::size_t offset, int dim) {
    if (dim < 0 || offset > values.size() || values.size() - offset < static_cast<std::size_t>(dim))
        throw PocketTTSError::processingFailed("conditioning token at " + std::to_string(offset) + " needs " +
                                               std::to_string(dim) + " values, list holds " +
                                               std::to_string(values.size()));
    return T::floats({1, 1, dim}, std::span<const float>(values.data() + offset, static_cast<std::size_t>(dim)));
}

MLMultiArray reshapeToFlat(const MLMultiArray& array, int dim) {
    const auto values = T::readFloats(array, dim, "transformer output");
    return T::floats({1, dim}, values);
}

void addCacheInputs(InputMap& inputs, const KVCacheState& state, int layers) {
    const bool split = state.vCaches.has_value();
    for (int i = 0; i < layers; ++i) {
        const auto n = static_cast<std::size_t>(i);
        const std::string index = std::to_string(i);
        if (split) {
            inputs["k_cache" + index] = state.caches.at(n);
            inputs["v_cache" + index] = state.vCaches->at(n);
        } else {
            inputs["cache" + index] = state.caches.at(n);
        }
        inputs["position" + index] = state.positions.at(n);
    }
}

void extractCacheOutputs(const MLDictionaryFeatureProvider& outputs, KVCacheState& state,
                         const PocketTtsLayerKeys& layerKeys, const std::string& modelLabel) {
    for (std::size_t j = 0; j < layerKeys.cacheKeys.size(); ++j) {
        const std::string& cacheName = layerKeys.cacheKeys[j];
        auto cache = T::output(outputs, cacheName);
        if (!cache) throw PocketTTSError::processingFailed("Missing " + modelLabel + " cache output: " + cacheName);
        const std::string& positionName = layerKeys.positionKeys.at(j);
        auto position = T::output(outputs, positionName);
        if (!position)
            throw PocketTTSError::processingFailed("Missing " + modelLabel + " position output: " + positionName);
        if (j >= state.caches.size() || j >= state.positions.size())
            throw PocketTTSError::processingFailed("PocketTTS KV cache state has fewer layers than " + modelLabel);
        state.caches[j] = *cache;
        state.positions[j] = *position;
        if (layerKeys.vCacheKeys) {
            const std::string& vName = layerKeys.vCacheKeys->at(j);
            auto v = T::output(outputs, vName);
            if (!v) throw PocketTTSError::processingFailed("Missing " + modelLabel + " v-cache output: " + vName);
            if (state.vCaches && j < state.vCaches->size()) (*state.vCaches)[j] = *v;
        }
    }
}

void runCondStep(const MLMultiArray& token, KVCacheState& state, const MLModel& model,
                 const PocketTtsLayerKeys& layerKeys) {
    validateKVCacheCapacity(kvCachePosition(state), 1);
    InputMap inputs{{"conditioning", token}};
    addCacheInputs(inputs, state, static_cast<int>(layerKeys.cacheKeys.size()));
    const auto outputs = model.prediction(MLDictionaryFeatureProvider(std::move(inputs)));
    extractCacheOutputs(outputs, state, layerKeys, "cond_step");
}

void runCondPrefill(const std::vector<float>& flatConditioning, std::int64_t tokenCount, KVCacheState& state,
                    const MLModel& model, const PocketTtsLayerKeys& layerKeys) {
    if (tokenCount < 1) return;
    validateKVCacheCapacity(kvCachePosition(state), tokenCount);
    for (std::int64_t a = 0; a < tokenCount; a += kPrefillChunk) {
        const std::int64_t n = std::min(tokenCount - a, kPrefillChunk);
        InputMap inputs{{"conditioning", T::conditioningWindow(flatConditioning, a, n)},
                        {"valid_len", T::scalar(static_cast<float>(n))}};
        addCacheInputs(inputs, state, static_cast<int>(layerKeys.cacheKeys.size()));
        const auto outputs = model.prediction(MLDictionaryFeatureProvider(std::move(inputs)));
        extractCacheOutputs(outputs, state, layerKeys, "cond_prefill");
    }
}

FlowLMStepResult runFlowLMStep(const MLMultiArray& sequence, const MLMultiArray& bosEmb, KVCacheState& state,
                               const MLModel& model, const PocketTtsLayerKeys& layerKeys) {
    validateKVCacheCapacity(kvCachePosition(state), 1);
    if (!layerKeys.transformerOut || !layerKeys.eosLogit)
        throw PocketTTSError::processingFailed("flowlm_step layer keys missing transformer/eos outputs");
    InputMap inputs{{"sequence", sequence}};
    if (!layerKeys.isSplit()) inputs["bos_emb"] = bosEmb;
    addCacheInputs(inputs, state, static_cast<int>(layerKeys.cacheKeys.size()));
    const auto outputs = model.prediction(MLDictionaryFeatureProvider(std::move(inputs)));
    auto hidden = T::output(outputs, *layerKeys.transformerOut);
    if (!hidden) throw PocketTTSError::processingFailed("Missing flowlm_step transformer output");
    auto eos = T::output(outputs, *layerKeys.eosLogit);
    if (!eos) throw PocketTTSError::processingFailed("Missing flowlm_step EOS logit");
    const float logit = T::readFloats(*eos, 1, "flowlm_step EOS logit").front();
    extractCacheOutputs(outputs, state, layerKeys, "flowlm_step");
    return {*hidden, logit};
}

void checkVoicePrompt(const PocketTtsVoiceData& voiceData) {
    if (voiceData.promptLength < 1) return;
    const auto held = static_cast<std::int64_t>(voiceData.audioPrompt.size());
    if (voiceData.promptLength > held / kRow)
        throw PocketTTSError::processingFailed("voice prompt holds " + label(held) + " floats, expected " +
                                               label(voiceData.promptLength) + " frames of 1024");
}

KVCacheState prefillKVCache(const PocketTtsVoiceData& voiceData, const std::vector<std::vector<float>>& textEmbeddings,
                            const std::optional<std::vector<float>>& bosBeforeVoice, const MLModel& model,
                            const PocketTtsLayerKeys& layerKeys, const MLModel& prefillModel,
                            const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool useFastPrefill) {
    const int layers = static_cast<int>(layerKeys.cacheKeys.size());
    const bool split = layerKeys.isSplit();
    const bool fast = useFastPrefill && prefillLayerKeys.has_value();
    KVCacheState state = voiceData.cacheSnapshot ? kvCacheStateFromSnapshot(*voiceData.cacheSnapshot, layers, split)
                                                 : emptyKVCacheState(layers, split);

    if (!voiceData.cacheSnapshot && voiceData.promptLength >= 1) {
        if (!bosBeforeVoice)
            throw PocketTTSError::processingFailed(
                "PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the language "
                "pack to get constants_bin/bos_before_voice.bin (added in the PexlaAudio #592 fix).");
        if (bosBeforeVoice->size() != static_cast<std::size_t>(kRow))
            throw PocketTTSError::processingFailed("bos_before_voice has " + std::to_string(bosBeforeVoice->size()) +
                                                   " floats, expected 1024");
        checkVoicePrompt(voiceData);
        const auto promptFloats = static_cast<std::size_t>(voiceData.promptLength * kRow);
        if (fast) {
            std::vector<float> flat(*bosBeforeVoice);
            flat.insert(flat.end(), voiceData.audioPrompt.begin(),
                        voiceData.audioPrompt.begin() + static_cast<std::ptrdiff_t>(promptFloats));
            runCondPrefill(flat, voiceData.promptLength + 1, state, prefillModel, *prefillLayerKeys);
        } else {
            runCondStep(createConditioningToken(*bosBeforeVoice, 0, kRow), state, model, layerKeys);
            for (std::int64_t k = 0; k < voiceData.promptLength; ++k)
                runCondStep(createConditioningToken(voiceData.audioPrompt, static_cast<std::size_t>(k * kRow), kRow),
                            state, model, layerKeys);
        }
    }

    if (fast && !textEmbeddings.empty()) {
        std::vector<float> flat;
        flat.reserve(textEmbeddings.size() * static_cast<std::size_t>(kRow));
        for (const auto& row : textEmbeddings) flat.insert(flat.end(), row.begin(), row.end());
        runCondPrefill(flat, static_cast<std::int64_t>(textEmbeddings.size()), state, prefillModel,
                       *prefillLayerKeys);
    } else {
        for (const auto& row : textEmbeddings) runCondStep(createConditioningToken(row, 0, kRow), state, model, layerKeys);
    }
    logger().info("KV cache prefilled to position " + label(kvCachePosition(state)));
    return state;
}

}  // namespace zov::speech::PocketTtsSynthesizer
