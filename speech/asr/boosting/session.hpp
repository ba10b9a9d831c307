#pragma once
// The single entry of custom vocabulary boosting: prepared once per
// vocabulary, then asked to rescore each decoded utterance.
#include <optional>
#include <string>
#include <vector>

#include "speech/asr/result.hpp"
#include "speech/asr/boosting/ctc_models.hpp"
#include "speech/asr/boosting/custom_vocabulary.hpp"
#include "speech/asr/boosting/keyword_spotter.hpp"
#include "speech/asr/boosting/constants.hpp"
#include "speech/asr/boosting/rescorer.hpp"
#include "speech/runtime/logger.hpp"

namespace zov::speech {

class VocabularyBoostingSession {
public:
    struct Thresholds {
        std::optional<float> cbw;
        std::optional<float> minSimilarity;
        double marginSeconds = 0.5;
        float detectionMinScore = -6.5f;

        static constexpr float defaultDetectionMinScore = -6.5f;
        static Thresholds defaultThresholds() { return {std::nullopt, std::nullopt, 0.5, -6.5f}; }
        bool operator==(const Thresholds&) const = default;
    };

    // Built once per process from the environment (reset with
    // VocabularyRescorer::Config::resetCachedDefaultsForTesting).
    static VocabularyRescorer::Config itnDefaultConfig();

    // Throws the tokenizer's or the rescorer factory's error.
    VocabularyBoostingSession(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                              const std::optional<VocabularyRescorer::Config>& config, const Thresholds& thresholds);

    // Never throws; absent when nothing was replaced or detected, or when
    // rescoring could not run.
    std::optional<VocabularyRescorer::RescoreOutput> rescore(const std::string& text,
                                                              const std::vector<TokenTiming>& tokenTimings,
                                                              const std::vector<float>& audioSamples) const;
    bool hasCTCRescoringCandidates(const std::string& text, const std::vector<TokenTiming>& tokenTimings) const;

    const CustomVocabularyContext& vocabulary() const { return vocabulary_; }
    const Thresholds& thresholds() const { return thresholds_; }
    const ContextBiasingConstants::VocabSizeConfig& vocabSizeConfig() const { return vocabSizeConfig_; }
    const VocabularyRescorer& rescorer() const { return *rescorer_; }

    float effectiveCbw() const { return thresholds_.cbw.value_or(vocabSizeConfig_.cbw); }
    float effectiveMinSimilarity() const;

    static std::vector<std::string> detectedTermTexts(std::vector<CtcKeywordSpotter::KeywordDetection> detections,
                                                      float minScore);

private:
    AppLogger logger_;
    CustomVocabularyContext vocabulary_;
    Thresholds thresholds_;
    std::optional<CtcKeywordSpotter> spotter_;
    std::optional<VocabularyRescorer> rescorer_;
    ContextBiasingConstants::VocabSizeConfig vocabSizeConfig_;
};

}  // namespace zov::speech
