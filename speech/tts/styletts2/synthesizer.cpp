#include "speech/tts/styletts2/synthesizer.hpp"

#include <algorithm>
#include <map>
#include <string>

#include "platform/coreml/features.hpp"
#include "speech/tts/styletts2/constants.hpp"
#include "speech/tts/styletts2/signal.hpp"

namespace zov::speech {

namespace cm = platform::coreml;
namespace Arr = StyleTTS2MultiArray;
namespace Glue = StyleTTS2GlueOps;
using Floats = std::vector<float>;

namespace {

constexpr std::int64_t kMelBands = 80;
constexpr std::int64_t kDecoderChannels = 512;

std::string shapeOf(const cm::MLMultiArray& a) { return styleTTS2ShapeText(Arr::shape(a)); }
std::string dims(std::int64_t a, std::int64_t b, std::int64_t c) {
    return styleTTS2ShapeText({a, b, c});
}

cm::MLDictionaryFeatureProvider predict(const cm::MLModel& model, const std::map<std::string, cm::MLMultiArray>& inputs,
                                        const std::string& stage) {
    try {
        return model.prediction(cm::MLDictionaryFeatureProvider(inputs));
    } catch (const std::exception& e) {
        if (isCancellation(e)) throw;
        throw StyleTTS2Error::inferenceFailed(stage, e.what());
    }
}

// The first output the model declares.
cm::MLMultiArray singleOutput(const cm::MLModel& model, const cm::MLDictionaryFeatureProvider& out,
                              const std::string& stage) {
    const auto& outputs = model.modelDescription().outputs;
    std::optional<cm::MLMultiArray> value;
    if (!outputs.empty()) value = out.multiArray(outputs.front().name);
    if (!value || !*value) throw StyleTTS2Error::inferenceFailed(stage, "no output value");
    return *value;
}

std::vector<std::string> orderedOutputs(const cm::MLModel& model) {
    std::vector<std::string> names;
    for (const auto& o : model.modelDescription().outputs) names.push_back(o.name);
    std::sort(names.begin(), names.end());
    return names;
}

// Outputs told apart by their names' sorted order alone.
std::vector<cm::MLMultiArray> sortedOutputs(const cm::MLModel& model, const cm::MLDictionaryFeatureProvider& out,
                                            std::size_t expected, const std::string& stage) {
    const auto names = orderedOutputs(model);
    if (names.size() != expected)
        throw StyleTTS2Error::inferenceFailed(stage, "expected " + std::to_string(expected) + " outputs, got " +
                                                         std::to_string(names.size()));
    std::vector<cm::MLMultiArray> values;
    for (const auto& name : names) {
        auto v = out.multiArray(name);
        if (!v || !*v) throw StyleTTS2Error::inferenceFailed(stage, "missing output value(s)");
        values.push_back(*v);
    }
    return values;
}

// Channels of a [C, length] output; a count that is no whole number of rows is refused.
std::int64_t channelsOf(std::size_t count, std::int64_t length, const std::string& stage, const cm::MLMultiArray& a) {
    if (length <= 0 || count == 0 || count % std::size_t(length) != 0)
        throw StyleTTS2Error::invalidTensorShape(stage, "[1, C, " + std::to_string(length) + "]", shapeOf(a));
    return std::int64_t(count) / length;
}

}  // namespace

StyleTTS2Synthesizer::StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store) : store_(std::move(store)) {}

std::vector<float> StyleTTS2Synthesizer::samplerNoise(std::uint64_t noiseSeed) {
    StyleTTS2NoiseSource noise(noiseSeed);
    return noise.nextGaussianArray(5 * StyleTTS2Constants::styleDim);
}

