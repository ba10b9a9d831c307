#pragma once
// Keyword spotter: CTC log-probabilities of an utterance from the CTC models
// (15 s windows, longer audio in overlapping windows stitched together), and
// the vocabulary's terms found in them.
#include <cstdint>
#include <optional>
#include <vector>

#include "speech/asr/boosting/ctc_dp.hpp"
#include "speech/asr/boosting/ctc_models.hpp"
#include "speech/asr/boosting/custom_vocabulary.hpp"
#include "speech/runtime/logger.hpp"

namespace zov::speech {

class CtcKeywordSpotter {
public:
    struct KeywordDetection {
        CustomVocabularyTerm term;
        float score = 0;
        int totalFrames = 0;
        int startFrame = 0;
        int endFrame = 0;
        double startTime = 0;
        double endTime = 0;
    };

    struct SpotKeywordsResult {
        std::vector<KeywordDetection> detections;
        LogProbMatrix logProbs;
        double frameDuration = 0;
        int totalFrames = 0;
    };

    struct CtcLogProbResult {
        LogProbMatrix logProbs;
        double frameDuration = 0;
        int totalFrames = 0;
        std::int64_t audioSamplesUsed = 0;
    };

    CtcKeywordSpotter(CtcModels models, int blankId);

    // Runs the models (throws their errors and ASRError::processingFailed).
    SpotKeywordsResult spotKeywordsWithLogProbs(const std::vector<float>& audioSamples,
                                                const CustomVocabularyContext& customVocabulary,
                                                std::optional<float> minScore) const;
    // Scores the terms against a matrix the caller already has.
    SpotKeywordsResult spotKeywordsFromLogProbs(const LogProbMatrix& logProbs, double frameDuration,
                                                const CustomVocabularyContext& customVocabulary,
                                                std::optional<float> minScore) const;

    // Log-softmax of each frame with temperature and blank bias. Infinite or
    // NaN logits are sanitised first (see frame normalisation).
    static LogProbMatrix applyLogSoftmax(const LogProbMatrix& rawLogits, int blankId, float temperature,
                                         float blankBias);
    static void normalizeFrame(std::vector<float>& frame, int blankId, float temperature, float blankBias);
    // log of the mean of two probabilities given as logs.
    static float combineLogProbs(float a, float b);
    // Keeps the frames that cover real samples of a padded window.
    static LogProbMatrix trimLogProbs(LogProbMatrix logProbs, std::int64_t audioSampleCount);
    // Stitches windows' frames, averaging `overlapFrames` at each seam.
    static LogProbMatrix stitch(const std::vector<LogProbMatrix>& windows, int overlapFrames);

    int blankId() const { return blankId_; }
    const CtcModels& models() const { return models_; }

    static constexpr int sampleRate = 16000;
    static constexpr std::int64_t maxModelSamples = 240000;
    static constexpr std::int64_t chunkOverlapSamples = 32000;

private:
    CtcLogProbResult computeWithStagedModels(const float* samples, std::int64_t count) const;
    CtcLogProbResult computeLogProbsChunked(const std::vector<float>& samples) const;

    AppLogger logger_;
    CtcModels models_;
    int blankId_;
    bool debugMode_ = false;
    float temperature_ = 1.0f;
    float blankBias_ = 0.0f;
};

}  // namespace zov::speech
