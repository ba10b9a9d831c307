#pragma once
// The vocabulary rescorer: proposes spans of a transcript whose spelling
// resembles a vocabulary term, decides each by comparing keyword-constrained
// CTC scores of the term and of the recognised words, arbitrates overlapping
// winners and rewrites the text keeping punctuation, possessives and capitals.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "speech/asr/result.hpp"
#include "speech/asr/boosting/ctc_dp.hpp"
#include "speech/asr/boosting/ctc_tokenizer.hpp"
#include "speech/asr/boosting/custom_vocabulary.hpp"
#include "speech/asr/boosting/keyword_spotter.hpp"
#include "speech/asr/boosting/similarity.hpp"
#include "speech/runtime/logger.hpp"

namespace zov::speech {

// A half-open range [lower, upper) of integers.
struct IndexRange {
    std::int64_t lower = 0;
    std::int64_t upper = 0;
    bool isEmpty() const { return lower >= upper; }
    bool overlaps(const IndexRange& o) const { return !isEmpty() && !o.isEmpty() && lower < o.upper && o.lower < upper; }
    bool operator==(const IndexRange&) const = default;
    auto operator<=>(const IndexRange&) const = default;
};

class VocabularyRescorer {
public:
    struct Config {
        bool useAdaptiveThresholds = true;
        std::int64_t referenceTokenCount = 3;
        std::int64_t shortTermCbwTaperPivot = 1;
        float shortTermCbwTaperExponent = 2.0f;
        float spotterRescueMinSimilarity = 0.0f;
        float spotterRescueMultiWordMinSimilarity = 0.0f;
        bool spotterRescueEnabled = true;
        bool confidentWordBiasGate = true;

        // Built on first use from the environment and kept for the process.
        static Config defaultConfig();
        // Forget the cached defaults (this one and the session's), so the
        // next use reads the environment again. For tests.
        static void resetCachedDefaultsForTesting();

        float adaptiveCbw(float baseCbw, std::int64_t tokenCount) const;
        bool operator==(const Config&) const = default;
    };

    using RescoringResult = zov::speech::RescoringResult;

    struct RescoreOutput {
        std::string text;
        std::vector<RescoringResult> replacements;
        bool wasModified = false;
        std::vector<std::string> detectedTerms;
    };

    enum class CandidateOrigin { wordCentric, termCentricSingleWord, termCentricMultiWord, spotterRescue };
    static std::string rawValue(CandidateOrigin o);
    static std::optional<CandidateOrigin> candidateOriginFromRawValue(std::string_view raw);

    enum class LegacyApplicationOutcome { applied, rejectedByComparison, unavailableEvidence, supersededByOverlap };
    static std::string rawValue(LegacyApplicationOutcome o);
    static std::optional<LegacyApplicationOutcome> legacyOutcomeFromRawValue(std::string_view raw);

    struct CandidateEvidence {
        std::int64_t candidateID = 0;
        CandidateOrigin origin = CandidateOrigin::wordCentric;
        std::string basePhrase;
        std::string canonicalTerm;
        std::optional<std::string> matchedAlias;
        float similarity = 0;
        std::optional<float> rawVocabularyCTCScore;
        std::optional<float> rawOriginalCTCScore;
        std::optional<float> effectiveBoost;
        IndexRange wordRange;
        std::optional<IndexRange> tokenRange;
        std::optional<IndexRange> baseTextUTF8Range;
        std::optional<double> startTime;
        std::optional<double> endTime;
        bool comparisonPassed = false;
        LegacyApplicationOutcome legacyOutcome = LegacyApplicationOutcome::unavailableEvidence;
        std::string reason;
        bool operator==(const CandidateEvidence&) const = default;
    };

    struct CandidateEvidenceOutput {
        std::string baseText;
        std::vector<std::string> baseWords;
        std::vector<CandidateEvidence> candidates;
        bool operator==(const CandidateEvidenceOutput&) const = default;
    };

    struct WordTiming {
        std::string word;
        double startTime = 0;
        double endTime = 0;
        std::optional<IndexRange> tokenRange;
        std::optional<float> minConfidence;
        bool operator==(const WordTiming&) const = default;
    };

