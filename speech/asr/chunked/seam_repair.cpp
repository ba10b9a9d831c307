// Seam gap repair: holes between tokens whose audio holds speech are
// re-decoded with a fresh decoder, and confident words that do not repeat
// their neighbours are spliced in.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "speech/asr/tdt/manager.hpp"
#include "speech/asr/chunked/processor.hpp"
#include "speech/asr/chunked/text.hpp"
#include "speech/asr/chunked/worker_pool.hpp"

namespace zov::speech {

namespace {
constexpr std::int64_t kSeamRepairFrame = 1280;

using chunktext::isPunctuationPiece;
using chunktext::pieceOf;

bool inSet(const std::optional<SpliceSafeTokenIds>& set, std::int64_t id) { return set && set->count(id) > 0; }

// A non-empty piece made only of punctuation and symbols.
bool isPunctuationToken(const Vocabulary& vocabulary, std::int64_t id) {
    const std::string* piece = pieceOf(vocabulary, id);
    return piece && isPunctuationPiece(*piece);
}

// In the splice-safe set and word-bearing, missing or empty.
bool isWordStartToken(const std::optional<SpliceSafeTokenIds>& set, const Vocabulary& vocabulary, std::int64_t id) {
    return inSet(set, id) && !isPunctuationToken(vocabulary, id);
}

std::string secondsText(std::int64_t frame) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2fs", static_cast<double>(frame) * 0.08);
    return buf;
}

struct Excerpt {
    std::int64_t start = 0;
    std::vector<float> audio;
    bool isLastChunk = false;
};

struct SeamGapProbe {
    std::int64_t gapStartFrame = 0;
    std::int64_t gapEndFrame = 0;
    std::optional<ChunkProcessor::NeighborWord> leadWord;
    ChunkProcessor::NeighborWord tailWord;
    std::vector<Excerpt> placements;
};

struct ProbeResult {
    size_t probeIndex = 0;
    std::vector<TokenRecord> candidate;
};
}  // namespace

float ChunkProcessor::adaptiveSpeechRmsThreshold() const {
    std::vector<float> rmsValues;
    const std::int64_t frames = totalSamples / kSeamRepairFrame;
    std::vector<float> block;
    for (std::int64_t f = 0; f < frames; f += 256) {
        const std::int64_t n = std::min<std::int64_t>(frames - f, 256);
        block.assign(static_cast<size_t>(n * kSeamRepairFrame), 0.0f);
        sampleSource->copySamples(block.data(), f * kSeamRepairFrame, n * kSeamRepairFrame);
        for (std::int64_t k = 0; k < n; ++k) {
            float sum = 0;
            for (std::int64_t i = 0; i < kSeamRepairFrame; ++i) {
                const float v = block[static_cast<size_t>(k * kSeamRepairFrame + i)];
                sum += v * v;
            }
            if (sum != 0) rmsValues.push_back(std::sqrt(sum / static_cast<float>(kSeamRepairFrame)));
        }
    }
    if (rmsValues.empty()) return 0.008f;
    std::sort(rmsValues.begin(), rmsValues.end());
    const size_t index = std::min(rmsValues.size() - 1, static_cast<size_t>(static_cast<double>(rmsValues.size()) * 0.75));
    return std::clamp(0.3f * rmsValues[index], 0.0005f, 0.008f);
}

double ChunkProcessor::speechLikeSeconds(std::int64_t from, std::int64_t to, float threshold) const {
    std::int64_t count = 0;
    std::vector<float> frame(static_cast<size_t>(kSeamRepairFrame));
    for (std::int64_t a = from; a + kSeamRepairFrame <= to; a += kSeamRepairFrame) {
        std::fill(frame.begin(), frame.end(), 0.0f);
        sampleSource->copySamples(frame.data(), a, kSeamRepairFrame);
        float sum = 0;
        for (float v : frame) sum += v * v;
        if (std::sqrt(sum / static_cast<float>(kSeamRepairFrame)) > threshold) ++count;
    }
    return static_cast<double>(count) * 0.08;
}

