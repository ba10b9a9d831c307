// The chunked transcription's entry: worker pool, window dispatch with at
// most one window per recogniser, one window's decode, and the assembly of
// the merged, cleaned and repaired token list into one result.
#include <algorithm>

#include "platform/text/text.hpp"
#include "speech/asr/tdt/manager.hpp"
#include "speech/asr/chunked/processor.hpp"
#include "speech/asr/chunked/worker_pool.hpp"

namespace zov::speech {

namespace {
constexpr std::int64_t kFrame = 1280;
constexpr std::int64_t kMaxModelSamples = 240000;

std::vector<int> idsOf(const std::vector<TokenRecord>& tokens) {
    std::vector<int> ids;
    ids.reserve(tokens.size());
    for (const auto& t : tokens) ids.push_back(static_cast<int>(t.token));
    return ids;
}
}  // namespace

std::optional<ChunkProcessor::WorkerPool> ChunkProcessor::makeWorkerPool(AsrManager& manager, int count) const {
    if (count < 1) return std::nullopt;
    WorkerPool pool;
    pool.workers.push_back(&manager);
    if (count == 1) return pool;
    for (int i = 1; i < count; ++i) {
        auto clone = manager.makeWorkerClone();
        if (!clone) return std::nullopt;
        pool.workers.push_back(clone.get());
        pool.clones.push_back(std::move(clone));
    }
    logger.debug("ChunkProcessor using worker pool of size " + std::to_string(pool.workers.size()));
    return pool;
}

std::vector<TokenRecord> ChunkProcessor::tokenRecords(const TdtHypothesis& h, int encoderSequenceLength) {
    if (h.ySequence.empty() || encoderSequenceLength == 0) return {};
    const size_t n = h.ySequence.size();
    if (h.timestamps.size() != n || h.tokenConfidences.size() != n)
        throw ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned");
    const bool durations = h.tokenDurations.size() == n;
    std::vector<TokenRecord> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i)
        out.push_back({h.ySequence[i], h.timestamps[i], h.tokenConfidences[i], durations ? h.tokenDurations[i] : 0});
    return out;
}

ChunkProcessor::TaskResult ChunkProcessor::decodeWindow(const PlannedWindow& window, std::vector<float> samples,
                                                        AsrManager& worker, std::int64_t workerIndex,
                                                        int decoderLayers, std::int64_t maxModelSamples,
                                                        std::optional<Language> language,
                                                        const CancellationToken& cancel) const {
    TdtDecoderState state = TdtDecoderState::make(decoderLayers);
    const bool warm = window.warmupSamples >= 1;
    const std::int64_t decodeStartSample =
        warm ? window.start - std::max(window.warmupSamples, window.contextSamples) : window.start;
    const auto count = static_cast<std::int64_t>(samples.size());
    if (count == 0) return {window.index, {}, workerIndex};
    if (count < maxModelSamples) samples.resize(static_cast<size_t>(maxModelSamples), 0.0f);

    AsrManager::WindowArguments args;
    args.originalLength = static_cast<int>(count);
    args.actualAudioFrames = static_cast<int>((count - window.contextSamples + kFrame - 1) / kFrame);
    args.contextFrameAdjustment = static_cast<int>(window.contextSamples / kFrame);
    args.isLastChunk = window.isLastChunk;
    args.globalFrameOffset = static_cast<int>(decodeStartSample / kFrame);
    args.language = language;
    if (warm) {
        args.emitTokensAfterGlobalFrame = static_cast<int>(window.start / kFrame);
        args.initialTimeIndexOverride = 0;
    }
    // The worker's own inference step carries the empty-decode recovery.
    AsrManager::InferenceResult r = worker.executeMLInferenceWithTimings(samples, state, args, cancel);
    return {window.index, tokenRecords(r.hypothesis, r.encoderSequenceLength), workerIndex};
}

ASRResult ChunkProcessor::makeResult(AsrManager& manager, const std::vector<TokenRecord>& tokens,
                                     Clock::time_point startTime) const {
    const double processingTime = std::chrono::duration<double>(Clock::now() - startTime).count();
    std::vector<int> ids, timestamps, durations;
    std::vector<float> confidences;
    for (const auto& t : tokens) {
        ids.push_back(static_cast<int>(t.token));
        timestamps.push_back(static_cast<int>(t.timestamp));
        confidences.push_back(t.confidence);
        durations.push_back(static_cast<int>(t.duration));
    }
    const AsrManager::FilteredTokens kept = manager.droppingUnknownTokens(ids, timestamps, confidences, durations);
    ASRResult result;
    result.text = manager.convertTokensToText(kept.tokenIds);
    result.tokenTimings =
        manager.createTokenTimings(kept.tokenIds, kept.timestamps, kept.confidences, kept.tokenDurations);
    result.confidence = manager.calculateConfidence(static_cast<int>(kept.tokenIds.size()),
                                                    text::trim(result.text).empty(), kept.confidences);
    result.duration = static_cast<double>(totalSamples) / static_cast<double>(manager.config().sampleRate);
    result.processingTime = processingTime;
    return result;
}

