#include "speech/asr/tdt/decoder_state.hpp"


#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "speech/runtime/aligned_arrays.hpp"

namespace zov::speech {

namespace {

std::string dataTypeCode(MLMultiArrayDataType type) { return std::to_string(static_cast<std::int32_t>(type)); }

bool outsideInt32(std::int64_t v) { return v < INT32_MIN || v > INT32_MAX; }

void stridedCopy(int n, const float* from, std::int64_t fromStride, float* to, std::int64_t toStride) {
    if (fromStride == 1 && toStride == 1) {
        if (from != to) std::memmove(to, from, static_cast<size_t>(n) * sizeof(float));
        return;
    }
    // A negative stride walks from the far end, as the vector routines do.
    std::int64_t i = fromStride < 0 ? (1 - static_cast<std::int64_t>(n)) * fromStride : 0;
    std::int64_t j = toStride < 0 ? (1 - static_cast<std::int64_t>(n)) * toStride : 0;
    for (int k = 0; k < n; ++k, i += fromStride, j += toStride) to[j] = from[i];
}

}  // namespace

std::string shapeText(const std::vector<std::int64_t>& shape) {
    std::string s = "[";
    for (size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
    return s + "]";
}

// ---- TdtDecoderState ----

TdtDecoderState::TdtDecoderState(int decoderLayers) {
    const std::vector<std::int64_t> shape{decoderLayers, 1, kDecoderProjectionSize};
    hiddenState = ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::float32, true);
    cellState = ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::float32, true);
    resetData(hiddenState, 0);
    resetData(cellState, 0);
}

TdtDecoderState TdtDecoderState::make(int decoderLayers) {
    try {
        return TdtDecoderState(decoderLayers);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Failed to allocate decoder state: %s\n", e.what());
        std::abort();
    }
}

TdtDecoderState TdtDecoderState::deepCopy(const TdtDecoderState& from) {
    TdtDecoderState s;
    s.hiddenState = MLMultiArray(from.hiddenState.shape(), MLMultiArrayDataType::float32);
    s.cellState = MLMultiArray(from.cellState.shape(), MLMultiArrayDataType::float32);
    copyData(s.hiddenState, from.hiddenState);
    copyData(s.cellState, from.cellState);
    s.lastToken = from.lastToken;
    s.timeJump = from.timeJump;
    return s;
}

void TdtDecoderState::update(const MLFeatureProvider& output) {
    if (auto v = output.featureValue("h_out"))
        if (auto a = v->multiArrayValue()) hiddenState = *a;
    if (auto v = output.featureValue("c_out"))
        if (auto a = v->multiArrayValue()) cellState = *a;
}

// ---- EncoderFrameView ----

EncoderFrameView::EncoderFrameView(const MLMultiArray& encoderOutput, int validLength, int expectedHiddenSize) {
    const auto& shape = encoderOutput.shape();
    if (shape.size() != 3) throw ASRError::processingFailed("Invalid encoder output shape: " + shapeText(shape));
    if (shape[0] != 1) throw ASRError::processingFailed("Unsupported batch dimension: " + std::to_string(shape[0]));
    if (shape[1] == expectedHiddenSize) {
        hiddenAxis = 1;
        timeAxis = 2;
    } else if (shape[2] == expectedHiddenSize) {
        hiddenAxis = 2;
        timeAxis = 1;
    } else {
        throw ASRError::processingFailed("Encoder hidden size mismatch: " + shapeText(shape) + ", expected " +
                                         std::to_string(expectedHiddenSize));
    }
    const auto& strides = encoderOutput.strides();
    timeStride = strides[static_cast<size_t>(timeAxis)];
    hiddenStride = strides[static_cast<size_t>(hiddenAxis)];
    const std::int64_t timeLength = shape[static_cast<size_t>(timeAxis)];
    const std::int64_t frames = std::min<std::int64_t>(timeLength, validLength);
    if (frames < 1) throw ASRError::processingFailed("Encoder output has no frames");
    count = static_cast<int>(frames);
    if (encoderOutput.dataType() != MLMultiArrayDataType::float32)
        throw ASRError::processingFailed("Unsupported encoder output type: " + dataTypeCode(encoderOutput.dataType()));
    array = encoderOutput;
    basePointer = encoderOutput.data<float>();
    timeBaseOffset = timeStride < 0 ? timeStride * (timeLength - 1) : 0;
    hiddenSize = expectedHiddenSize;
}

