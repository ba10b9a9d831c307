#pragma once
// The transformer's key-value cache kept outside the models: the cache state,
// its 512-position capacity, conditioning (one token a prediction, or up to
// 256 a prediction) and the flow-LM step.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/coreml/model.hpp"
#include "speech/tts/pockettts/layer_keys.hpp"
#include "speech/tts/pockettts/voice_data.hpp"

namespace zov::speech::PocketTtsSynthesizer {

// Model outputs replace the arrays (copies of a state share them until then).
struct KVCacheState {
    std::vector<platform::coreml::MLMultiArray> caches;  // [2,1,512,16,64] joined, [1,512,16,64] keys when split
    std::optional<std::vector<platform::coreml::MLMultiArray>> vCaches;  // split layout only
    std::vector<platform::coreml::MLMultiArray> positions;              // [1] each
};

using InputMap = std::map<std::string, platform::coreml::MLFeatureValue>;

KVCacheState emptyKVCacheState(int layers, bool splitKV);
KVCacheState kvCacheStateFromSnapshot(const PocketTtsVoiceCacheSnapshot& snapshot, int layers, bool splitKV);
KVCacheState cloneKVCacheState(const KVCacheState& state);

void validateKVCacheCapacity(std::int64_t currentPosition, std::int64_t additionalPositions);
std::int64_t kvCachePosition(const KVCacheState& state);

// [1, 1, dim]: values offset ... offset + dim - 1 of the list (which must hold them).
platform::coreml::MLMultiArray createConditioningToken(const std::vector<float>& values, std::size_t offset, int dim);
// [1, dim]: the first dim values of a float array.
platform::coreml::MLMultiArray reshapeToFlat(const platform::coreml::MLMultiArray& array, int dim);

void addCacheInputs(InputMap& inputs, const KVCacheState& state, int layers);
void extractCacheOutputs(const platform::coreml::MLDictionaryFeatureProvider& outputs, KVCacheState& state,
                         const PocketTtsLayerKeys& layerKeys, const std::string& modelLabel);

// One conditioning token through the step form of the conditioning model.
void runCondStep(const platform::coreml::MLMultiArray& token, KVCacheState& state,
                 const platform::coreml::MLModel& model, const PocketTtsLayerKeys& layerKeys);
// Rows of 1,024 floats back to back, up to 256 a prediction.
void runCondPrefill(const std::vector<float>& flatConditioning, std::int64_t tokenCount, KVCacheState& state,
                    const platform::coreml::MLModel& model, const PocketTtsLayerKeys& layerKeys);

struct FlowLMStepResult {
    platform::coreml::MLMultiArray transformerOut;
    float eosLogit = 0;
};
FlowLMStepResult runFlowLMStep(const platform::coreml::MLMultiArray& sequence,
                               const platform::coreml::MLMultiArray& bosEmb, KVCacheState& state,
                               const platform::coreml::MLModel& model, const PocketTtsLayerKeys& layerKeys);

// The voice (snapshot, or BOS-before-voice frame plus prompt), then the text.
KVCacheState prefillKVCache(const PocketTtsVoiceData& voiceData, const std::vector<std::vector<float>>& textEmbeddings,
                            const std::optional<std::vector<float>>& bosBeforeVoice,
                            const platform::coreml::MLModel& model, const PocketTtsLayerKeys& layerKeys,
                            const platform::coreml::MLModel& prefillModel,
                            const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool useFastPrefill);

// The prompt's conditioning rows, refusing a prompt shorter than promptLength rows.
void checkVoicePrompt(const PocketTtsVoiceData& voiceData);

}  // namespace zov::speech::PocketTtsSynthesizer
