#pragma once
// What both Unified recognisers share: the configuration, the per-feature
// normalised log-mel front end and the three model input providers. The
// family, language and precision types live with the model catalogue.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>

#include "platform/coreml/features.hpp"
#include "speech/audio/mel_spectrogram.hpp"
#include "speech/runtime/model_neighbours.hpp"

namespace zov::speech {

struct UnifiedConfig {
    UnifiedModelFamily family = UnifiedModelFamily::parakeetEnglish();
    int leftFrames = 70;
    int chunkFrames = 13;
    int rightFrames = 13;
    int sampleRate = 16000;
    int frameSamples = 1280;
    int melFeatures = 128;
    int decoderLayers = 2;
    int decoderHidden = 640;
    int blankIdx = 1024;
    int maxSymbolsPerFrame = 10;
    bool seamTimingRealignment = true;

    UnifiedConfig() = default;
    // An absent blank id takes the family's.
    UnifiedConfig(int leftFrames, int chunkFrames, int rightFrames, int sampleRate, int frameSamples, int melFeatures,
                  int decoderLayers, int decoderHidden, std::optional<int> blankIdx, int maxSymbolsPerFrame,
                  bool seamTimingRealignment, UnifiedModelFamily family);
    // The Parakeet English configuration with these frame counts.
    static UnifiedConfig parakeetEnglish(int leftFrames, int chunkFrames, int rightFrames);

    std::int64_t chunkSamples() const { return static_cast<std::int64_t>(chunkFrames) * frameSamples; }
    std::int64_t rightSamples() const { return static_cast<std::int64_t>(rightFrames) * frameSamples; }
    std::int64_t windowSamples() const {
        return static_cast<std::int64_t>(leftFrames + chunkFrames + rightFrames) * frameSamples;
    }
    std::int64_t latencyMs() const {
        return static_cast<std::int64_t>(chunkFrames + rightFrames) * frameSamples * 1000 / sampleRate;
    }
    // "70_13_13".
    std::string contextSuffix() const;
    bool operator==(const UnifiedConfig&) const = default;
};

class UnifiedMelExtractor {
public:
    UnifiedMelExtractor(int nMels, std::int64_t windowSamples);

    // `window` holds windowSamples samples (zero-padded by the caller), the
    // first `validCount` of them real audio. Answers the per-band normalised
    // [1, nMels, totalFrames] mel and its [1] valid frame count.
    std::pair<platform::coreml::MLMultiArray, platform::coreml::MLMultiArray> features(std::span<const float> window,
                                                                                        std::int64_t validCount) const;

    int nMels() const { return nMels_; }
    int hopLength() const { return 160; }
    std::int64_t windowSamples() const { return windowSamples_; }
    std::int64_t totalFrames() const { return totalFrames_; }

private:
    std::shared_ptr<AudioMelSpectrogram> mel_;
    int nMels_;
    std::int64_t windowSamples_;
    std::int64_t totalFrames_;
};

class UnifiedEncoderFeatureProvider : public platform::coreml::MLFeatureProvider {
public:
    UnifiedEncoderFeatureProvider(platform::coreml::MLMultiArray mel, platform::coreml::MLMultiArray melLength,
                                  std::optional<platform::coreml::MLMultiArray> promptId);
    std::set<std::string> featureNames() const override;
    std::optional<platform::coreml::MLFeatureValue> featureValue(const std::string& name) const override;

private:
    platform::coreml::MLFeatureValue mel_, melLength_;
    std::optional<platform::coreml::MLFeatureValue> promptId_;
};

// Tells its four inputs apart by name length and first letter only.
class UnifiedDecoderFeatureProvider : public platform::coreml::MLFeatureProvider {
public:
    UnifiedDecoderFeatureProvider(platform::coreml::MLMultiArray targets, platform::coreml::MLMultiArray targetLength,
                                  platform::coreml::MLMultiArray hIn, platform::coreml::MLMultiArray cIn);
    std::set<std::string> featureNames() const override;
    std::optional<platform::coreml::MLFeatureValue> featureValue(const std::string& name) const override;

private:
    platform::coreml::MLFeatureValue hIn_, cIn_, targets_, targetLength_;
};

class UnifiedJointDecisionFeatureProvider : public platform::coreml::MLFeatureProvider {
public:
    UnifiedJointDecisionFeatureProvider(platform::coreml::MLMultiArray encoderStep,
                                        platform::coreml::MLMultiArray decoderStep);
    std::set<std::string> featureNames() const override;
    std::optional<platform::coreml::MLFeatureValue> featureValue(const std::string& name) const override;

private:
    platform::coreml::MLFeatureValue encoderStep_, decoderStep_;
};

}  // namespace zov::speech