ChunkProcessor::NeighborWord ChunkProcessor::neighborWord(const std::vector<TokenRecord>& tokens, std::int64_t i,
                                                          int step,
                                                          const std::optional<SpliceSafeTokenIds>& spliceSafe,
                                                          const Vocabulary& vocabulary) {
    const auto n = static_cast<std::int64_t>(tokens.size());
    auto at = [&](std::int64_t k) -> const TokenRecord& { return tokens[static_cast<size_t>(k)]; };
    while (i + step >= 0 && i + step < n && isPunctuationToken(vocabulary, at(i).token)) i += step;
    if (!spliceSafe) return {comparableWord({at(i).token}, vocabulary), at(i).timestamp};
    std::int64_t k = 0;
    while (k < n && !(at(k).token == at(i).token && at(k).timestamp == at(i).timestamp)) ++k;
    std::int64_t start = k;
    while (start > 0 && !isWordStartToken(spliceSafe, vocabulary, at(start).token)) --start;
    std::int64_t end = start + 1;
    while (end < n && !isWordStartToken(spliceSafe, vocabulary, at(end).token)) ++end;
    std::vector<std::int64_t> ids;
    for (std::int64_t q = start; q < end; ++q) ids.push_back(at(q).token);
    return {comparableWord(ids, vocabulary), at(start).timestamp};
}

bool ChunkProcessor::isConfidentSplice(const std::vector<TokenRecord>& tokens) {
    if (tokens.empty()) return false;
    std::vector<float> c;
    for (const auto& t : tokens) c.push_back(t.confidence);
    std::sort(c.begin(), c.end());
    return c[c.size() / 2] >= 0.7f;
}

