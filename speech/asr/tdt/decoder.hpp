#pragma once
// Greedy token-and-duration transducer decoding of one window of encoder
// output, with global frame timestamps, durations, confidences, tokens held
// back before an emission frame, and optional script filtering of the joint
// network's top-K candidates.
#include <optional>
#include <set>
#include <vector>

#include "platform/dispatch/cancellation.hpp"
#include "speech/asr/config.hpp"
#include "speech/asr/language.hpp"
#include "speech/asr/tdt/decoder_state.hpp"
#include "speech/runtime/logger.hpp"

namespace zov::speech {

struct TdtHypothesis {
    float score = 0;
    std::vector<int> ySequence;
    std::optional<TdtDecoderState> decState;
    std::vector<int> timestamps;  // global encoder frames
    std::vector<int> tokenDurations;
    std::vector<float> tokenConfidences;
    std::vector<int> suppressedTokens;
    std::vector<int> suppressedTimestamps;
    std::optional<int> lastToken;
};

struct TdtDecodeArguments {
    int encoderSequenceLength = 0;
    int actualAudioFrames = 0;
    int contextFrameAdjustment = 0;
    bool isLastChunk = false;
    int globalFrameOffset = 0;
    std::optional<Language> language;
    const Vocabulary* vocabulary = nullptr;
    const std::set<int>* punctuationTokenIds = nullptr;
    std::optional<int> emitTokensAfterGlobalFrame;
    std::optional<int> initialTimeIndexOverride;
};

class TdtDecoderV3 {
public:
    TdtDecoderV3(ASRConfig config, TdtModelInference modelInference);

    AppLogger logger;
    ASRConfig config;
    TdtModelInference modelInference;

    // Decodes one window and updates `decoderState` in place. Checks
    // `cancel` before every joint evaluation.
    TdtHypothesis decodeWithTimings(const MLMultiArray& encoderOutput, const MLModel& decoderModel,
                                    const MLModel& jointModel, TdtDecoderState& decoderState,
                                    const TdtDecodeArguments& arguments,
                                    const CancellationToken& cancel = CancellationToken());

    static const std::set<int>& englishBlocklistIds();

    static void tokenLanguageFilter(int& label, float& score, const std::optional<std::vector<int>>& topKIds,
                                    const std::optional<std::vector<float>>& topKLogits,
                                    std::optional<Language> language, const Vocabulary* vocabulary, int blankId);
    static void applyEnglishBlocklist(int& label, float& score, const std::optional<std::vector<int>>& topKIds,
                                      const std::optional<std::vector<float>>& topKLogits,
                                      const Vocabulary* vocabulary, int blankId);

    // The named multi-array output, else ASRError.processingFailed(errorMessage).
    static MLMultiArray extractFeatureValue(const MLFeatureProvider& output, const std::string& key,
                                            const std::string& errorMessage);
};

}  // namespace zov::speech