    struct CTCMatchCandidate {
        CandidateOrigin origin = CandidateOrigin::wordCentric;
        std::string originalPhrase;
        std::string vocabTerm;
        std::optional<std::string> matchedAlias;
        std::vector<int> vocabTokens;
        float similarity = 0;
        int spanLength = 0;
        std::vector<int> spanIndices;
        std::optional<IndexRange> tokenRange;
        double spanStartTime = 0;
        double spanEndTime = 0;
    };

    struct CTCMatchResult {
        bool shouldReplace = false;
        bool comparisonWasPerformed = false;
        float originalScore = 0;
        float boostedVocabScore = 0;
        std::optional<float> rawVocabularyCTCScore;
        std::optional<float> rawOriginalCTCScore;
        std::optional<float> effectiveBoost;
        std::string replacement;
        std::string reason;
        std::optional<IndexRange> acousticFrameRange;
        std::optional<IndexRange> sourceFrameRange;
    };

    struct PendingReplacement {
        std::optional<std::int64_t> candidateID;
        CTCMatchCandidate candidate;
        CTCMatchResult result;
        float similarity = 0;
    };

    struct ReplacementArbitration {
        std::vector<PendingReplacement> accepted;
    };

    struct CandidateEvidenceCollector {
        std::string baseText;
        std::vector<std::string> baseWords;
        std::vector<std::optional<IndexRange>> baseWordUTF8Ranges;
        std::vector<CandidateEvidence> candidates;
    };

    struct CandidateMatch {
        CustomVocabularyTerm term;
        float similarity = 0;
        int spanLength = 1;
    };

    struct RecognizedVocabularySpans {
        std::vector<IndexRange> spans;
        std::map<std::string, std::vector<IndexRange>> spansByCanonicalKey;
    };

    struct ProtectedWindow {
        IndexRange frames;
        bool createsAdjacentDuplicate = false;
    };

    struct StopwordDecision {
        bool shouldSkip = false;
        float adjustedMinSimilarity = 0;
    };

    // Working word of a pass: (text, start, end).
    struct ModifiedWord {
        std::string text;
        double startTime = 0;
        double endTime = 0;
    };

    // ---- Construction ----

    // Loads the CTC tokenizer from the folder (the default CTC folder when absent).
    static VocabularyRescorer create(const CtcKeywordSpotter& spotter, const CustomVocabularyContext& vocabulary,
                                     const Config& config,
                                     const std::optional<std::filesystem::path>& ctcModelDirectory);
    // A rescorer over a tokenizer the caller already has (may be null).
    VocabularyRescorer(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary, Config config,
                       std::shared_ptr<const CtcTokenizer> tokenizer, bool useBKTree = false, bool debugMode = false);

    const CustomVocabularyContext& vocabulary() const { return vocabulary_; }
    const Config& config() const { return config_; }
    const CtcKeywordSpotter& spotter() const { return spotter_; }
    bool useBKTree() const { return useBKTree_; }
    bool debugMode() const { return debugMode_; }
    const NormalizedTermForms& normalizedTermForms() const { return normalizedTermForms_; }
    const std::set<std::string>& vocabularyNormalizedSet() const { return vocabularyNormalizedSet_; }
    const std::shared_ptr<const CtcTokenizer>& ctcTokenizer() const { return ctcTokenizer_; }

    static std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokenTimings);

    // JSON of a decision. A score that is not finite is written as the text
    // "-Infinity", "Infinity" or "NaN" (JSON numbers cannot hold them) and read back.
    static nlohmann::ordered_json encode(const RescoringResult& result);
    static RescoringResult decodeRescoringResult(const nlohmann::ordered_json& json);

