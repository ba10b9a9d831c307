#pragma once
// Long-audio chunked transcription: a recording longer than one 15 s model
// window is cut into overlapping windows that start at quiet points, decoded
// in parallel on the recogniser and worker clones sharing its models, merged
// token by token, cleaned at the seams and re-decoded where speech fell into
// a gap between windows.
//
// The merge and seam steps (mergeChunks, the two vocabulary tables,
// enforceMonotonicTimestamps, collapseSeamWordDuplicates, comparableWord) are
// shared with the other recognisers that join overlapping windows.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/dispatch/cancellation.hpp"
#include "speech/asr/config.hpp"
#include "speech/asr/tdt/models.hpp"
#include "speech/asr/result.hpp"
#include "speech/asr/language.hpp"
#include "speech/audio/sample_source.hpp"
#include "speech/runtime/logger.hpp"

namespace zov::speech {

class AsrManager;
struct TdtHypothesis;

// One decoded token: vocabulary id, global encoder frame (80 ms, counted from
// the start of the recording), confidence and duration in frames.
struct TokenRecord {
    std::int64_t token = 0;
    std::int64_t timestamp = 0;
    float confidence = 0;
    std::int64_t duration = 0;
    bool operator==(const TokenRecord&) const = default;
};

// The global frame span of one decoded window: the frame its decoded audio
// starts at (warm-up included) and the frame of its audio end.
struct WindowFrames {
    std::int64_t decodeStart = 0;
    std::int64_t end = 0;
    bool operator==(const WindowFrames&) const = default;
};

// One planned window start.
struct ChunkStartDecision {
    std::int64_t start = 0;
    bool useWarmupPrefix = false;
    bool pauseCut = false;
    bool operator==(const ChunkStartDecision&) const = default;
};

// One window to decode; positions are samples.
struct PlannedWindow {
    std::int64_t index = 0;
    std::int64_t start = 0;
    std::int64_t warmupSamples = 0;
    std::int64_t contextSamples = 0;
    std::int64_t chunkEnd = 0;
    std::int64_t audioEnd = 0;
    bool isLastChunk = false;
    bool operator==(const PlannedWindow&) const = default;
};

struct ChunkLayout {
    std::int64_t chunkSamples = 0;
    std::int64_t strideSamples = 0;
    std::int64_t melContextSamples = 0;
    std::int64_t warmupPrefixSamples = 0;
    bool operator==(const ChunkLayout&) const = default;
};

// Ids at which a token list may be cut without splitting a word.
using SpliceSafeTokenIds = std::unordered_set<std::int64_t>;
// Ids whose pieces differ only in letter case, to one canonical id.
using CaseVariantIds = std::unordered_map<std::int64_t, std::int64_t>;

struct ChunkProcessor {
    std::shared_ptr<const AudioSampleSource> sampleSource;
    std::int64_t totalSamples = 0;
    AppLogger logger;
    double overlapSeconds = 2.0;
    int melContextSamples = 1280;
    int noMelWarmupPrefixFrames = 0;

    using Clock = std::chrono::steady_clock;
    // Receives fractions of the work done, in order, never above 1.
    using ProgressHandler = std::function<void(double)>;

    // The frame ranges of the two windows meeting at a seam.
    struct SeamWindows {
        WindowFrames leftWindow;
        WindowFrames rightWindow;
        bool operator==(const SeamWindows&) const = default;
    };

    struct WindowPlan {
        std::vector<PlannedWindow> windows;
        std::vector<WindowFrames> frames;
    };

    // The recogniser first, then clones sharing its models.
    struct WorkerPool {
        std::vector<AsrManager*> workers;
        std::vector<std::unique_ptr<AsrManager>> clones;
    };

    struct TaskResult {
        std::int64_t index = 0;
        std::vector<TokenRecord> tokens;
        std::int64_t workerIndex = 0;
    };