std::vector<TokenRecord> ChunkProcessor::spliceCandidate(
    const std::vector<std::int64_t>& ids, const std::vector<std::int64_t>& timestamps,
    const std::vector<float>& confidences, const std::vector<std::int64_t>& durations, std::int64_t gapStartFrame,
    std::int64_t gapEndFrame, const std::optional<NeighborWord>& leadWord, const NeighborWord& tailWord,
    const std::optional<SpliceSafeTokenIds>& spliceSafe, const Vocabulary& vocabulary) {
    const size_t n = ids.size();
    auto record = [&](size_t i) {
        return TokenRecord{ids[i], timestamps[i], confidences[i], i < durations.size() ? durations[i] : 0};
    };
    auto isWordStart = [&](std::int64_t id) {
        if (!spliceSafe) return true;
        return isWordStartToken(spliceSafe, vocabulary, id);
    };

    // 1. Tokens inside the gap.
    std::vector<TokenRecord> cand;
    std::optional<size_t> lastTaken;
    for (size_t i = 0; i < n; ++i) {
        const std::int64_t t = timestamps[i];
        const bool afterStart = leadWord ? t > gapStartFrame : t >= gapStartFrame;
        if (afterStart && t < gapEndFrame - 1) {
            cand.push_back(record(i));
            lastTaken = i;
        }
    }
    // 2. Finish the last word.
    bool reachedGapEnd = false;
    if (lastTaken && spliceSafe) {
        for (size_t q = *lastTaken + 1; q < n; ++q) {
            const std::int64_t id = ids[q];
            if (inSet(spliceSafe, id)) {
                const std::string* piece = pieceOf(vocabulary, id);
                if (!piece || piece->empty() || !isPunctuationPiece(*piece)) break;
                if (!(q + 1 < n && !inSet(spliceSafe, ids[q + 1]))) break;
            }
            TokenRecord r = record(q);
            if (r.timestamp >= gapEndFrame) reachedGapEnd = true;
            r.timestamp = std::min(r.timestamp, gapEndFrame - 1);
            cand.push_back(r);
        }
    }

    auto trimHead = [&] {
        size_t k = 0;
        while (k < cand.size() && !isWordStart(cand[k].token)) ++k;
        cand.erase(cand.begin(), cand.begin() + static_cast<std::ptrdiff_t>(k));
    };
    auto wordRanges = [&] {
        std::vector<std::pair<size_t, size_t>> ranges;
        if (cand.empty()) return ranges;
        if (!spliceSafe) {
            for (size_t i = 0; i < cand.size(); ++i) ranges.emplace_back(i, i + 1);
            return ranges;
        }
        if (spliceSafe->empty()) return std::vector<std::pair<size_t, size_t>>{{0, cand.size()}};
        size_t start = 0;
        for (size_t i = 1; i < cand.size(); ++i) {
            if (isWordStart(cand[i].token)) {
                ranges.emplace_back(start, i);
                start = i;
            }
        }
        ranges.emplace_back(start, cand.size());
        return ranges;
    };
    auto comparable = [&](std::pair<size_t, size_t> r) {
        std::vector<std::int64_t> w;
        for (size_t i = r.first; i < r.second; ++i) w.push_back(cand[i].token);
        return comparableWord(w, vocabulary);
    };

    // 3. Start on a word; a word running past the gap belongs to the word after it.
    trimHead();
    if (reachedGapEnd) {
        auto ranges = wordRanges();
        if (!ranges.empty()) cand.resize(ranges.back().first);
    }
    // 4. Words that repeat the word before the gap.
    if (leadWord) {
        while (!cand.empty()) {
            auto r = wordRanges().front();
            const std::int64_t d = std::llabs(cand[r.first].timestamp - leadWord->timestamp);
            const bool drop = d <= 2 || (!leadWord->text.empty() && comparable(r) == leadWord->text && d <= 6);
            if (!drop) break;
            cand.erase(cand.begin() + static_cast<std::ptrdiff_t>(r.first),
                       cand.begin() + static_cast<std::ptrdiff_t>(r.second));
        }
    }
    // 5. Words that repeat the word after the gap.
    while (!cand.empty()) {
        auto r = wordRanges().back();
        const std::int64_t d = std::llabs(cand[r.first].timestamp - tailWord.timestamp);
        const bool drop = d <= 2 || (!tailWord.text.empty() && comparable(r) == tailWord.text && d <= 6);
        if (!drop) break;
        cand.erase(cand.begin() + static_cast<std::ptrdiff_t>(r.first),
                   cand.begin() + static_cast<std::ptrdiff_t>(r.second));
    }
    // 6. A single closing punctuation mark stays.
    while (cand.size() >= 2 && isPunctuationToken(vocabulary, cand.back().token) &&
           isPunctuationToken(vocabulary, cand[cand.size() - 2].token))
        cand.pop_back();
    trimHead();
    return cand;
}

