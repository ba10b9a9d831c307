#include "speech/asr/paraformer/manager.hpp"

#include <algorithm>
#include <cstring>

#include "platform/coreml/features.hpp"
#include "speech/asr/ctc/decoding.hpp"
#include "speech/asr/model_io.hpp"
#include "speech/asr/paraformer/cif.hpp"
#include "speech/audio/audio_converter.hpp"
#include "speech/runtime/asr_error.hpp"
#include "speech/runtime/logger.hpp"

namespace zov::speech {

namespace coreml = platform::coreml;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

namespace {

const AppLogger& paraformerManagerLogger() {
    static const AppLogger l("ParaformerManager");
    return l;
}


void tooShort(const std::string& what) { throw ASRError::processingFailed(what); }

}  // namespace

ParaformerManager ParaformerManager::load(ParaformerPrecision precision, const ProgressHandler& progressHandler,
                                          const CancellationToken& cancel) {
    return ParaformerManager(ParaformerModels::downloadAndLoad(precision, progressHandler, cancel));
}

ParaformerManager::Decoded ParaformerManager::run(std::span<const float> audio) {
    using namespace ParaformerConfig;
    // 1. Preprocessor.
    MLMultiArray waveform({1, static_cast<std::int64_t>(audio.size())}, MLMultiArrayDataType::float32);
    float* w = waveform.data<float>();
    for (std::size_t i = 0; i < audio.size(); ++i) w[i] = audio[i] * waveformScale;
    const auto preOut = models_.preprocessor.prediction(coreml::MLDictionaryFeatureProvider(
        std::map<std::string, MLMultiArray>{{"waveform", waveform}}));
    const MLMultiArray features = requiredOutput(preOut, "features", "Paraformer preprocessor produced no `features`");

    // 2. Frames, cut to what the decoder takes.
    if (features.shape().size() < 2) tooShort("Paraformer preprocessor produced malformed `features`");
    std::int64_t T = features.shape()[1];
    if (T > decoderEncFrames) {
        paraformerManagerLogger().warning("audio too long (" + std::to_string(T) + " frames); truncating to " +
                         std::to_string(decoderEncFrames));
        T = decoderEncFrames;
    }
    if (features.count() < T * featureDim) tooShort("Paraformer preprocessor produced short `features`");

    // 3-4. Encoder.
    const int bucket = pickEncoderBucket(T);
    MLMultiArray speech({1, bucket, featureDim}, MLMultiArrayDataType::float32);
    const auto values = leadingValues(features, T * featureDim);
    std::copy(values.begin(), values.end(), speech.data<float>());
    const auto encOutputs = models_.encoder.prediction(coreml::MLDictionaryFeatureProvider(
        std::map<std::string, MLMultiArray>{{"speech", speech}, {"speech_lengths", int32Scalar(static_cast<std::int32_t>(T))}}));
    const MLMultiArray encOut = requiredOutput(encOutputs, "enc_out", "Paraformer encoder produced no `enc_out`");

    // 5. CIF weights.
    const auto alphaOutputs = models_.cifAlphas.prediction(
        coreml::MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{{"enc_out", encOut}}));
    const MLMultiArray alphaArray = requiredOutput(alphaOutputs, "alphas", "Paraformer CifAlphas produced no `alphas`");
    if (alphaArray.count() < T) tooShort("Paraformer CifAlphas produced short `alphas`");
    Decoded d;
    d.alphas = leadingValues(alphaArray, T);

    // 6. Encoder rows.
    if (LogitsArgmax::frameCount(encOut) < T || encOut.shape().back() < encoderDim)
        tooShort("Paraformer encoder produced short `enc_out`");
    auto rows = LogitsArgmax::leadingRows(encOut, T);
    for (auto& r : rows) r.resize(encoderDim);

    // 7-8. Integrate and fire.
    const auto cif = ParaformerCif::integrateAndFireWithFireFrames(rows, d.alphas);
    const std::size_t fired = cif.embeds.size();
    if (fired > static_cast<std::size_t>(decoderMaxTokens))
        paraformerManagerLogger().warning("too many tokens (" + std::to_string(fired) + "); decoding the first " +
                         std::to_string(decoderMaxTokens));
    d.tokenCount = static_cast<int>(std::min<std::size_t>(fired, decoderMaxTokens));
    if (d.tokenCount == 0) return d;

    // 9. Decoder.
    MLMultiArray enc({1, decoderEncFrames, encoderDim}, MLMultiArrayDataType::float32);
    float* e = enc.data<float>();
    for (std::int64_t t = 0; t < T; ++t) std::copy(rows[t].begin(), rows[t].end(), e + t * encoderDim);
    MLMultiArray ac({1, decoderMaxTokens, encoderDim}, MLMultiArrayDataType::float32);
    float* a = ac.data<float>();
    for (int k = 0; k < d.tokenCount; ++k) {
        const auto& embed = cif.embeds[static_cast<std::size_t>(k)];
        std::copy_n(embed.begin(), std::min<std::size_t>(embed.size(), encoderDim), a + k * encoderDim);
    }
    const auto decOutputs = models_.decoder.prediction(coreml::MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{
        {"enc", enc}, {"elen", int32Scalar(static_cast<std::int32_t>(T))}, {"ac", ac}, {"tn", int32Scalar(d.tokenCount)}}));
    d.logits = requiredOutput(decOutputs, "logits", "Paraformer decoder produced no `logits`");
    if (LogitsArgmax::frameCount(d.logits) < d.tokenCount) tooShort("Paraformer decoder produced short `logits`");
    return d;
}

std::string ParaformerManager::decode(const MLMultiArray& logits, int tokenCount) const {
    // Ids 0 to 2 are never output; "@@" marks stay in the plain text.
    std::vector<int> ids;
    for (int id : LogitsArgmax::argmaxPerFrame(logits, tokenCount))
        if (id != ParaformerConfig::blankId && id != ParaformerConfig::sosId && id != ParaformerConfig::eosId)
            ids.push_back(id);
    return decodeCtcTokenIds(ids, models_.vocabulary);
}

std::string ParaformerManager::transcribe(std::span<const float> audio) {
    std::lock_guard lock(mutex_);
    const Decoded d = run(audio);
    if (d.tokenCount == 0) return "";
    return decode(d.logits, d.tokenCount);
}

std::vector<TimestampedSegment> ParaformerManager::transcribeWithTimestamps(std::span<const float> audio) {
    std::lock_guard lock(mutex_);
    const Decoded d = run(audio);
    if (d.tokenCount == 0) return {};
    return ParaformerTimestamps::decodeWithTimestamps(d.logits, d.tokenCount, d.alphas, audio, models_.vocabulary);
}

std::string ParaformerManager::transcribe(const std::filesystem::path& audioURL) {
    const auto samples = AudioConverter().resampleAudioFile(audioURL);
    return transcribe(std::span<const float>(samples));
}

std::vector<TimestampedSegment> ParaformerManager::transcribeWithTimestamps(const std::filesystem::path& audioURL) {
    const auto samples = AudioConverter().resampleAudioFile(audioURL);
    return transcribeWithTimestamps(std::span<const float>(samples));
}

}  // namespace zov::speech