    // ---- Entry points ----
    RescoreOutput ctcTokenRescore(const std::string& transcript, const std::vector<TokenTiming>& tokenTimings,
                                  const LogProbMatrix& logProbs, double frameDuration, float cbw, double marginSeconds,
                                  float minSimilarity) const;
    CandidateEvidenceOutput ctcTokenEvaluateCandidates(const std::string& transcript,
                                                       const std::vector<TokenTiming>& tokenTimings,
                                                       const LogProbMatrix& logProbs, double frameDuration, float cbw,
                                                       double marginSeconds, float minSimilarity) const;
    bool hasCTCRescoringCandidates(const std::string& transcript, const std::vector<TokenTiming>& tokenTimings,
                                   float minSimilarity) const;

    // ---- Passes ----
    RescoreOutput rescoreWithConstrainedCTCWordCentric(const std::string& transcript,
                                                       const std::vector<WordTiming>& wordTimings,
                                                       const LogProbMatrix& logProbs, double frameDuration, float cbw,
                                                       double marginSeconds, float minSimilarity,
                                                       std::optional<CandidateEvidenceCollector>& candidateEvidence,
                                                       std::optional<bool>& candidateFound) const;
    RescoreOutput rescoreWithConstrainedCTCTermCentric(const std::string& transcript,
                                                       const std::vector<WordTiming>& wordTimings,
                                                       const LogProbMatrix& logProbs, double frameDuration, float cbw,
                                                       double marginSeconds, float minSimilarity,
                                                       std::optional<CandidateEvidenceCollector>& candidateEvidence,
                                                       std::optional<bool>& candidateFound) const;

    // ---- Similarity and forms ----
    static float stringSimilarity(std::string_view a, std::string_view b) {
        return VocabularySimilarity::stringSimilarity(a, b);
    }
    static std::string normalizeForSimilarity(std::string_view s) {
        return VocabularySimilarity::normalizeForSimilarity(s);
    }
    std::vector<NormalizedForm> buildNormalizedForms(const CustomVocabularyTerm& term) const;

    // ---- Candidate search ----
    std::vector<CandidateMatch> findCandidateTermsForWord(const std::string& normalizedWord,
                                                          const std::vector<std::string>& adjacentNormalized,
                                                          float minSimilarity, std::optional<float> searchFloor) const;

    // ---- Match evaluation ----
    CTCMatchResult evaluateCTCMatch(const CTCMatchCandidate& candidate, const std::vector<WordTiming>& wordTimings,
                                    const RecognizedVocabularySpans& recognizedSpans, const LogProbMatrix& logProbs,
                                    double frameDuration, float cbw, double marginSeconds) const;
    static bool isConfidentlyHeard(const CTCMatchCandidate& candidate, const std::vector<WordTiming>& wordTimings);
    float checkLengthRatioRules(const std::string& normalizedWord, const std::string& vocabTerm,
                                float currentSimilarity, float minSimilarity) const;
    StopwordDecision checkStopwordRules(const std::string& normalizedWord, int spanLength,
                                        const std::vector<std::string>& spanWords, const std::string& vocabTerm,
                                        float currentSimilarity) const;
    static const std::set<std::string>& stopwords();
    static const std::set<std::string>& multiWordStopwords();

    // ---- Arbitration and evidence ----
    static ReplacementArbitration arbitratePendingReplacements(const std::vector<PendingReplacement>& pending,
                                                               const std::set<int>& occupiedIndices);
    RescoreOutput finalizeReplacements(const std::vector<PendingReplacement>& pendingReplacements,
                                       std::vector<ModifiedWord>& modifiedWords, std::set<int>& replacedIndices,
                                       std::vector<RescoringResult>& replacements,
                                       std::optional<CandidateEvidenceCollector>& candidateEvidence) const;
    static void reconcileLegacyOutcomes(std::vector<CandidateEvidence>& candidates,
                                        const std::set<std::int64_t>& appliedCandidateIDs);
    static std::optional<std::int64_t> recordCandidateEvidence(const CTCMatchCandidate& candidate,
                                                               const CTCMatchResult& result,
                                                               std::optional<CandidateEvidenceCollector>& evidence);
    static std::optional<IndexRange> tokenRange(const std::vector<int>& indices, const std::vector<WordTiming>& words);
    static std::optional<std::pair<int, double>> nearestWord(const std::vector<WordTiming>& words, double center);