std::vector<TokenRecord> ChunkProcessor::repairSeamGaps(const std::vector<TokenRecord>& input,
                                                        const std::vector<AsrManager*>& workers, int decoderLayers,
                                                        std::int64_t maxModelSamples,
                                                        const std::vector<double>& ladderSeconds,
                                                        double minGapSeconds, float speechRmsThreshold,
                                                        const std::optional<SpliceSafeTokenIds>& spliceSafe,
                                                        const Vocabulary& vocabulary, std::optional<Language> language,
                                                        const CancellationToken& cancel) const {
    if (workers.empty()) return input;
    const auto gapFrames = static_cast<std::int64_t>(std::floor(minGapSeconds / 0.08));
    const std::int64_t minGapFrames = std::max<std::int64_t>(2, gapFrames);
    const std::int64_t requiredGap = spliceSafe ? minGapFrames : (gapFrames > 18 ? minGapFrames : 18);
    std::int64_t cap = maxModelSamples;
    if (!ladderSeconds.empty())
        cap = std::min(maxModelSamples, static_cast<std::int64_t>(std::floor(ladderSeconds.front() * 16000.0)));
    const std::int64_t probeWindowSamples = std::max(kSeamRepairFrame, (cap - 160) / kSeamRepairFrame * kSeamRepairFrame);
    const auto probeBudget = std::max<std::int64_t>(
        32, static_cast<std::int64_t>(std::floor(static_cast<double>(totalSamples) / 16000.0 / 60.0 * 12.0)));
    std::set<std::int64_t> probed;
    std::int64_t probeCount = 0;
    const auto version = workers.front()->modelVersion();
    const std::int64_t startIndex = (version && version->isV3Family()) ? -1 : 0;

    auto readExcerpt = [&](std::int64_t start, std::int64_t length) -> std::optional<Excerpt> {
        const std::int64_t len = std::min(probeWindowSamples, length);
        std::int64_t s = len > totalSamples ? 0 : std::max<std::int64_t>(0, std::min(totalSamples - len, start));
        s = s / kSeamRepairFrame * kSeamRepairFrame;
        const std::int64_t e = std::min(totalSamples, s + len);
        if (e <= s) return std::nullopt;
        Excerpt x{s, std::vector<float>(static_cast<size_t>(e - s), 0.0f), s + len >= totalSamples};
        sampleSource->copySamples(x.audio.data(), s, e - s);
        return x;
    };

    auto decodeProbe = [&](const SeamGapProbe& probe, AsrManager& worker,
                           const CancellationToken& token) -> std::vector<TokenRecord> {
        for (const Excerpt& placement : probe.placements) {
            token.checkCancelled();
            TdtDecoderState state = TdtDecoderState::make(decoderLayers);
            std::vector<float> padded = placement.audio;
            const auto length = static_cast<std::int64_t>(padded.size());
            if (length < maxModelSamples) padded.resize(static_cast<size_t>(maxModelSamples), 0.0f);
            AsrManager::WindowArguments args;
            args.originalLength = static_cast<int>(length);
            args.actualAudioFrames = static_cast<int>((length + kSeamRepairFrame - 1) / kSeamRepairFrame);
            args.contextFrameAdjustment = 0;
            args.isLastChunk = placement.isLastChunk;
            args.globalFrameOffset = static_cast<int>(placement.start / kSeamRepairFrame);
            args.language = language;
            AsrManager::InferenceResult r = worker.executeMLInferenceWithTimings(padded, state, args, token);
            const TdtHypothesis& h = r.hypothesis;
            const size_t n = h.ySequence.size();
            if (n == 0 || r.encoderSequenceLength == 0 || h.timestamps.size() != n || h.tokenConfidences.size() != n)
                continue;
            std::vector<std::int64_t> ids(h.ySequence.begin(), h.ySequence.end());
            std::vector<std::int64_t> ts(h.timestamps.begin(), h.timestamps.end());
            std::vector<std::int64_t> durations(n, 0);
            if (h.tokenDurations.size() == n) durations.assign(h.tokenDurations.begin(), h.tokenDurations.end());
            auto candidate = spliceCandidate(ids, ts, h.tokenConfidences, durations, probe.gapStartFrame,
                                             probe.gapEndFrame, probe.leadWord, probe.tailWord, spliceSafe, vocabulary);
            if (!candidate.empty() && isConfidentSplice(candidate)) return candidate;
        }
        return {};
    };

    std::vector<TokenRecord> current = input;
    for (int pass = 0; pass < 3; ++pass) {
        // Probe collection.
        std::vector<SeamGapProbe> probes;
        const auto count = static_cast<std::int64_t>(current.size());
        for (std::int64_t j = startIndex; j <= count - 2; ++j) {
            if (probeCount >= probeBudget) break;
            const TokenRecord& next = current[static_cast<size_t>(j + 1)];
            if (spliceSafe && (spliceSafe->empty() || !spliceSafe->count(next.token) ||
                               isPunctuationToken(vocabulary, next.token)))
                continue;
            const std::int64_t gapStart =
                j < 0 ? 0 : current[static_cast<size_t>(j)].timestamp +
                                std::max<std::int64_t>(1, current[static_cast<size_t>(j)].duration);
            const std::int64_t gapEnd = next.timestamp;
            if (gapEnd - gapStart < requiredGap || probed.count(gapStart)) continue;
            const std::int64_t s = gapStart * kSeamRepairFrame;
            const std::int64_t e = std::min(totalSamples, gapEnd * kSeamRepairFrame);
            if (s >= e || speechLikeSeconds(s, e, speechRmsThreshold) < 0.5) continue;
            probed.insert(gapStart);
            ++probeCount;
            SeamGapProbe probe;
            probe.gapStartFrame = gapStart;
            probe.gapEndFrame = gapEnd;
            if (j < 0) {
                const std::int64_t len = std::min(probeWindowSamples, e);
                if (len > 0) {
                    Excerpt x{0, std::vector<float>(static_cast<size_t>(len), 0.0f), len >= totalSamples};
                    sampleSource->copySamples(x.audio.data(), 0, len);
                    probe.placements.push_back(std::move(x));
                }
            } else {
                std::vector<std::pair<std::int64_t, std::int64_t>> spans;
                if (gapEnd - gapStart >= 18) {
                    spans.emplace_back(s, probeWindowSamples);
                    spans.emplace_back((s + e) / 2 - probeWindowSamples / 2, probeWindowSamples);
                }
                spans.emplace_back(s - 12800, e - s + 25600);
                for (const auto& [start, length] : spans)
                    if (auto x = readExcerpt(start, length)) probe.placements.push_back(std::move(*x));
                probe.leadWord = neighborWord(current, j, -1, spliceSafe, vocabulary);
            }
            probe.tailWord = neighborWord(current, j + 1, +1, spliceSafe, vocabulary);
            probes.push_back(std::move(probe));
        }
        if (probes.empty()) return current;

        // Re-decode the probes, at most one per worker at a time.
        std::vector<std::vector<TokenRecord>> candidates(probes.size());
        try {
            ChunkWorkerPool<ProbeResult> pool(workers.size(), cancel);
            for (size_t p = 0; p < probes.size(); ++p) {
                if (!pool.hasFreeWorker() && pool.inFlight() > 0) {
                    auto f = pool.collect(cancel);
                    candidates[f.result.probeIndex] = std::move(f.result.candidate);
                }
                pool.start([&, p](std::size_t worker, const CancellationToken& token) {
                    return ProbeResult{p, decodeProbe(probes[p], *workers[worker], token)};
                });
            }
            while (pool.inFlight() > 0) {
                auto f = pool.collect(cancel);
                candidates[f.result.probeIndex] = std::move(f.result.candidate);
            }
        } catch (...) {
            const auto error = std::current_exception();
            if (isCancellation(error) || cancel.isCancelled()) throw;
            // The transcription stands without this pass's repairs.
            logger.warning("Seam-gap repair failed; keeping the transcription without it: " +
                           errorDescription(error));
            return current;
        }

        std::vector<TokenRecord> recovered;
        for (size_t p = 0; p < probes.size(); ++p) {
            if (candidates[p].empty()) continue;
            logger.info("Seam-gap repair: recovered " + std::to_string(candidates[p].size()) + " tokens in " +
                        secondsText(probes[p].gapStartFrame) + "\u2013" + secondsText(probes[p].gapEndFrame) + " gap");
            recovered.insert(recovered.end(), candidates[p].begin(), candidates[p].end());
        }
        if (recovered.empty()) return current;
        current.insert(current.end(), recovered.begin(), recovered.end());
        std::stable_sort(current.begin(), current.end(),
                         [](const TokenRecord& a, const TokenRecord& b) { return a.timestamp < b.timestamp; });
    }
    return current;
}

}  // namespace zov::speech