    struct NeighborWord {
        std::string text;
        std::int64_t timestamp = 0;
        bool operator==(const NeighborWord&) const = default;
    };

    // Extent of one window of the one-at-a-time path.
    struct ChunkGeometry {
        std::int64_t warmupSamples = 0;
        std::int64_t nominalEnd = 0;
        std::int64_t end = 0;
        std::int64_t decodeStartSample = 0;
        std::int64_t sampleCount = 0;
        bool isLastChunk = false;
        bool isEmpty = true;
        WindowFrames frames;
    };

    // ---- Entry ----
    ASRResult process(AsrManager& manager, Clock::time_point startTime, const ProgressHandler& progressHandler,
                      std::optional<Language> language, const CancellationToken& cancel = CancellationToken()) const;

    // ---- Planning (reads only through the sample source; read errors propagate) ----
    ChunkLayout chunkLayout(bool melChunkContext, std::optional<AsrModelVersion> modelVersion) const;
    std::int64_t strideSamples(std::int64_t forChunkSamples) const;
    std::int64_t speechEndSamples() const;
    std::vector<float> frameEnergySums() const;
    std::optional<std::int64_t> latestPauseCut(std::int64_t previousStart, std::int64_t chunkSamples,
                                               const std::vector<float>& frameEnergySums) const;
    float boundaryEnergyScore(std::int64_t centeredAt, std::int64_t halfWindowSamples) const;
    bool shouldUseWarmupPrefix(std::int64_t at) const;
    std::vector<ChunkStartDecision> regularChunkStarts(std::int64_t strideSamples) const;
    std::vector<ChunkStartDecision> silenceAlignedChunkStarts(std::int64_t chunkSamples, std::int64_t strideSamples,
                                                              bool canUseWarmupPrefix, bool preferLatePause) const;
    // The windows of the parallel path and their frame spans.
    WindowPlan planWindows(bool melChunkContext, std::optional<AsrModelVersion> modelVersion,
                           bool hasEncoderLadder) const;

    // ---- Parallel decoding ----
    std::optional<WorkerPool> makeWorkerPool(AsrManager& manager, int count) const;
    TaskResult decodeWindow(const PlannedWindow& window, std::vector<float> samples, AsrManager& worker,
                            std::int64_t workerIndex, int decoderLayers, std::int64_t maxModelSamples,
                            std::optional<Language> language, const CancellationToken& cancel) const;
    // A hypothesis as token records (none when empty or the encoder produced
    // no frames); throws ASRError when ids, timestamps and confidences differ in count.
    static std::vector<TokenRecord> tokenRecords(const TdtHypothesis& hypothesis, int encoderSequenceLength);
    // The final result from the merged list, on the caller's recogniser.
    ASRResult makeResult(AsrManager& manager, const std::vector<TokenRecord>& tokens,
                         Clock::time_point startTime) const;

    // ---- Merging (shared) ----
    static std::optional<SpliceSafeTokenIds> spliceSafeTokenIds(const Vocabulary& vocabulary);
    static std::optional<CaseVariantIds> caseVariantCanonicalIds(const Vocabulary& vocabulary);
    std::vector<TokenRecord> mergeChunks(const std::vector<TokenRecord>& left, const std::vector<TokenRecord>& right,
                                         const std::optional<SpliceSafeTokenIds>& spliceSafeTokenIds,
                                         const std::optional<CaseVariantIds>& caseVariantIds,
                                         const std::optional<SeamWindows>& seam) const;
    static std::optional<std::int64_t> wordInitialIndex(const std::vector<TokenRecord>& tokens,
                                                        std::int64_t endingAt, const SpliceSafeTokenIds& safeIds);
    static bool popSeamWord(std::vector<TokenRecord>& tokens, const SpliceSafeTokenIds& safeIds);

