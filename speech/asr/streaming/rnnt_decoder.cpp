#include "speech/asr/streaming/rnnt_decoder.hpp"

#include "speech/asr/streaming/model_outputs.hpp"

namespace zov::speech {

namespace cm = platform::coreml;
namespace out = StreamingOutputs;

namespace {
cm::MLMultiArray zeroState() {
    return cm::MLMultiArray({RnntDecoder::layers, 1, RnntDecoder::hiddenSize}, cm::MLMultiArrayDataType::float32);
}

cm::MLMultiArray required(const cm::MLFeatureProvider& result, const std::string& name, std::size_t rank = 0) {
    auto a = out::array(result, name, rank);
    if (!a) throw RnntDecoderError::missingOutput(name);
    return *a;
}

std::int64_t tokenOf(const cm::MLFeatureProvider& result) {
    auto id = out::firstInteger(required(result, "token_id"));
    if (!id) throw RnntDecoderError::missingOutput("token_id");
    return *id;
}
}  // namespace

RnntDecoder::RnntDecoder(cm::MLModel decoderModel, cm::MLModel jointModel, std::optional<cm::MLModel> fusedModel)
    : decoderModel_(std::move(decoderModel)), jointModel_(std::move(jointModel)), fusedModel_(std::move(fusedModel)) {
    resetState();
}

void RnntDecoder::resetState() {
    hState_ = zeroState();
    cState_ = zeroState();
    lastToken_ = blankId;
}

RnntDecoder::Step RnntDecoder::runReferenceStep(const cm::MLMultiArray& encoderStep) const {
    const cm::MLDictionaryFeatureProvider inputs(std::map<std::string, cm::MLMultiArray>{
        {"targets", out::int32Array({1, 1}, lastToken_)},
        {"target_length", out::int32Array({1}, 1)},
        {"h_in", hState_},
        {"c_in", cState_}});
    const auto prediction = decoderModel_.prediction(inputs);
    cm::MLMultiArray decoder = required(prediction, "decoder");
    // Several prediction steps: the last one is the current one.
    if (decoder.shape().size() == 3 && decoder.shape()[2] >= 2)
        decoder = out::column(decoder, decoder.shape()[2] - 1);
    const cm::MLDictionaryFeatureProvider jointInputs(
        std::map<std::string, cm::MLMultiArray>{{"encoder_step", encoderStep}, {"decoder_step", decoder}});
    const auto joint = jointModel_.prediction(jointInputs);
    const std::int64_t token = tokenOf(joint);
    return {token, required(prediction, "h_out"), required(prediction, "c_out")};
}

RnntDecoder::Step RnntDecoder::runFusedStep(const cm::MLMultiArray& encoderStep) const {
    const cm::MLDictionaryFeatureProvider inputs(std::map<std::string, cm::MLMultiArray>{
        {"targets", out::int32Array({1, 1}, lastToken_)},
        {"h_in", hState_},
        {"c_in", cState_},
        {"encoder_step", encoderStep}});
    const auto result = fusedModel_->prediction(inputs);
    const std::int64_t token = tokenOf(result);
    return {token, required(result, "h_out"), required(result, "c_out")};
}

RnntDecoder::DecodeResult RnntDecoder::decodeWithEOU(const cm::MLMultiArray& encoderOutput, double /*timeOffset*/,
                                                     std::int64_t skipFrames,
                                                     std::optional<std::int64_t> validOutLen) {
    if (!encoderOutput || encoderOutput.shape().size() != 3 || encoderOutput.shape()[0] < 1)
        throw RnntDecoderError::missingOutput("encoded_output");
    const std::int64_t T = encoderOutput.shape()[2];
    const std::int64_t end = validOutLen ? std::min(T, *validOutLen) : T;
    const cm::MLMultiArray h0 = hState_, c0 = cState_;
    const std::int32_t token0 = lastToken_;
    DecodeResult result;
    try {
        for (std::int64_t t = std::max<std::int64_t>(skipFrames, 0); t < end; ++t) {
            const cm::MLMultiArray step = out::column(encoderOutput, t);
            for (int symbol = 0; symbol < maxSymbolsPerStep; ++symbol) {
                Step s = fusedModel_ ? runFusedStep(step) : runReferenceStep(step);
                if (s.token == eouId) {
                    result.eouDetected = true;
                    return result;
                }
                if (s.token == blankId) break;
                if (s.token < INT32_MIN || s.token > INT32_MAX) throw RnntDecoderError::missingOutput("token_id");
                result.tokenIds.push_back(s.token);
                result.tokenFrames.push_back(t);
                lastToken_ = static_cast<std::int32_t>(s.token);
                hState_ = s.h;
                cState_ = s.c;
            }
        }
    } catch (...) {
        hState_ = h0;
        cState_ = c0;
        lastToken_ = token0;
        throw;
    }
    return result;
}

}  // namespace zov::speech
