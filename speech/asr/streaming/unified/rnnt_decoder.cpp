#include "speech/asr/streaming/unified/rnnt_decoder.hpp"

#include "speech/runtime/asr_error.hpp"
#include "speech/asr/streaming/model_outputs.hpp"

namespace zov::speech {

namespace cm = platform::coreml;
namespace out = StreamingOutputs;

namespace {
cm::MLMultiArray zeroState(const UnifiedConfig& c) {
    return cm::MLMultiArray({c.decoderLayers, 1, c.decoderHidden}, cm::MLMultiArrayDataType::float32);
}
}  // namespace

UnifiedRnntDecoder::UnifiedRnntDecoder(cm::MLModel decoderModel, cm::MLModel jointDecisionModel, UnifiedConfig config)
    : decoderModel_(std::move(decoderModel)),
      jointDecisionModel_(std::move(jointDecisionModel)),
      config_(std::move(config)),
      lastToken_(config_.blankIdx) {
    reset();
}

void UnifiedRnntDecoder::reset() {
    hState_ = zeroState(config_);
    cState_ = zeroState(config_);
    lastToken_ = config_.blankIdx;
}

UnifiedRnntDecoder::DecoderStep UnifiedRnntDecoder::runDecoder(std::int32_t token, const cm::MLMultiArray& h,
                                                               const cm::MLMultiArray& c) const {
    const auto result = decoderModel_.prediction(
        UnifiedDecoderFeatureProvider(out::int32Array({1, 1}, token), out::int32Array({1}, 1), h, c));
    auto decoder = out::array(result, "decoder");
    auto hOut = out::array(result, "h_out");
    auto cOut = out::array(result, "c_out");
    if (!decoder || !hOut || !cOut) throw ASRError::processingFailed("Unified decoder failed");
    return {*decoder, *hOut, *cOut};
}

std::vector<UnifiedRnntDecoder::Emission> UnifiedRnntDecoder::decode(const cm::MLMultiArray& encoded,
                                                                     std::int64_t begin, std::int64_t end,
                                                                     std::int64_t globalFrameOffset) {
    if (!encoded || encoded.shape().size() != 3)
        throw ASRError::processingFailed("Unified encoder failed to produce output");
    end = std::min(end, encoded.shape()[2]);
    std::int32_t token = lastToken_;
    cm::MLMultiArray hBefore = hState_, cBefore = cState_;
    DecoderStep step = runDecoder(token, hBefore, cBefore);
    std::vector<Emission> emissions;
    for (std::int64_t t = std::max<std::int64_t>(begin, 0); t < end; ++t) {
        const cm::MLMultiArray e = out::column(encoded, t);
        for (int symbol = 0; symbol < config_.maxSymbolsPerFrame; ++symbol) {
            const auto joint = jointDecisionModel_.prediction(UnifiedJointDecisionFeatureProvider(e, step.decoder));
            const auto idArray = out::array(joint, "token_id");
            const auto id = idArray ? out::firstInteger(*idArray) : std::nullopt;
            if (!id) throw ASRError::processingFailed("Unified joint decision missing token_id");
            if (*id == config_.blankIdx) break;
            if (*id < INT32_MIN || *id > INT32_MAX)
                throw ASRError::processingFailed("Unified joint decision missing token_id");
            float prob = 0;
            if (auto p = out::array(joint, "token_prob")) prob = static_cast<float>((*p)[0].doubleValue());
            emissions.push_back({*id, t + globalFrameOffset, prob});
            hBefore = step.h;
            cBefore = step.c;
            token = static_cast<std::int32_t>(*id);
            step = runDecoder(token, step.h, step.c);
        }
    }
    // Only now: a failure above leaves the carried state untouched.
    lastToken_ = token;
    hState_ = hBefore;
    cState_ = cBefore;
    return emissions;
}

std::optional<UnifiedStreamingWindower::WindowPlan> UnifiedStreamingWindower::nextWindow(std::int64_t totalSamples,
                                                                                          bool isFinal) {
    if (finalFlushEmitted) return std::nullopt;
    const std::int64_t C = config.chunkSamples(), R = config.rightSamples(), W = config.windowSamples(),
                       F = config.frameSamples;
    // A configuration without chunk frames would plan the same window forever.
    if (C <= 0 || F <= 0) return std::nullopt;
    const std::int64_t target = consumedSamples + C + (consumedSamples == 0 ? R : 0);
    std::int64_t end;
    if (totalSamples >= target) {
        end = target;
    } else if (!isFinal) {
        return std::nullopt;
    } else if (consumedSamples < totalSamples || (consumedSamples == totalSamples && totalSamples >= 1)) {
        end = totalSamples;
    } else {
        return std::nullopt;
    }
    const bool final = isFinal && end >= totalSamples;
    if (final) finalFlushEmitted = true;
    std::int64_t start = std::max<std::int64_t>(end - W, 0);
    start = (start + F - 1) / F * F;
    consumedSamples = end;
    return WindowPlan{start, end, start / F, final ? 0 : config.rightFrames};
}

}  // namespace zov::speech