void EncoderFrameView::copyFrame(int index, float* destination, std::int64_t destinationStride) const {
    if (index < 0 || index >= count)
        throw ASRError::processingFailed("Encoder frame index out of range: " + std::to_string(index));
    const float* source = basePointer + static_cast<std::int64_t>(index) * timeStride + timeBaseOffset;
    if (hiddenStride == 0) throw ASRError::processingFailed("Invalid hidden stride: 0");
    if (outsideInt32(hiddenSize)) throw ASRError::processingFailed("Hidden size exceeds supported range");
    if (outsideInt32(hiddenStride)) throw ASRError::processingFailed("Hidden stride exceeds supported range");
    if (outsideInt32(destinationStride)) throw ASRError::processingFailed("Destination stride exceeds supported range");
    stridedCopy(hiddenSize, source, hiddenStride, destination, destinationStride);
}

// ---- ReusableJointInputProvider ----

std::optional<MLFeatureValue> ReusableJointInputProvider::featureValue(const std::string& name) const {
    if (name == "encoder_step") return MLFeatureValue(encoderStep);
    if (name == "decoder_step") return MLFeatureValue(decoderStep);
    return std::nullopt;
}

// ---- TdtModelInference ----

namespace {

MLMultiArray requiredOutput(const MLFeatureProvider& output, const std::string& key) {
    auto v = output.featureValue(key);
    std::optional<MLMultiArray> a = v ? v->multiArrayValue() : std::nullopt;
    if (!a) throw ASRError::processingFailed("Joint decision output missing " + key);
    return *a;
}

}  // namespace

TdtJointDecision TdtModelInference::runJointPrepared(const EncoderFrameView& encoderFrames, int timeIndex,
                                                     const MLMultiArray& /*preparedDecoderStep*/, const MLModel& model,
                                                     const MLMultiArray& /*encoderStep*/, float* encoderDestPtr,
                                                     std::int64_t encoderDestStride,
                                                     const ReusableJointInputProvider& inputProvider,
                                                     const MLMultiArray& tokenIdBacking,
                                                     const MLMultiArray& tokenProbBacking,
                                                     const MLMultiArray& durationBacking, bool needsTopK) {
    encoderFrames.copyFrame(timeIndex, encoderDestPtr, encoderDestStride);
    // Blank runs call the joint many times in a row: keep the backings when
    // they are already the joint's, so a step allocates nothing here.
    auto& backings = predictionOptions.outputBackings;
    auto installed = backings.find("token_id");
    if (backings.size() != 3 || installed == backings.end() || !installed->second.isIdenticalTo(tokenIdBacking)) {
        backings.clear();
        backings.emplace("token_id", tokenIdBacking);
        backings.emplace("token_prob", tokenProbBacking);
        backings.emplace("duration", durationBacking);
    } else {
        backings["token_prob"] = tokenProbBacking;
        backings["duration"] = durationBacking;
    }
    auto output = model.prediction(inputProvider, predictionOptions);
    MLMultiArray tokenId = requiredOutput(output, "token_id");
    MLMultiArray tokenProb = requiredOutput(output, "token_prob");
    MLMultiArray duration = requiredOutput(output, "duration");
    if (tokenId.count() != 1 || tokenProb.count() != 1 || duration.count() != 1)
        throw ASRError::processingFailed("Joint decision returned unexpected tensor shapes");

    TdtJointDecision d;
    d.token = tokenId[0].int32Value();
    d.probability = tokenProb[0].floatValue();
    d.durationBin = duration[0].int32Value();
    if (needsTopK) {
        auto ids = extractInt32Array(output, "top_k_ids");
        auto logits = extractFloat32Array(output, "top_k_logits");
        if (ids.has_value() != logits.has_value())
            throw ASRError::processingFailed(
                "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)");
        if (ids && ids->size() != logits->size())
            throw ASRError::processingFailed("Joint decision top-K length mismatch: " + std::to_string(ids->size()) +
                                             " vs " + std::to_string(logits->size()));
        d.topKIds = std::move(ids);
        d.topKLogits = std::move(logits);
    }
    return d;
}