    // ---- Seam clean-up (shared) ----
    static std::vector<TokenRecord> enforceMonotonicTimestamps(std::vector<TokenRecord> tokens);
    // Keeps one copy of a word repeated in another letter case. With `seams`,
    // only pairs of words inside a seam's overlap (the right window's decode
    // start to the left window's end) are candidates; without, any pair is.
    std::vector<TokenRecord> collapseSeamWordDuplicates(
        const std::vector<TokenRecord>& tokens, const Vocabulary& vocabulary,
        const std::optional<std::vector<SeamWindows>>& seams = std::nullopt) const;
    static std::string comparableWord(const std::vector<std::int64_t>& tokenIds, const Vocabulary& vocabulary);

    // ---- Seam gap repair ----
    float adaptiveSpeechRmsThreshold() const;
    double speechLikeSeconds(std::int64_t from, std::int64_t to, float threshold) const;
    static NeighborWord neighborWord(const std::vector<TokenRecord>& tokens, std::int64_t from, int step,
                                     const std::optional<SpliceSafeTokenIds>& spliceSafeTokenIds,
                                     const Vocabulary& vocabulary);
    static std::vector<TokenRecord> spliceCandidate(
        const std::vector<std::int64_t>& windowTokens, const std::vector<std::int64_t>& windowTimestamps,
        const std::vector<float>& windowConfidences, const std::vector<std::int64_t>& windowDurations,
        std::int64_t gapStartFrame, std::int64_t gapEndFrame, const std::optional<NeighborWord>& leadWord,
        const NeighborWord& tailWord, const std::optional<SpliceSafeTokenIds>& spliceSafeTokenIds,
        const Vocabulary& vocabulary);
    static bool isConfidentSplice(const std::vector<TokenRecord>& tokens);
    // A probe whose decode fails leaves the list as it stood before that pass
    // (logged); cancellation and audio read errors propagate.
    std::vector<TokenRecord> repairSeamGaps(const std::vector<TokenRecord>& tokens,
                                            const std::vector<AsrManager*>& workers, int decoderLayers,
                                            std::int64_t maxModelSamples, const std::vector<double>& ladderSeconds,
                                            double minGapSeconds, float speechRmsThreshold,
                                            const std::optional<SpliceSafeTokenIds>& spliceSafeTokenIds,
                                            const Vocabulary& vocabulary, std::optional<Language> language,
                                            const CancellationToken& cancel = CancellationToken()) const;

    // ---- One window at a time with plan arbitration ----
    // Totals of the probe windows under plans A, B and C.
    struct DualDecodeProbe {
        std::int64_t nA = 0, nB = 0, nC = 0;
        float sumA = 0, sumB = 0, sumC = 0;
        std::int64_t agreement = 0;
    };
    // The plan chosen ('A', 'B' or 'C') and the decision line logged for it.
    static std::pair<char, std::string> dualDecodeDecision(const DualDecodeProbe& probe);
    ASRResult processWithDualDecodeArbitration(AsrManager& manager, const std::vector<AsrManager*>& workers,
                                               int decoderLayers, std::int64_t maxModelSamples,
                                               std::optional<AsrModelVersion> modelVersion,
                                               Clock::time_point startTime, const ProgressHandler& progressHandler,
                                               std::optional<Language> language,
                                               const CancellationToken& cancel = CancellationToken()) const;
    ChunkGeometry chunkGeometry(std::int64_t chunkStart, std::int64_t chunkSamples, std::int64_t warmupSamples,
                                std::int64_t speechEndSamples) const;
    std::vector<TokenRecord> decodeOneChunk(std::int64_t chunkStart, std::int64_t chunkIndex,
                                            std::int64_t chunkSamples, std::int64_t warmupSamples,
                                            std::int64_t speechEndSamples, AsrManager& manager, int decoderLayers,
                                            std::int64_t maxModelSamples, std::optional<Language> language,
                                            const CancellationToken& cancel = CancellationToken()) const;
};

}  // namespace zov::speech
