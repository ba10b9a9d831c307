#include "speech/asr/streaming/unified/config.hpp"

#include <cmath>

namespace zov::speech {

namespace cm = platform::coreml;

UnifiedConfig::UnifiedConfig(int leftFrames, int chunkFrames, int rightFrames, int sampleRate, int frameSamples,
                             int melFeatures, int decoderLayers, int decoderHidden, std::optional<int> blankIdx,
                             int maxSymbolsPerFrame, bool seamTimingRealignment, UnifiedModelFamily family)
    : family(family),
      leftFrames(leftFrames),
      chunkFrames(chunkFrames),
      rightFrames(rightFrames),
      sampleRate(sampleRate),
      frameSamples(frameSamples),
      melFeatures(melFeatures),
      decoderLayers(decoderLayers),
      decoderHidden(decoderHidden),
      blankIdx(blankIdx.value_or(family.blankIdx())),
      maxSymbolsPerFrame(maxSymbolsPerFrame),
      seamTimingRealignment(seamTimingRealignment) {}

UnifiedConfig UnifiedConfig::parakeetEnglish(int leftFrames, int chunkFrames, int rightFrames) {
    return UnifiedConfig(leftFrames, chunkFrames, rightFrames, 16000, 1280, 128, 2, 640, 1024, 10, true,
                         UnifiedModelFamily::parakeetEnglish());
}

std::string UnifiedConfig::contextSuffix() const {
    return std::to_string(leftFrames) + "_" + std::to_string(chunkFrames) + "_" + std::to_string(rightFrames);
}

UnifiedMelExtractor::UnifiedMelExtractor(int nMels, std::int64_t windowSamples)
    : nMels_(nMels), windowSamples_(windowSamples), totalFrames_(windowSamples / 160 + 1) {
    AudioMelSpectrogram::Params p;
    p.nMels = nMels;
    mel_ = std::make_shared<AudioMelSpectrogram>(p);
}

std::pair<cm::MLMultiArray, cm::MLMultiArray> UnifiedMelExtractor::features(std::span<const float> window,
                                                                            std::int64_t validCount) const {
    const int frames = static_cast<int>(totalFrames_);
    auto flat = mel_->computeFlatTransposed(window, 0, AudioMelSpectrogram::PaddingMode::center, frames);
    flat.mel.resize(static_cast<std::size_t>(frames) * nMels_, 0.0f);
    const std::int64_t validFrames = std::min<std::int64_t>(totalFrames_, std::max<std::int64_t>(validCount, 0) / 160);

    cm::MLMultiArray mel({1, nMels_, frames}, cm::MLMultiArrayDataType::float32);
    float* out = mel.data<float>();  // zero-filled: frames from validFrames on stay 0
    if (validFrames > 0) {
        for (int b = 0; b < nMels_; ++b) {
            float sum = 0;
            for (std::int64_t t = 0; t < validFrames; ++t) sum += flat.mel[static_cast<std::size_t>(t) * nMels_ + b];
            const float mean = sum / static_cast<float>(validFrames);
            float squares = 0;
            for (std::int64_t t = 0; t < validFrames; ++t) {
                const float d = flat.mel[static_cast<std::size_t>(t) * nMels_ + b] - mean;
                squares += d * d;
            }
            const float deviation =
                std::sqrt(squares / static_cast<float>(std::max<std::int64_t>(validFrames - 1, 1))) + 1e-5f;
            for (std::int64_t t = 0; t < validFrames; ++t)
                out[static_cast<std::size_t>(b) * frames + t] =
                    (flat.mel[static_cast<std::size_t>(t) * nMels_ + b] - mean) / deviation;
        }
    }
    cm::MLMultiArray length({1}, cm::MLMultiArrayDataType::int32);
    length.data<std::int32_t>()[0] = static_cast<std::int32_t>(validFrames);
    return {mel, length};
}

UnifiedEncoderFeatureProvider::UnifiedEncoderFeatureProvider(cm::MLMultiArray mel, cm::MLMultiArray melLength,
                                                             std::optional<cm::MLMultiArray> promptId)
    : mel_(std::move(mel)), melLength_(std::move(melLength)) {
    if (promptId) promptId_ = cm::MLFeatureValue(*promptId);
}
std::set<std::string> UnifiedEncoderFeatureProvider::featureNames() const {
    std::set<std::string> names{"mel", "mel_length"};
    if (promptId_) names.insert("prompt_id");
    return names;
}
std::optional<cm::MLFeatureValue> UnifiedEncoderFeatureProvider::featureValue(const std::string& name) const {
    if (name == "mel") return mel_;
    if (name == "mel_length") return melLength_;
    if (name == "prompt_id") return promptId_;
    return std::nullopt;
}

UnifiedDecoderFeatureProvider::UnifiedDecoderFeatureProvider(cm::MLMultiArray targets, cm::MLMultiArray targetLength,
                                                             cm::MLMultiArray hIn, cm::MLMultiArray cIn)
    : hIn_(std::move(hIn)), cIn_(std::move(cIn)), targets_(std::move(targets)), targetLength_(std::move(targetLength)) {}
std::set<std::string> UnifiedDecoderFeatureProvider::featureNames() const {
    return {"targets", "target_length", "h_in", "c_in"};
}
std::optional<cm::MLFeatureValue> UnifiedDecoderFeatureProvider::featureValue(const std::string& name) const {
    if (name.size() == 7) return targets_;
    if (name.size() == 4) return name[0] == 'h' ? hIn_ : cIn_;
    return targetLength_;
}

UnifiedJointDecisionFeatureProvider::UnifiedJointDecisionFeatureProvider(cm::MLMultiArray encoderStep,
                                                                         cm::MLMultiArray decoderStep)
    : encoderStep_(std::move(encoderStep)), decoderStep_(std::move(decoderStep)) {}
std::set<std::string> UnifiedJointDecisionFeatureProvider::featureNames() const {
    return {"encoder_step", "decoder_step"};
}
std::optional<cm::MLFeatureValue> UnifiedJointDecisionFeatureProvider::featureValue(const std::string& name) const {
    if (!name.empty() && name[0] == 'e') return encoderStep_;
    return decoderStep_;
}

}  // namespace zov::speech