ASRResult ChunkProcessor::process(AsrManager& manager, Clock::time_point startTime,
                                  const ProgressHandler& progressHandler, std::optional<Language> language,
                                  const CancellationToken& cancel) const {
    auto made = makeWorkerPool(manager, std::max(manager.parallelChunkConcurrency(), 1));
    WorkerPool pool;
    if (made) pool = std::move(*made);
    else pool.workers = {&manager};
    const std::vector<AsrManager*>& workers = pool.workers;

    const int decoderLayers = manager.decoderLayerCount();
    const bool mel = manager.melChunkContext();
    const std::optional<AsrModelVersion> version = manager.modelVersion();
    if (manager.dualDecodeArbitration() && !mel && version && version->isV3Family())
        return processWithDualDecodeArbitration(manager, workers, decoderLayers, kMaxModelSamples, version, startTime,
                                                progressHandler, language, cancel);

    const WindowPlan plan = planWindows(mel, version, manager.hasEncoderLadder());
    const size_t windowCount = plan.windows.size();
    std::vector<std::optional<std::vector<TokenRecord>>> results(windowCount);

    {
        ChunkWorkerPool<TaskResult> dispatch(workers.size(), cancel);
        auto collect = [&] {
            auto finished = dispatch.collect(cancel);
            TaskResult& r = finished.result;
            const auto index = static_cast<size_t>(r.index);
            results[index] = std::move(r.tokens);
            const WindowFrames& f = plan.frames[index];
            manager.reportWindow(static_cast<int>(r.index), static_cast<int>(windowCount),
                                 static_cast<int>(f.decodeStart), static_cast<int>(f.end), idsOf(*results[index]));
        };
        double reported = 0;
        try {
            for (const PlannedWindow& window : plan.windows) {
                cancel.checkCancelled();
                const std::int64_t readStart = window.start - std::max(window.warmupSamples, window.contextSamples);
                std::vector<float> samples(static_cast<size_t>(std::max<std::int64_t>(window.audioEnd - readStart, 0)),
                                           0.0f);
                if (!samples.empty())
                    sampleSource->copySamples(samples.data(), readStart, static_cast<std::int64_t>(samples.size()));
                if (!dispatch.hasFreeWorker() && dispatch.inFlight() > 0) collect();
                dispatch.start([this, window, samples = std::move(samples), &workers, decoderLayers, language](
                                   std::size_t worker, const CancellationToken& token) mutable {
                    return decodeWindow(window, std::move(samples), *workers[worker],
                                        static_cast<std::int64_t>(worker), decoderLayers, kMaxModelSamples, language,
                                        token);
                });
                if (progressHandler && !window.isLastChunk) {
                    // A back-filled final window may end before its predecessor: never report less.
                    reported = std::max(reported, std::min(std::max(static_cast<double>(window.chunkEnd) /
                                                                        static_cast<double>(totalSamples),
                                                                    0.0),
                                                           1.0));
                    progressHandler(reported);
                }
                if (!dispatch.hasFreeWorker() && dispatch.inFlight() > 0) collect();
            }
            while (dispatch.inFlight() > 0) collect();
        } catch (...) {
            dispatch.cancelAndWait();
            throw;
        }
    }

    std::vector<std::vector<TokenRecord>> lists;
    std::vector<WindowFrames> frames;
    for (size_t i = 0; i < windowCount; ++i) {
        if (!results[i]) continue;
        lists.push_back(std::move(*results[i]));
        frames.push_back(plan.frames[i]);
    }
    std::vector<TokenRecord> tokens;
    if (lists.size() == 1) {
        tokens = enforceMonotonicTimestamps(std::move(lists[0]));
    } else if (lists.size() >= 2) {
        const Vocabulary vocabulary = manager.vocabulary();
        const bool japanese = version && *version == AsrModelVersion::tdtJa;
        const std::optional<SpliceSafeTokenIds> spliceSafe =
            japanese ? std::nullopt : spliceSafeTokenIds(vocabulary);
        const std::optional<CaseVariantIds> caseVariants = caseVariantCanonicalIds(vocabulary);
        const bool realign = manager.seamTimingRealignment();
        std::vector<SeamWindows> seams;
        std::vector<TokenRecord> merged = lists[0];
        for (size_t i = 1; i < lists.size(); ++i) {
            const SeamWindows seam{frames[i - 1], frames[i]};
            seams.push_back(seam);
            merged = mergeChunks(merged, lists[i], spliceSafe, caseVariants,
                                 realign ? std::optional<SeamWindows>(seam) : std::nullopt);
        }
        tokens = collapseSeamWordDuplicates(enforceMonotonicTimestamps(std::move(merged)), vocabulary, seams);
        if (tokens.size() > 1 && manager.seamGapRepair()) {
            const float threshold = adaptiveSpeechRmsThreshold();
            tokens = repairSeamGaps(tokens, workers, decoderLayers, kMaxModelSamples, manager.encoderLadderSeconds(),
                                    manager.seamGapRepairMinGapSeconds(), threshold, spliceSafe, vocabulary, language,
                                    cancel);
        }
    }
    return makeResult(manager, tokens, startTime);
}

}  // namespace zov::speech
