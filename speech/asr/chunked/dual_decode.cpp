// One window at a time with plan arbitration: the windows after the first
// are decoded under three plans (quiet-point starts, the same with warm-up
// prefixes, the plain grid), one plan is chosen from their token counts,
// confidences and agreement, and the rest of the file follows it.
#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/base/util.hpp"
#include "speech/asr/tdt/manager.hpp"
#include "speech/asr/chunked/processor.hpp"

namespace zov::speech {

namespace {
constexpr std::int64_t kDualDecodeFrame = 1280;
constexpr std::int64_t kDualChunkSamples = 239360;
constexpr std::int64_t kWarmupPrefixSamples = 8960;

std::vector<int> dualDecodeIdsOf(const std::vector<TokenRecord>& tokens) {
    std::vector<int> ids;
    for (const auto& t : tokens) ids.push_back(static_cast<int>(t.token));
    return ids;
}
}  // namespace

ChunkProcessor::ChunkGeometry ChunkProcessor::chunkGeometry(std::int64_t S, std::int64_t C, std::int64_t W0,
                                                            std::int64_t E) const {
    const std::int64_t T = totalSamples;
    const std::int64_t L0 = std::max(C - W0, kDualDecodeFrame);
    const std::int64_t limit = std::min(T, E);
    std::int64_t W = W0;
    if (S + L0 >= T && S >= 1 && limit - S >= 1) {
        const std::int64_t slack = (C - (limit - S)) / kDualDecodeFrame * kDualDecodeFrame;
        if (slack >= 1) W = std::max(W0, std::min(slack, S / kDualDecodeFrame * kDualDecodeFrame));
    }
    ChunkGeometry g;
    g.warmupSamples = W;
    g.nominalEnd = S + std::max(C - W, kDualDecodeFrame);
    g.end = g.nominalEnd < T ? g.nominalEnd : limit;
    g.isEmpty = !(S < T && S < g.end);
    g.decodeStartSample = S - W;
    g.sampleCount = g.end - (S - W);
    g.isLastChunk = g.nominalEnd >= T;
    g.frames = {W >= 1 ? (S - W) / kDualDecodeFrame : S / kDualDecodeFrame, g.end / kDualDecodeFrame};
    return g;
}

std::vector<TokenRecord> ChunkProcessor::decodeOneChunk(std::int64_t chunkStart, std::int64_t /*chunkIndex*/,
                                                        std::int64_t chunkSamples, std::int64_t warmupSamples,
                                                        std::int64_t speechEnd, AsrManager& manager,
                                                        int decoderLayers, std::int64_t maxModelSamples,
                                                        std::optional<Language> language,
                                                        const CancellationToken& cancel) const {
    const ChunkGeometry g = chunkGeometry(chunkStart, chunkSamples, warmupSamples, speechEnd);
    if (g.isEmpty) return {};
    std::vector<float> buffer(static_cast<size_t>(g.sampleCount), 0.0f);
    sampleSource->copySamples(buffer.data(), g.decodeStartSample, g.sampleCount);
    std::optional<TdtDecoderState> state;
    try {
        state.emplace(decoderLayers);
    } catch (const std::exception& e) {
        if (isCancellation(e)) throw;
        throw ASRError::processingFailed(std::string("Failed to allocate decoder state: ") + e.what());
    }
    if (g.sampleCount < maxModelSamples) buffer.resize(static_cast<size_t>(maxModelSamples), 0.0f);
    const bool warm = g.warmupSamples >= 1;
    AsrManager::WindowArguments args;
    args.originalLength = static_cast<int>(g.sampleCount);
    args.actualAudioFrames = static_cast<int>((g.sampleCount + kDualDecodeFrame - 1) / kDualDecodeFrame);
    args.contextFrameAdjustment = 0;
    args.isLastChunk = g.isLastChunk;
    args.globalFrameOffset = static_cast<int>(warm ? g.decodeStartSample / kDualDecodeFrame : chunkStart / kDualDecodeFrame);
    args.language = language;
    if (warm) {
        args.emitTokensAfterGlobalFrame = static_cast<int>(chunkStart / kDualDecodeFrame);
        args.initialTimeIndexOverride = 0;
    }
    AsrManager::InferenceResult r = manager.executeMLInferenceWithTimings(buffer, *state, args, cancel);
    return tokenRecords(r.hypothesis, r.encoderSequenceLength);
}

std::pair<char, std::string> ChunkProcessor::dualDecodeDecision(const DualDecodeProbe& p) {
    const float inf = std::numeric_limits<float>::infinity();
    const float meanA = p.nA >= 1 ? p.sumA / static_cast<float>(p.nA) : -inf;
    const float meanB = p.nB >= 1 ? p.sumB / static_cast<float>(p.nB) : -inf;
    const float meanC = p.nC >= 1 ? p.sumC / static_cast<float>(p.nC) : -inf;
    const float ratioB = p.nA >= 1 ? static_cast<float>(p.nB) / static_cast<float>(p.nA) : 1.0f;
    const float ratioC = p.nA >= 1 ? static_cast<float>(p.nC) / static_cast<float>(p.nA) : 1.0f;
    const float cAgree = p.nA >= 1 ? static_cast<float>(p.agreement) / static_cast<float>(p.nA) : 1.0f;
    char decision = 'A';
    if (p.nA >= 1 && ratioC >= 1.15f && cAgree >= 0.75f && meanA - 0.03f <= meanC && meanC <= meanA + 0.03f)
        decision = 'C';
    else if (ratioB >= 0.6f && ratioB <= 0.9f && meanA + 0.001f < meanB)
        decision = 'B';
    std::string line = "[dual-decode probe] A=(n=" + std::to_string(p.nA) + ", conf=" + floatText(meanA) +
                       ") B=(n=" + std::to_string(p.nB) + ", conf=" + floatText(meanB) +
                       ") C=(n=" + std::to_string(p.nC) + ", conf=" + floatText(meanC) + ") B/A=" + floatText(ratioB) +
                       " C/A=" + floatText(ratioC) + " C-agree=" + floatText(cAgree) + " -> " + std::string(1, decision);
    return {decision, line};
}

ASRResult ChunkProcessor::processWithDualDecodeArbitration(AsrManager& manager,
                                                           const std::vector<AsrManager*>& workers,
                                                           int decoderLayers, std::int64_t maxModelSamples,
                                                           std::optional<AsrModelVersion> /*modelVersion*/,
                                                           Clock::time_point startTime,
                                                           const ProgressHandler& progressHandler,
                                                           std::optional<Language> language,
                                                           const CancellationToken& cancel) const {
    const AppLogger log("ChunkProcessor");
    const std::int64_t C = kDualChunkSamples;
    const std::int64_t stride = strideSamples(C);
    const std::int64_t speechEnd = speechEndSamples();
    const auto planA = silenceAlignedChunkStarts(C, stride, false, false);
    const auto planB = silenceAlignedChunkStarts(C, stride, true, false);
    const auto planC = regularChunkStarts(stride);
    AsrManager& worker = workers.empty() ? manager : *workers.front();
    auto decode = [&](std::int64_t s, std::int64_t w, std::int64_t index) {
        return decodeOneChunk(s, index, C, w, speechEnd, worker, decoderLayers, maxModelSamples, language, cancel);
    };
    const auto countA = static_cast<std::int64_t>(planA.size());
    auto reportProgress = [&](std::int64_t k) {
        if (progressHandler)
            progressHandler(std::min(static_cast<double>(k + 1) / static_cast<double>(countA), 1.0));
    };

    std::vector<std::vector<TokenRecord>> accepted;
    accepted.push_back(decode(planA[0].start, 0, 0));
    if (progressHandler) progressHandler(std::min(1.0 / static_cast<double>(countA), 1.0));

    // Probe windows 1 ... v under the three plans.
    const std::int64_t v = std::min<std::int64_t>(countA - 1, 3);
    std::vector<std::vector<TokenRecord>> probeA, probeB, probeC;
    std::int64_t nA = 0, nB = 0, nC = 0;
    float sumA = 0, sumB = 0, sumC = 0;
    auto add = [](const std::vector<TokenRecord>& list, std::int64_t& n, float& sum) {
        n += static_cast<std::int64_t>(list.size());
        for (const auto& t : list) sum += t.confidence;
    };
    if (v >= 1) {
        cancel.checkCancelled();
        for (std::int64_t i = 1; i <= v; ++i) {
            const auto& a = planA[static_cast<size_t>(i)];
            auto listA = decode(a.start, 0, i);
            add(listA, nA, sumA);
            std::vector<TokenRecord> listB = listA;
            if (i < static_cast<std::int64_t>(planB.size())) {
                const auto& b = planB[static_cast<size_t>(i)];
                const std::int64_t w = b.useWarmupPrefix ? std::min(b.start, kWarmupPrefixSamples) : 0;
                if (b.start != a.start || w != 0) listB = decode(b.start, w, i);
            }
            add(listB, nB, sumB);
            std::vector<TokenRecord> listC = listA;
            if (i < static_cast<std::int64_t>(planC.size()) && planC[static_cast<size_t>(i)].start != a.start)
                listC = decode(planC[static_cast<size_t>(i)].start, 0, i);
            add(listC, nC, sumC);
            probeA.push_back(std::move(listA));
            probeB.push_back(std::move(listB));
            probeC.push_back(std::move(listC));
            if (i < v) cancel.checkCancelled();
        }
    }

    const std::int64_t tolerance = static_cast<std::int64_t>(overlapSeconds / 0.08) / 2;
    std::int64_t agreement = 0;
    for (size_t i = 0; i < probeA.size(); ++i)
        for (const auto& a : probeA[i])
            for (const auto& c : probeC[i])
                if (c.token == a.token && std::llabs(c.timestamp - a.timestamp) <= tolerance) {
                    ++agreement;
                    break;
                }
    const auto [decision, line] = dualDecodeDecision({nA, nB, nC, sumA, sumB, sumC, agreement});
    log.debug(line);

    const auto& probeChosen = decision == 'C' ? probeC : decision == 'B' ? probeB : probeA;
    for (const auto& list : probeChosen) accepted.push_back(list);
    if (v >= 1) reportProgress(v);
    const auto& P = decision == 'C' ? planC : decision == 'B' ? planB : planA;
    const auto countP = static_cast<std::int64_t>(P.size());
    const std::int64_t windowCount = std::max(v + 1, countP);

    auto warmupFor = [&, decision = decision](std::int64_t i) {
        const auto& d = P[static_cast<size_t>(i)];
        return (i >= 1 && decision == 'B' && d.useWarmupPrefix) ? std::min(d.start, kWarmupPrefixSamples) : 0;
    };
    auto chosenWindow = [&](std::int64_t i) -> std::optional<WindowFrames> {
        if (i >= countP) return std::nullopt;
        return chunkGeometry(P[static_cast<size_t>(i)].start, C, warmupFor(i), speechEnd).frames;
    };
    auto reportedFrames = [&](std::int64_t i) {
        if (auto f = chosenWindow(i)) return *f;
        return chunkGeometry(planA[static_cast<size_t>(std::min(countA - 1, i))].start, C, 0, speechEnd).frames;
    };
    auto reportWindow = [&](std::int64_t i) {
        const WindowFrames f = reportedFrames(i);
        manager.reportWindow(static_cast<int>(i), static_cast<int>(windowCount), static_cast<int>(f.decodeStart),
                             static_cast<int>(f.end), dualDecodeIdsOf(accepted[static_cast<size_t>(i)]));
    };
    for (std::int64_t i = 0; i <= v; ++i) reportWindow(i);
    for (std::int64_t b = v + 1; b < countP; ++b) {
        cancel.checkCancelled();
        accepted.push_back(decode(P[static_cast<size_t>(b)].start, warmupFor(b), b));
        reportProgress(b);
        reportWindow(b);
    }

    std::vector<TokenRecord> tokens;
    auto byTimestamp = [](const TokenRecord& a, const TokenRecord& b) { return a.timestamp < b.timestamp; };
    if (accepted.size() == 1) {
        tokens = accepted[0];
        std::stable_sort(tokens.begin(), tokens.end(), byTimestamp);
    } else {
        const Vocabulary vocabulary = manager.vocabulary();
        const auto spliceSafe = spliceSafeTokenIds(vocabulary);
        const auto caseVariants = caseVariantCanonicalIds(vocabulary);
        std::vector<SeamWindows> seams;
        tokens = accepted[0];
        for (size_t i = 0; i + 1 < accepted.size(); ++i) {
            const auto l = chosenWindow(static_cast<std::int64_t>(i));
            const auto r = chosenWindow(static_cast<std::int64_t>(i + 1));
            std::optional<SeamWindows> seam;
            if (manager.seamTimingRealignment() && l && r) seam = SeamWindows{*l, *r};
            seams.push_back({reportedFrames(static_cast<std::int64_t>(i)),
                             reportedFrames(static_cast<std::int64_t>(i + 1))});
            tokens = mergeChunks(tokens, accepted[i + 1], spliceSafe, caseVariants, seam);
        }
        std::stable_sort(tokens.begin(), tokens.end(), byTimestamp);
        tokens = collapseSeamWordDuplicates(tokens, vocabulary, seams);
    }
    return makeResult(manager, tokens, startTime);
}

}  // namespace zov::speech