MLMultiArray TdtModelInference::normalizeDecoderProjection(const MLMultiArray& projection,
                                                           std::optional<MLMultiArray> destination) {
    const auto& shape = projection.shape();
    if (shape.size() != 3) throw ASRError::processingFailed("Invalid decoder projection rank: " + shapeText(shape));
    if (shape[0] != 1)
        throw ASRError::processingFailed("Unsupported decoder batch dimension: " + std::to_string(shape[0]));
    if (projection.dataType() != MLMultiArrayDataType::float32)
        throw ASRError::processingFailed("Unsupported decoder projection type: " + dataTypeCode(projection.dataType()));
    int hiddenAxis, timeAxis;
    if (shape[2] == kDecoderProjectionSize) {
        hiddenAxis = 2;
        timeAxis = 1;
    } else if (shape[1] == kDecoderProjectionSize) {
        hiddenAxis = 1;
        timeAxis = 2;
    } else {
        throw ASRError::processingFailed("Decoder projection hidden size mismatch: " + shapeText(shape));
    }
    if (shape[static_cast<size_t>(timeAxis)] != 1)
        throw ASRError::processingFailed("Decoder projection time axis must be 1: " + shapeText(shape));
    MLMultiArray dest;
    if (destination) {
        const auto& d = destination->shape();
        if (destination->dataType() != MLMultiArrayDataType::float32 || d.size() != 3 || d[0] != 1 ||
            d[1] != kDecoderProjectionSize || d[2] != 1) {
            std::string dims;
            for (size_t i = 0; i < d.size(); ++i) dims += (i ? "x" : "") + std::to_string(d[i]);
            throw ASRError::processingFailed("Prepared decoder step shape mismatch: " + dims);
        }
        dest = *destination;
    } else {
        dest = ANEMemoryUtils::createAlignedArray({1, kDecoderProjectionSize, 1}, MLMultiArrayDataType::float32, true);
    }
    const std::int64_t sourceStride = projection.strides()[static_cast<size_t>(hiddenAxis)];
    const std::int64_t destStride = dest.strides()[1];
    if (outsideInt32(destStride)) throw ASRError::processingFailed("Decoder destination stride exceeds supported range");
    if (outsideInt32(sourceStride)) throw ASRError::processingFailed("Decoder projection stride exceeds supported range");
    stridedCopy(kDecoderProjectionSize, projection.data<float>(), sourceStride, dest.data<float>(), destStride);
    return dest;
}

namespace {

template <class T>
std::optional<std::vector<T>> extractArray(const MLFeatureProvider& output, const std::string& key,
                                           MLMultiArrayDataType type, const char* expected) {
    auto v = output.featureValue(key);
    if (!v) return std::nullopt;
    auto a = v->multiArrayValue();
    if (!a) return std::nullopt;
    if (a->dataType() != type)
        throw ASRError::processingFailed(std::string(expected) + key + ", got " + dataTypeCode(a->dataType()));
    const T* p = a->data<T>();
    return std::vector<T>(p, p + a->count());
}

}  // namespace

std::optional<std::vector<int>> TdtModelInference::extractInt32Array(const MLFeatureProvider& output,
                                                                     const std::string& key) {
    auto v = extractArray<std::int32_t>(output, key, MLMultiArrayDataType::int32, "Expected Int32 for ");
    if (!v) return std::nullopt;
    return std::vector<int>(v->begin(), v->end());
}

std::optional<std::vector<float>> TdtModelInference::extractFloat32Array(const MLFeatureProvider& output,
                                                                         const std::string& key) {
    return extractArray<float>(output, key, MLMultiArrayDataType::float32, "Expected Float32 for ");
}

int TdtDurationMapping::mapDurationBin(int bin, const std::vector<int>& durationBins) {
    if (bin < 0 || static_cast<size_t>(bin) >= durationBins.size())
        throw ASRError::processingFailed("Duration bin index out of range: " + std::to_string(bin));
    return durationBins[static_cast<size_t>(bin)];
}

ASRConfig TdtDecoderV2::adaptConfigForV2(const ASRConfig& config) {
    if (config.tdtConfig.blankId == 1024) return config;
    TdtConfig t = config.tdtConfig;
    t.blankId = 1024;
    return config.withTdtConfig(std::move(t));
}

}  // namespace zov::speech
