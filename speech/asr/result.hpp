#pragma once
// What every recogniser hands back: one transcription, its tokens with time
// spans and confidences, words built from tokens, optional stage timings,
// and the vocabulary-rescoring decisions a boosting caller adds.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zov::speech {

using OrderedJSON = nlohmann::ordered_json;

// One vocabulary-rescoring decision (the boosting session's record; the
// rescorer names it VocabularyRescorer::RescoringResult).
struct RescoringResult {
    std::string originalWord;
    float originalScore = 0;
    std::optional<std::string> replacementWord;
    std::optional<float> replacementScore;
    bool shouldReplace = false;
    std::string reason;
    bool operator==(const RescoringResult&) const = default;
};

struct TokenTiming {
    std::string token;
    std::int64_t tokenId = 0;
    double startTime = 0;
    double endTime = 0;
    float confidence = 0;
    bool operator==(const TokenTiming&) const = default;
};

struct WordTiming {
    std::string word;
    double startTime = 0;
    double endTime = 0;
    bool operator==(const WordTiming&) const = default;
};

struct ASRPerformanceMetrics {
    double preprocessorTime = 0;
    double encoderTime = 0;
    double decoderTime = 0;
    double totalProcessingTime = 0;
    float rtfx = 0;
    float peakMemoryMB = 0;
    std::optional<float> gpuUtilization;

    // Multi-line text for people.
    std::string summary() const;
    bool operator==(const ASRPerformanceMetrics&) const = default;
};

struct ASRResult {
    std::string text;
    float confidence = 0;
    double duration = 0;
    double processingTime = 0;
    std::optional<std::vector<TokenTiming>> tokenTimings;
    std::optional<ASRPerformanceMetrics> performanceMetrics;
    std::optional<std::vector<std::string>> ctcDetectedTerms;
    std::optional<std::vector<std::string>> ctcAppliedTerms;
    std::optional<std::vector<RescoringResult>> ctcReplacements;

    // duration / processingTime in single precision, unguarded.
    float rtfx() const;
    // A copy with new text and vocabulary fields (absent arguments make them absent).
    ASRResult withRescoring(std::string text, std::optional<std::vector<std::string>> detected,
                            std::optional<std::vector<std::string>> applied,
                            std::optional<std::vector<RescoringResult>> replacements) const;
    bool operator==(const ASRResult&) const = default;
};

// Merges sub-word tokens into words (a "▁" or space starts a word).
std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokens);

// JSON forms: one key per field; absent optionals are left out. Decoding
// throws zov::Error for a missing or mistyped required key and reads null
// optionals as absent; unknown keys are ignored.
OrderedJSON toJSON(const RescoringResult& value);
OrderedJSON toJSON(const TokenTiming& value);
OrderedJSON toJSON(const WordTiming& value);
OrderedJSON toJSON(const ASRPerformanceMetrics& value);
OrderedJSON toJSON(const ASRResult& value);

RescoringResult rescoringResultFromJSON(const OrderedJSON& json);
TokenTiming tokenTimingFromJSON(const OrderedJSON& json);
WordTiming wordTimingFromJSON(const OrderedJSON& json);
ASRPerformanceMetrics performanceMetricsFromJSON(const OrderedJSON& json);
ASRResult asrResultFromJSON(const OrderedJSON& json);

}  // namespace zov::speech