    // ---- Recognised spans ----
    static RecognizedVocabularySpans recognizedVocabularySpans(const std::vector<WordTiming>& words,
                                                               const std::vector<CustomVocabularyTerm>& terms);
    static bool isCanonicalMatch(const std::string& lexical, const std::string& canonicalKey);
    static std::string lexicalPhrase(const std::vector<std::string>& words, const std::vector<int>& indices);
    static bool preservesRecognizedSpans(const CTCMatchCandidate& candidate, const RecognizedVocabularySpans& spans,
                                         const std::vector<WordTiming>& words);
    static ProtectedWindow protectedSearchWindow(const CTCMatchCandidate& candidate,
                                                 const std::vector<WordTiming>& words,
                                                 const RecognizedVocabularySpans& spans, double frameDuration,
                                                 std::int64_t frameCount, double marginSeconds);
    static bool isTextSupportedRepetition(const CTCMatchCandidate& candidate);
    static bool isCloseSpelling(const CTCMatchCandidate& candidate);

    // ---- Text preservation ----
    static std::string preservingPossessive(const std::string& replacement, const std::string& from);
    static std::string preservingBoundaryPunctuation(const std::string& replacement,
                                                     const std::vector<std::string>& spanWords);
    static std::string preserveCapitalization(const std::string& original, const std::string& replacement);
    static std::vector<std::optional<IndexRange>> alignBaseWordsToUTF8Ranges(const std::string& baseText,
                                                                             const std::vector<std::string>& baseWords);
    // `range` is a byte range on character boundaries of `text`.
    static std::optional<IndexRange> lexicalUTF8Range(const IndexRange& range, const std::string& text);
    static bool isSafeLexicalBoundary(const std::string& character);
    static std::optional<std::string> substring(const std::string& text, const IndexRange& utf8Range);

    static std::string nonNumericComparisonReason(const std::string& legacyReason, bool comparisonWasPerformed,
                                                  bool comparisonPassed);

    // ---- Spotter-anchored rescue ----
    void collectSpotterAnchoredCandidates(const std::vector<WordTiming>& wordTimings, const LogProbMatrix& logProbs,
                                          double frameDuration, float cbw, double marginSeconds,
                                          const std::set<std::string>& vocabularyNormalizedSet,
                                          const RecognizedVocabularySpans& recognizedSpans,
                                          std::vector<PendingReplacement>& pendingReplacements,
                                          std::optional<CandidateEvidenceCollector>& candidateEvidence) const;
    std::vector<int> wordIndices(const std::vector<WordTiming>& words, double start, double end,
                                 double fallbackRadius) const;

    // Debug lines are written only in debug mode; tests may turn it on.
    void setDebugMode(bool on) { debugMode_ = on; }
    void setBKTree(std::optional<BKTree> tree) { bkTree_ = std::move(tree); }

private:
    struct WindowScore {
        float score = 0;
        std::optional<IndexRange> frames;
    };
    WindowScore windowScore(const std::vector<int>& tokens, const LogProbMatrix& logProbs, std::int64_t lo,
                            std::int64_t hi) const;
    void debug(const std::string& line) const {
        if (debugMode_) logger_.debug(line);
    }

    AppLogger logger_;
    CtcKeywordSpotter spotter_;
    CustomVocabularyContext vocabulary_;
    std::shared_ptr<const CtcTokenizer> ctcTokenizer_;
    bool debugMode_ = false;
    NormalizedTermForms normalizedTermForms_;
    std::set<std::string> vocabularyNormalizedSet_;
    bool useBKTree_ = false;
    std::optional<BKTree> bkTree_;
    int bkTreeMaxDistance_ = 3;
    Config config_;
};

namespace detail {
// The unified recognisers' configuration (built once, reset with the defaults).
VocabularyRescorer::Config cachedItnDefaultConfig();
}  // namespace detail

// Whether a token text starts a word (U+2581 or a space), and the text without that mark.
bool isWordBoundary(std::string_view token);
std::string stripWordBoundaryPrefix(std::string_view token);

}  // namespace zov::speech
