#pragma once
// The pieces the greedy TDT decoder is made of: the state carried between
// decodes of one stream, a strided view of the encoder output, the reusable
// joint input, the prediction- and joint-network calls with their tensors,
// the duration-bin lookup and the v2 configuration adapter.
//
// Tensors. Prediction network: inputs "targets" int32 [1, 1], "target_length"
// int32 [1], "h_in" and "c_in" float32 [L, 1, 640]; outputs "decoder" float32
// (batch 1, one axis 640, the other 1), "h_out" and "c_out" float32 [L, 1, 640]
// (written into the state's own arrays through output backings). Joint network:
// inputs "encoder_step" float32 [1, H, 1] and "decoder_step" float32 [1, 640, 1];
// outputs "token_id" int32, "token_prob" float32 and "duration" int32 (one
// element each) and optionally "top_k_ids" int32 and "top_k_logits" float32.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/coreml/coreml.hpp"
#include "speech/asr/config.hpp"

namespace zov::speech {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLPredictionOptions;

inline constexpr int kDecoderProjectionSize = 640;

// "[1, 1024, 188]".
std::string shapeText(const std::vector<std::int64_t>& shape);

// A value whose arrays are shared by plain copies; `deepCopy` makes new ones.
struct TdtDecoderState {
    MLMultiArray hiddenState;  // float32 [L, 1, 640]
    MLMultiArray cellState;    // float32 [L, 1, 640]
    std::optional<int> lastToken;
    std::optional<MLMultiArray> predictorOutput;
    std::optional<int> timeJump;

    // Fresh zeroed state; throws when the arrays cannot be made.
    explicit TdtDecoderState(int decoderLayers);
    // Fresh state; a failure ends the process ("Failed to allocate decoder state: ...").
    static TdtDecoderState make(int decoderLayers);
    // New arrays with copied contents; the copy carries no predictorOutput.
    static TdtDecoderState deepCopy(const TdtDecoderState& from);

    // Takes "h_out" and "c_out" from a prediction-network output when present.
    void update(const MLFeatureProvider& output);

private:
    TdtDecoderState() = default;
};

// One encoder output tensor read frame by frame ([1, H, T] or [1, T, H]).
struct EncoderFrameView {
    int hiddenSize = 0;
    int count = 0;
    MLMultiArray array;
    int timeAxis = 2;
    int hiddenAxis = 1;
    std::int64_t timeStride = 0;
    std::int64_t hiddenStride = 0;
    std::int64_t timeBaseOffset = 0;
    const float* basePointer = nullptr;

    EncoderFrameView(const MLMultiArray& encoderOutput, int validLength, int expectedHiddenSize);
    // Copies frame `index` into `destination` (elements `destinationStride` apart).
    void copyFrame(int index, float* destination, std::int64_t destinationStride) const;
};

// The joint network's input, the same object for a whole decode.
class ReusableJointInputProvider final : public MLFeatureProvider {
public:
    ReusableJointInputProvider(MLMultiArray encoderStep, MLMultiArray decoderStep)
        : encoderStep(std::move(encoderStep)), decoderStep(std::move(decoderStep)) {}
    std::set<std::string> featureNames() const override { return {"encoder_step", "decoder_step"}; }
    std::optional<MLFeatureValue> featureValue(const std::string& name) const override;

    const MLMultiArray encoderStep;
    const MLMultiArray decoderStep;
};

struct TdtJointDecision {
    int token = 0;
    float probability = 0;
    int durationBin = 0;
    std::optional<std::vector<int>> topKIds;
    std::optional<std::vector<float>> topKLogits;
};

struct TdtModelInference {
    MLPredictionOptions predictionOptions;

    TdtJointDecision runJointPrepared(const EncoderFrameView& encoderFrames, int timeIndex,
                                      const MLMultiArray& preparedDecoderStep, const MLModel& model,
                                      const MLMultiArray& encoderStep, float* encoderDestPtr,
                                      std::int64_t encoderDestStride, const ReusableJointInputProvider& inputProvider,
                                      const MLMultiArray& tokenIdBacking, const MLMultiArray& tokenProbBacking,
                                      const MLMultiArray& durationBacking, bool needsTopK);

    // Copies a [1, 1, 640] or [1, 640, 1] projection into the [1, 640, 1]
    // destination (made when none is given) and returns it.
    static MLMultiArray normalizeDecoderProjection(const MLMultiArray& projection,
                                                   std::optional<MLMultiArray> destination = std::nullopt);
    static std::optional<std::vector<int>> extractInt32Array(const MLFeatureProvider& output, const std::string& key);
    static std::optional<std::vector<float>> extractFloat32Array(const MLFeatureProvider& output,
                                                                 const std::string& key);
};

namespace TdtDurationMapping {
int mapDurationBin(int bin, const std::vector<int>& durationBins);
}

namespace TdtDecoderV2 {
// Blank id 1,024 (rebuilt through ASRConfig's constructor when it changes).
ASRConfig adaptConfigForV2(const ASRConfig& config);
}

}  // namespace zov::speech