std::vector<float> StyleTTS2Synthesizer::synthesize(std::span<const std::int32_t> tokenIds,
                                                    std::span<const float> referenceMel,
                                                    std::int64_t referenceMelFrames, float alpha, float beta,
                                                    std::uint64_t noiseSeed, const CancellationToken& cancel) const {
    const auto realN = std::int64_t(tokenIds.size());
    // Nothing to derive channel counts from: refused before any model runs.
    if (realN == 0) throw StyleTTS2Error::invalidTensorShape("tokens", "[1, N] with N >= 1", "[1, 0]");
    std::int64_t paddedT = StyleTTS2Constants::defaultBertTokens;
    if (realN > paddedT) {
        paddedT = StyleTTS2ModelStore::resolveBucket(realN);
        if (paddedT < realN) throw StyleTTS2Error::textTooLong(realN, paddedT);
    }
    if (referenceMelFrames < 1 || referenceMelFrames > std::int64_t(referenceMel.size()) ||
        std::int64_t(referenceMel.size()) != kMelBands * referenceMelFrames)
        throw StyleTTS2Error::invalidTensorShape("ref_encoder.mel", "[1, 1, 80, frames >= 1]",
                                                 std::to_string(referenceMel.size()) + " values for " +
                                                     std::to_string(referenceMelFrames) + " frames");

    // Text encoder.
    cancel.checkCancelled();
    const auto textEncoder = store_->textEncoder();
    const auto tEnArray = singleOutput(
        textEncoder,
        predict(textEncoder,
                {{"tokens", Arr::makeInt32(tokenIds, {1, realN})},
                 {"input_lengths", Arr::makeInt32(std::vector<std::int32_t>{std::int32_t(realN)}, {1})},
                 {"text_mask", Arr::makeFloat32(Floats(std::size_t(realN), 0.0f), {1, realN})}},
                "text_encoder"),
        "text_encoder");
    const Floats tEn = Arr::extractFloats(tEnArray);
    const std::int64_t cT = channelsOf(tEn.size(), realN, "text_encoder", tEnArray);

    // BERT over the padded tokens.
    cancel.checkCancelled();
    const auto bert = store_->bertModel(realN, cancel);
    std::vector<std::int32_t> padded(tokenIds.begin(), tokenIds.end());
    padded.resize(std::size_t(paddedT), 0);
    std::vector<std::int32_t> mask(std::size_t(paddedT), 0);
    std::fill(mask.begin(), mask.begin() + realN, 1);
    const auto bertOut = sortedOutputs(
        bert,
        predict(bert, {{"tokens", Arr::makeInt32(padded, {1, paddedT})}, {"attention_mask", Arr::makeInt32(mask, {1, paddedT})}},
                "bert"),
        2, "bert");
    const Floats bertDur = Arr::extractFloats(bertOut[0]);
    const std::int64_t cB = channelsOf(bertDur.size(), paddedT, "bert.bert_dur", bertOut[0]);
    const auto dEnShape = Arr::shape(bertOut[1]);
    if (dEnShape.size() != 3 || dEnShape[2] != paddedT || dEnShape[1] < 1)
        throw StyleTTS2Error::invalidTensorShape("bert.d_en", "[1, C, " + std::to_string(paddedT) + "]",
                                                 styleTTS2ShapeText(dEnShape));
    const Floats dEnFull = Arr::extractFloats(bertOut[1]);
    const std::int64_t cD = channelsOf(dEnFull.size(), paddedT, "bert.d_en", bertOut[1]);
    Floats dEn(std::size_t(cD * realN));
    for (std::int64_t c = 0; c < cD; ++c)
        std::copy_n(dEnFull.begin() + c * paddedT, realN, dEn.begin() + c * realN);

    // Reference style.
    cancel.checkCancelled();
    const auto refEncoder = store_->refEncoder();
    const auto refSArray = singleOutput(
        refEncoder,
        predict(refEncoder, {{"mel", Arr::makeFloat32(referenceMel, {1, 1, kMelBands, referenceMelFrames})}},
                "ref_encoder"),
        "ref_encoder");
    const Floats refS = Arr::extractFloats(refSArray);
    if (refS.size() != std::size_t(StyleTTS2Constants::styleDim))
        throw StyleTTS2Error::invalidTensorShape("ref_encoder", "[1, 256]", shapeOf(refSArray));

    // Sampled style.
    cancel.checkCancelled();
    const auto sampler = store_->samplerModel(realN, cancel);
    const Floats noise = samplerNoise(noiseSeed);
    const std::size_t dim = StyleTTS2Constants::styleDim;
    const auto sPredArray = singleOutput(
        sampler,
        predict(sampler,
                {{"noise_init", Arr::makeFloat32(std::span(noise).first(dim), {1, 1, std::int64_t(dim)})},
                 {"noises_aux", Arr::makeFloat32(std::span(noise).subspan(dim), {4, 1, 1, std::int64_t(dim)})},
                 {"embedding", Arr::makeFloat32(bertDur, {1, paddedT, cB})},
                 {"features", Arr::makeFloat32(refS, {1, std::int64_t(refS.size())})}},
                "fused_diffusion_sampler"),
        "fused_diffusion_sampler");
    const Floats sPred = Arr::extractFloats(sPredArray);
    if (sPred.size() != dim)
        throw StyleTTS2Error::invalidTensorShape("fused_diffusion_sampler", "[1, 256]", shapeOf(sPredArray));
    const auto style = Glue::blendStyle(sPred, refS, alpha, beta);
    const std::int64_t half = StyleTTS2Constants::refSplit;

    // Durations.
    cancel.checkCancelled();
    const auto durationPredictor = store_->durationPredictor();
    const auto durOut = sortedOutputs(
        durationPredictor,
        predict(durationPredictor,
                {{"d_en", Arr::makeFloat32(dEn, {1, cD, realN})},
                 {"s", Arr::makeFloat32(style.s128, {1, half})},
                 {"text_mask", Arr::makeFloat32(Floats(std::size_t(realN), 0.0f), {1, realN})}},
                "duration_predictor"),
        2, "duration_predictor");
    const Floats d = Arr::extractFloats(durOut[0]);
    const std::int64_t cP = channelsOf(d.size(), realN, "duration_predictor.d", durOut[0]);
    const auto logitsShape = Arr::shape(durOut[1]);
    if (logitsShape.size() == 3 && logitsShape[1] != realN)
        throw StyleTTS2Error::invalidTensorShape("duration_logits", "[1, " + std::to_string(realN) + ", C]",
                                                 styleTTS2ShapeText(logitsShape));
    const auto durations = Glue::roundDurations(durOut[1]);
    const auto alignment = Glue::buildAlignmentMatrix(durations);
    const std::int64_t frames = alignment.totalFrames;
    logger_.info("StyleTTS2 alignment: " + std::to_string(realN) + " tokens → " + std::to_string(frames) + " frames");

    // Features at frame rate, shifted one frame for the HiFi-GAN decoder.
    Floats en = Glue::matmulAligned(Glue::transposeLast2D(d, realN, cP), cP, realN, alignment.matrix, frames);
    Floats asr = Glue::matmulAligned(tEn, cT, realN, alignment.matrix, frames);
    if (StyleTTS2Constants::applyHifiganAsrShift) {
        en = Glue::hifiganShift(en, cP, frames);
        asr = Glue::hifiganShift(asr, cT, frames);
    }

    // F0, noise and harmonic source.
    cancel.checkCancelled();
    const auto f0Model = store_->fusedF0nHarSource();
    const auto f0Out = sortedOutputs(
        f0Model,
        predict(f0Model, {{"en", Arr::makeFloat32(en, {1, cP, frames})}, {"s", Arr::makeFloat32(style.s128, {1, half})}},
                "fused_f0n_har_source"),
        3, "fused_f0n_har_source");
    const Floats f0 = Arr::extractFloats(f0Out[0]);
    const Floats n = Arr::extractFloats(f0Out[1]);
    const Floats har = Arr::extractFloats(f0Out[2]);

    // Decoder.
    cancel.checkCancelled();
    const auto decoderPre = store_->decoderPre();
    const auto xPreArray = singleOutput(
        decoderPre,
        predict(decoderPre,
                {{"asr", Arr::makeFloat32(asr, {1, cT, frames})},
                 {"f0_pred", Arr::makeFloat32(f0, {1, std::int64_t(f0.size())})},
                 {"n_pred", Arr::makeFloat32(n, {1, std::int64_t(n.size())})},
                 {"ref", Arr::makeFloat32(style.ref128, {1, half})}},
                "decoder_pre"),
        "decoder_pre");
    const Floats xPre = Arr::extractFloats(xPreArray);
    if (std::int64_t(xPre.size()) != kDecoderChannels * 2 * frames)
        throw StyleTTS2Error::invalidTensorShape("decoder_pre", dims(1, kDecoderChannels, 2 * frames), shapeOf(xPreArray));

    cancel.checkCancelled();
    const auto upsample = store_->decoderUpsample();
    const auto waveArray = singleOutput(
        upsample,
        predict(upsample,
                {{"x_pre", Arr::makeFloat32(xPre, {1, kDecoderChannels, 2 * frames})},
                 {"ref", Arr::makeFloat32(style.ref128, {1, half})},
                 {"har_source", Arr::makeFloat32(har, {1, 1, std::int64_t(har.size())})}},
                "decoder_upsample"),
        "decoder_upsample");
    Floats wave = Arr::extractFloats(waveArray);
    const std::size_t trim = StyleTTS2Constants::tailTrimSamples;
    wave.resize(wave.size() > trim ? wave.size() - trim : 0);
    return wave;
}

}  // namespace zov::speech
