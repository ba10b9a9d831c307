// Where windows begin and end: layout, speech end, energy measures, grid and
// quiet-point starts, and the window plan.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "speech/asr/chunked/processor.hpp"

namespace zov::speech {

namespace {
constexpr std::int64_t kPlanningFrame = 1280;

// Sum of squares of [start, end), accumulated in single precision.
float sumOfSquares(const AudioSampleSource& source, std::int64_t start, std::int64_t end, std::vector<float>& buffer) {
    const std::int64_t n = end - start;
    if (n <= 0) return 0;
    buffer.assign(static_cast<size_t>(n), 0.0f);
    source.copySamples(buffer.data(), start, n);
    float sum = 0;
    for (float v : buffer) sum += v * v;
    return sum;
}

float meanSquare(const AudioSampleSource& source, std::int64_t start, std::int64_t end) {
    std::vector<float> buffer;
    const std::int64_t n = end - start;
    if (n <= 0) return 0;
    return sumOfSquares(source, start, end, buffer) / static_cast<float>(n);
}

float medianOf(std::vector<float> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
}  // namespace

ChunkLayout ChunkProcessor::chunkLayout(bool melChunkContext, std::optional<AsrModelVersion> modelVersion) const {
    const std::int64_t mel = melChunkContext ? melContextSamples : 0;
    const std::int64_t available = 240000 - mel - 160;
    const std::int64_t chunk = std::max(available, kPlanningFrame) / kPlanningFrame * kPlanningFrame;
    const std::int64_t warmup = (!melChunkContext && modelVersion && modelVersion->isV3Family())
                                    ? static_cast<std::int64_t>(noMelWarmupPrefixFrames) * kPlanningFrame
                                    : 0;
    return {chunk, strideSamples(chunk), mel, warmup};
}

std::int64_t ChunkProcessor::strideSamples(std::int64_t c) const {
    const auto overlap = static_cast<std::int64_t>(overlapSeconds * 16000.0);
    const std::int64_t overlapAligned = std::min(c / 2, overlap) / kPlanningFrame * kPlanningFrame;
    const std::int64_t s = std::max(c - overlapAligned, kPlanningFrame);
    return s / kPlanningFrame * kPlanningFrame;
}

std::int64_t ChunkProcessor::speechEndSamples() const {
    if (totalSamples < 1) return totalSamples;
    std::int64_t end = totalSamples;
    std::vector<float> buffer;
    for (;;) {
        const std::int64_t start = end < kPlanningFrame ? 0 : end - kPlanningFrame;
        const float sum = sumOfSquares(*sampleSource, start, end, buffer);
        const float rms = std::sqrt(sum / static_cast<float>(end - start));
        if (rms >= 0.0005f) return end;
        if (end <= kPlanningFrame) return totalSamples;
        end = start;
    }
}

std::vector<float> ChunkProcessor::frameEnergySums() const {
    if (totalSamples <= 0) return {};
    const std::int64_t count = (totalSamples + kPlanningFrame - 1) / kPlanningFrame;
    std::vector<float> sums(static_cast<size_t>(count), 0.0f);
    std::vector<float> block;
    for (std::int64_t b = 0; b < count; b += 256) {
        const std::int64_t n = std::min(totalSamples - kPlanningFrame * b, kPlanningFrame * std::min<std::int64_t>(count - b, 256));
        block.assign(static_cast<size_t>(n), 0.0f);
        sampleSource->copySamples(block.data(), kPlanningFrame * b, n);
        for (std::int64_t i = 0; i < n; ++i) sums[static_cast<size_t>(b + i / kPlanningFrame)] += block[i] * block[i];
    }
    return sums;
}

std::optional<std::int64_t> ChunkProcessor::latestPauseCut(std::int64_t P, std::int64_t C,
                                                           const std::vector<float>& sums) const {
    const std::int64_t windowEnd = P + C;
    const std::int64_t lastBoundary = std::min(totalSamples, windowEnd) - kPlanningFrame;
    const std::int64_t searchStart = std::max(windowEnd - 80000, P + kPlanningFrame);
    if (searchStart >= lastBoundary) return std::nullopt;
    struct Boundary {
        std::int64_t position;
        float energy;
    };
    std::vector<Boundary> candidates;
    float maxEnergy = 0;
    bool any = false;
    const auto n = static_cast<std::int64_t>(sums.size());
    for (std::int64_t k = (P + kPlanningFrame) / kPlanningFrame; kPlanningFrame * k <= lastBoundary && k < n; ++k) {
        if (k < 1) continue;
        const float e = (sums[static_cast<size_t>(k - 1)] + sums[static_cast<size_t>(k)]) / 2560.0f;
        if (!any || e > maxEnergy) maxEnergy = e;
        any = true;
        if (kPlanningFrame * k >= searchStart) candidates.push_back({kPlanningFrame * k, e});
    }
    if (!any || maxEnergy <= 0) return std::nullopt;
    if (candidates.size() < 3) return std::nullopt;
    const float threshold = std::max(0.18f * std::sqrt(maxEnergy), 0.004f);
    const float limit = threshold * threshold;
    auto quiet = [&](std::int64_t i) { return candidates[static_cast<size_t>(i)].energy <= limit; };
    std::int64_t i = static_cast<std::int64_t>(candidates.size()) - 1;
    while (i >= 0) {
        if (!quiet(i)) {
            --i;
            continue;
        }
        std::int64_t j = i;
        while (j > 0 && quiet(j - 1)) --j;
        if (i - j + 1 >= 3) return candidates[static_cast<size_t>((i + j) / 2)].position;
        i = j - 1;
    }
    return std::nullopt;
}

float ChunkProcessor::boundaryEnergyScore(std::int64_t c, std::int64_t h) const {
    return meanSquare(*sampleSource, std::max<std::int64_t>(c - h, 0), std::min(c + h, totalSamples));
}

bool ChunkProcessor::shouldUseWarmupPrefix(std::int64_t p) const {
    std::int64_t offset = 0;
    std::vector<float> buffer;
    for (;;) {
        const std::int64_t position = p + offset;
        if (position >= totalSamples) return true;
        const std::int64_t n = std::min<std::int64_t>(320, totalSamples - position);
        const float rms = std::sqrt(sumOfSquares(*sampleSource, position, position + n, buffer) / static_cast<float>(n));
        if (rms >= 0.003f || std::isnan(rms)) return true;
        offset += n;
        if (offset >= 3200) return false;
    }
}

std::vector<ChunkStartDecision> ChunkProcessor::regularChunkStarts(std::int64_t stride) const {
    std::vector<ChunkStartDecision> starts{{0, false, false}};
    if (stride < 1) return starts;
    for (std::int64_t k = 1; k * stride < totalSamples; ++k) starts.push_back({k * stride, false, false});
    return starts;
}

std::vector<ChunkStartDecision> ChunkProcessor::silenceAlignedChunkStarts(std::int64_t C, std::int64_t T, bool W,
                                                                          bool L) const {
    std::vector<ChunkStartDecision> starts{{0, false, false}};
    const std::vector<float> sums = L ? frameEnergySums() : std::vector<float>{};
    if (T >= totalSamples || T < 1) return starts;
    const std::int64_t lastFrame = (totalSamples - 1) / kPlanningFrame;
    std::int64_t target = T;
    std::int64_t prev = 0;
    auto candidateEnergy = [&](std::int64_t p) { return boundaryEnergyScore(p, kPlanningFrame); };

    struct Scan {
        std::vector<float> energies;
        float best = FLT_MAX;
        std::int64_t bestPos = 0;
    };
    auto scan = [&](std::int64_t tf, std::int64_t reach, std::int64_t latest, std::int64_t fallback) {
        Scan s;
        s.bestPos = fallback;
        for (std::int64_t k = std::max<std::int64_t>(1, tf - reach); k <= std::min(tf + reach, lastFrame); ++k) {
            const std::int64_t p = kPlanningFrame * k;
            if (!(prev < p && p <= latest)) continue;
            const float e = candidateEnergy(p);
            s.energies.push_back(e);
            if (e < s.best) {
                s.best = e;
                s.bestPos = p;
            }
        }
        return s;
    };

    while (target < totalSamples) {
        if (L) {
            if (auto cut = latestPauseCut(prev, C, sums)) {
                starts.push_back({*cut, false, true});
                target = *cut + T;
                prev = *cut;
                continue;
            }
        }
        const std::int64_t latest = prev + C - 7680;
        const std::int64_t earliest = prev + kPlanningFrame;
        const std::int64_t tf = target / kPlanningFrame;
        const std::int64_t aligned = tf * kPlanningFrame;
        const std::int64_t fallback = std::min(latest, std::max(earliest, aligned));

        ChunkStartDecision decision{fallback, false, false};
        Scan coarse = scan(tf, 50, latest, fallback);
        bool accepted = false;
        float median = 0;
        if (!coarse.energies.empty()) {
            median = medianOf(coarse.energies);
            accepted = median > 0 ? coarse.best <= 0.05f * median : coarse.best <= 0;
        }
        if (accepted) {
            decision = {coarse.bestPos, W ? shouldUseWarmupPrefix(coarse.bestPos) : false, true};
            const std::int64_t reach = coarse.bestPos + C - 7680;
            if (W && median > 0 && decision.useWarmupPrefix && coarse.bestPos < fallback && reach < totalSamples) {
                if (boundaryEnergyScore(fallback, kPlanningFrame) > 0.8f * median &&
                    boundaryEnergyScore(reach, kPlanningFrame) > 0.8f * median)
                    decision = {fallback, false, false};
            }
        } else {
            Scan fine = scan(tf, 6, latest, fallback);
            if (!fine.energies.empty()) {
                const float median2 = medianOf(fine.energies);
                const bool quiet = median2 > 0 ? fine.best <= 0.35f * median2 : fine.best <= 0;
                decision.start = quiet ? fine.bestPos : fallback;
            }
        }
        if (decision.start <= prev) {
            decision.start = std::min(totalSamples, prev + T);
            decision.pauseCut = false;
        }
        starts.push_back(decision);
        target += T;
        prev = decision.start;
    }
    return starts;
}

ChunkProcessor::WindowPlan ChunkProcessor::planWindows(bool melChunkContext,
                                                       std::optional<AsrModelVersion> modelVersion,
                                                       bool hasEncoderLadder) const {
    const ChunkLayout layout = chunkLayout(melChunkContext, modelVersion);
    const bool v3 = modelVersion && modelVersion->isV3Family();
    const std::vector<ChunkStartDecision> starts =
        (!melChunkContext && v3) ? silenceAlignedChunkStarts(layout.chunkSamples, layout.strideSamples,
                                                             layout.warmupPrefixSamples > 0, hasEncoderLadder)
                                 : regularChunkStarts(layout.strideSamples);
    const bool speechEndKnown = v3 || (modelVersion && *modelVersion == AsrModelVersion::tdtJa);
    const std::int64_t speechEnd = speechEndKnown ? speechEndSamples() : totalSamples;

    WindowPlan plan;
    std::int64_t s = starts[0].start;
    bool u = starts[0].useWarmupPrefix;
    if (s >= totalSamples) return plan;
    for (std::int64_t i = 0;; ++i) {
        std::int64_t warm = (i > 0 && u) ? std::min(s, layout.warmupPrefixSamples) : 0;
        if (speechEndKnown) {
            const std::int64_t len = std::max(layout.chunkSamples - warm, kPlanningFrame);
            const std::int64_t rem = std::min(totalSamples, speechEnd) - s;
            if (s + len >= totalSamples && s >= 1 && rem >= 1) {
                const std::int64_t slack = (layout.chunkSamples - rem) / kPlanningFrame * kPlanningFrame;
                if (slack >= 1) warm = std::max(warm, std::min(slack, s / kPlanningFrame * kPlanningFrame));
            }
        }
        const std::int64_t nominalEnd = s + std::max(layout.chunkSamples - warm, kPlanningFrame);
        const std::int64_t chunkEnd = std::min(nominalEnd, totalSamples);
        if (s >= chunkEnd) break;
        const bool isLast = nominalEnd >= totalSamples;
        std::int64_t audioEnd = (speechEndKnown && isLast) ? std::min(speechEnd, chunkEnd) : chunkEnd;
        const auto next = static_cast<size_t>(i + 1);
        if (hasEncoderLadder && nominalEnd < totalSamples && next < starts.size() && starts[next].pauseCut)
            audioEnd = std::min(starts[next].start, audioEnd);
        if (s >= audioEnd) break;
        const std::int64_t context = (i > 0 && warm == 0) ? layout.melContextSamples : 0;
        plan.windows.push_back({i, s, warm, context, chunkEnd, audioEnd, isLast});
        const std::int64_t decodeStart = warm >= 1 ? (s - std::max(context, warm)) / kPlanningFrame : s / kPlanningFrame;
        plan.frames.push_back({decodeStart, audioEnd / kPlanningFrame});
        if (isLast) break;
        if (next < starts.size()) {
            s = starts[next].start;
            u = starts[next].useWarmupPrefix;
        } else {
            s += layout.strideSamples;
            u = false;
        }
        if (s >= totalSamples) break;
    }
    return plan;
}

}  // namespace zov::speech
