#include "speech/diarization/offline/reconstruction.hpp"

#include "speech/diarization/offline/profiling.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zov::speech {

namespace ZeroVoteReembedder {

std::vector<std::pair<std::int64_t, std::int64_t>> detectRuns(
    const std::vector<std::int64_t>& speakerCountPerFrame, const std::vector<std::vector<double>>& activationSums,
    double frameDuration, double minDurationSeconds) {
    std::vector<std::pair<std::int64_t, std::int64_t>> runs;
    if (!(frameDuration > 0)) return runs;
    const auto m = static_cast<std::int64_t>(std::min(speakerCountPerFrame.size(), activationSums.size()));
    std::optional<std::int64_t> open;
    auto close = [&](std::int64_t upper) {
        if (open && static_cast<double>(upper - *open) * frameDuration >= minDurationSeconds)
            runs.emplace_back(*open, upper);
        open.reset();
    };
    for (std::int64_t i = 0; i < m; ++i) {
        const auto& sums = activationSums[i];
        const bool zeroVote =
            speakerCountPerFrame[i] == 1 && std::all_of(sums.begin(), sums.end(), [](double s) { return s == 0; });
        if (zeroVote) {
            if (!open) open = i;
        } else {
            close(i);
        }
    }
    close(m);
    return runs;
}

std::optional<Assignment> assignment(const std::vector<double>& embedding,
                                     const std::vector<std::vector<double>>& centroids) {
    if (embedding.empty() || centroids.empty()) return std::nullopt;
    for (double v : embedding)
        if (!std::isfinite(v)) return std::nullopt;
    double ee = 0;
    for (double v : embedding) ee += v * v;
    Assignment a;
    double best = -INFINITY;
    for (std::size_t k = 0; k < centroids.size(); ++k) {
        const auto& c = centroids[k];
        if (c.size() != embedding.size()) return std::nullopt;
        double dot = 0, cc = 0;
        for (std::size_t i = 0; i < c.size(); ++i) {
            dot += embedding[i] * c[i];
            cc += c[i] * c[i];
        }
        const double cosine = dot / std::sqrt(ee * cc);
        if (!std::isfinite(cosine)) return std::nullopt;
        a.cosines.push_back(cosine);
        if (cosine > best) {
            best = cosine;
            a.cluster = static_cast<std::int64_t>(k);
        }
    }
    return a;
}

}  // namespace ZeroVoteReembedder

namespace {

std::string speakerName(std::int64_t cluster) { return "S" + std::to_string(cluster + 1); }

bool segmentLess(const TimedSpeakerSegment& a, const TimedSpeakerSegment& b) {
    if (a.startTimeSeconds != b.startTimeSeconds) return a.startTimeSeconds < b.startTimeSeconds;
    if (a.endTimeSeconds != b.endTimeSeconds) return a.endTimeSeconds < b.endTimeSeconds;
    return a.speakerId < b.speakerId;
}

double clamp01(double q) { return std::min(1.0, std::max(0.0, q)); }

}  // namespace

double OfflineReconstruction::windowStart(std::int64_t k) const {
    // Windows start every step, not every window length.
    const auto rate = config.segmentation.sampleRate;
    if (rate <= 0) return static_cast<double>(k) * config.windowDuration();
    return static_cast<double>(k) * static_cast<double>(config.samplesPerStep()) / static_cast<double>(rate);
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::buildSegments(
    const SegmentationOutput& segmentation, const std::vector<std::vector<std::int64_t>>& hardClusters,
    const std::vector<std::vector<double>>& centroids, const SpanEmbedder& spanEmbedder) const {
    const double d = segmentation.frameDuration;
    if (segmentation.numChunks <= 0 || segmentation.numFrames <= 0 || !(d > 0)) return {};
    const auto K = static_cast<std::int64_t>(centroids.size());
    const std::int64_t n = std::max<std::int64_t>(1, K);
    const std::int64_t chunks = segmentation.numChunks;

    std::vector<double> starts(chunks);
    double T = 0;
    for (std::int64_t k = 0; k < chunks; ++k) {
        starts[k] = k < static_cast<std::int64_t>(segmentation.chunkOffsets.size()) ? segmentation.chunkOffsets[k]
                                                                                    : windowStart(k);
        T = std::max(T, starts[k] + d * static_cast<double>(segmentation.numFrames));
    }
    const double framesNeeded = std::ceil(T / d);
    // A grid beyond what memory could hold means a broken segmentation.
    if (!(framesNeeded < 1e9)) return {};
    const auto G = std::max<std::int64_t>(1, static_cast<std::int64_t>(framesNeeded));

    std::vector<std::vector<double>> sums(G, std::vector<double>(n, 0.0));
    std::vector<std::vector<double>> counts(G, std::vector<double>(n, 0.0));
    std::vector<double> speakerSum(G, 0.0), contributions(G, 0.0);

    const auto windows = std::min<std::int64_t>(chunks, static_cast<std::int64_t>(segmentation.speakerWeights.size()));
    std::vector<double> votes(n);
    for (std::int64_t k = 0; k < windows; ++k) {
        const auto& weights = segmentation.speakerWeights[k];
        const std::vector<std::int64_t> fallback(static_cast<std::size_t>(std::max<std::int64_t>(0, segmentation.numSpeakers)), -2);
        const auto& M = k < static_cast<std::int64_t>(hardClusters.size()) ? hardClusters[k] : fallback;
        for (std::size_t h = 0; h < weights.size(); ++h) {
            double position = std::round((starts[k] + static_cast<double>(h) * d) / d);
            const auto g = static_cast<std::int64_t>(std::min(std::max(position, 0.0), static_cast<double>(G - 1)));
            std::fill(votes.begin(), votes.end(), 0.0);
            const auto& row = weights[h];
            for (std::size_t l = 0; l < M.size() && l < row.size(); ++l)
                if (M[l] >= 0 && M[l] < n) votes[M[l]] = std::max(votes[M[l]], static_cast<double>(row[l]));
            double total = 0;
            for (float w : row) total += w;
            speakerSum[g] += total;
            contributions[g] += 1;
            for (std::int64_t c = 0; c < n; ++c)
                if (votes[c] > 0) {
                    sums[g][c] += votes[c];
                    counts[g][c] += 1;
                }
        }
    }

    const std::int64_t maxSpeakers = std::min<std::int64_t>(segmentation.numSpeakers, n);
    std::vector<std::int64_t> speakerCount(G, 0);
    std::map<std::int64_t, std::int64_t> histogram;
    for (std::int64_t g = 0; g < G; ++g) {
        if (!(contributions[g] > 0)) continue;
        double rounded = std::nearbyint(speakerSum[g] / contributions[g]);
        auto c = static_cast<std::int64_t>(std::max(0.0, std::min(rounded, static_cast<double>(maxSpeakers))));
        speakerCount[g] = std::max<std::int64_t>(0, c);
        ++histogram[speakerCount[g]];
    }
    if (!histogram.empty()) {
        std::string text;
        for (const auto& [value, frames] : histogram)
            text += (text.empty() ? "" : ", ") + std::to_string(value) + ":" + std::to_string(frames);
        logger.debug("Speaker-count histogram " + text);
    }

    std::vector<std::vector<std::int64_t>> perFrameClusters(G);
    std::vector<std::int64_t> order(n);
    for (std::int64_t g = 0; g < G; ++g) {
        const auto L = speakerCount[g];
        if (L <= 0) continue;
        for (std::int64_t c = 0; c < n; ++c) order[c] = c;
        std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return sums[g][a] > sums[g][b]; });
        perFrameClusters[g].assign(order.begin(), order.begin() + std::min(L, n));
    }

    if (K > 0 && config.zeroVoteReembed.enabled && spanEmbedder)
        applyZeroVoteReembed(perFrameClusters, speakerCount, sums, d, centroids, spanEmbedder);

    auto embeddingOf = [&](std::int64_t c) {
        if (c >= 0 && c < K) return std::vector<float>(centroids[c].begin(), centroids[c].end());
        return std::vector<float>(centroids.empty() ? 0 : centroids[0].size(), 0.0f);
    };
    struct Accumulator {
        double start, end, scoreSum;
        std::int64_t frameCount;
    };
    std::vector<TimedSpeakerSegment> segments;
    auto emit = [&](std::int64_t c, const Accumulator& a, double end) {
        const double quality = a.frameCount > 0 ? clamp01(a.scoreSum / static_cast<double>(a.frameCount)) : 0.0;
        segments.emplace_back(speakerName(c), embeddingOf(c), static_cast<float>(a.start), static_cast<float>(end),
                              static_cast<float>(quality));
    };
    std::map<std::int64_t, Accumulator> open;
    for (std::int64_t g = 0; g < G; ++g) {
        const double t = static_cast<double>(g) * d;
        const auto& active = perFrameClusters[g];
        for (auto it = open.begin(); it != open.end();) {
            if (std::find(active.begin(), active.end(), it->first) == active.end()) {
                if (it->second.start < t) emit(it->first, it->second, t);
                it = open.erase(it);
            } else {
                ++it;
            }
        }
        for (auto c : active) {
            double a = 0;
            if (c >= 0 && c < n && counts[g][c] > 0) a = sums[g][c] / counts[g][c];
            auto it = open.find(c);
            if (it != open.end()) {
                it->second.end = t + d;
                it->second.scoreSum += a;
                it->second.frameCount += 1;
            } else {
                open.emplace(c, Accumulator{t, t + d, a, 1});
            }
        }
    }
    for (const auto& [c, a] : open)
        if (a.start < a.end) emit(c, a, a.end);

    const double gap = std::max(config.minGapDuration(), config.segmentationMinDurationOff());
    return sanitize(mergeSegments(std::move(segments), gap));
}

void OfflineReconstruction::applyZeroVoteReembed(std::vector<std::vector<std::int64_t>>& perFrameClusters,
                                                 const std::vector<std::int64_t>& speakerCountPerFrame,
                                                 const std::vector<std::vector<double>>& activationSums,
                                                 double frameDuration,
                                                 const std::vector<std::vector<double>>& centroids,
                                                 const SpanEmbedder& spanEmbedder) const {
    const auto runs = ZeroVoteReembedder::detectRuns(speakerCountPerFrame, activationSums, frameDuration,
                                                     config.zeroVoteReembed.minDurationSeconds);
    for (const auto& [a, b] : runs) {
        const double start = frameDuration * static_cast<double>(a);
        const double end = frameDuration * static_cast<double>(b);
        const std::string span = "Zero-vote re-embed [" + formatted("%.2f", start) + "s\u2013" + formatted("%.2f", end) + "s]: ";
        std::optional<ZeroVoteReembedder::Assignment> chosen;
        if (auto embedding = spanEmbedder(start, end))
            chosen = ZeroVoteReembedder::assignment(std::vector<double>(embedding->begin(), embedding->end()), centroids);
        if (!chosen) {
            logger.warning(span + "embedding failed; keeping tie-break assignment");
            continue;
        }
        for (std::int64_t i = a; i < b && i < static_cast<std::int64_t>(perFrameClusters.size()); ++i)
            perFrameClusters[i] = {chosen->cluster};
        std::string cosines;
        for (double c : chosen->cosines) cosines += (cosines.empty() ? "" : ", ") + formatted("%.3f", c);
        logger.info(span + "assigned " + speakerName(chosen->cluster) + " (cosines [" + cosines + "])");
    }
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::mergeSegments(std::vector<TimedSpeakerSegment> segments,
                                                                      double gapThreshold) const {
    if (segments.empty()) return {};
    std::stable_sort(segments.begin(), segments.end(), segmentLess);
    std::vector<TimedSpeakerSegment> out;
    TimedSpeakerSegment current = segments[0];
    for (std::size_t i = 1; i < segments.size(); ++i) {
        const auto& next = segments[i];
        const double gap = static_cast<double>(next.startTimeSeconds) - static_cast<double>(current.endTimeSeconds);
        if (next.speakerId == current.speakerId && gap <= gapThreshold) {
            const double d1 = static_cast<double>(current.endTimeSeconds) - current.startTimeSeconds;
            const double d2 = static_cast<double>(next.endTimeSeconds) - next.startTimeSeconds;
            const double q = d1 + d2 > 0 ? (d1 * current.qualityScore + d2 * next.qualityScore) / (d1 + d2)
                                         : (static_cast<double>(current.qualityScore) + next.qualityScore) / 2;
            current = TimedSpeakerSegment(current.speakerId, current.embedding, current.startTimeSeconds,
                                          std::max(current.endTimeSeconds, next.endTimeSeconds),
                                          static_cast<float>(clamp01(q)));
        } else {
            out.push_back(current);
            current = next;
        }
    }
    out.push_back(current);
    return out;
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::sanitize(std::vector<TimedSpeakerSegment> segments) const {
    std::stable_sort(segments.begin(), segments.end(), segmentLess);
    const auto shortest =
        static_cast<float>(std::max(config.minSegmentDuration(), config.segmentationMinDurationOn()));
    std::vector<TimedSpeakerSegment> kept;
    for (auto& s : segments)
        if (s.endTimeSeconds - s.startTimeSeconds >= shortest) kept.push_back(std::move(s));
    return config.exclusiveSegments() ? excludeOverlaps(kept) : kept;
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::excludeOverlaps(
    const std::vector<TimedSpeakerSegment>& segments) const {
    const auto shortest = static_cast<float>(config.minSegmentDuration());
    std::vector<TimedSpeakerSegment> out;
    for (const auto& s : segments) {
        const float begin = out.empty() ? s.startTimeSeconds : std::max(s.startTimeSeconds, out.back().endTimeSeconds);
        if (s.endTimeSeconds <= begin || s.endTimeSeconds - begin < shortest) continue;
        const float length = s.endTimeSeconds - s.startTimeSeconds;
        const double factor = length > 0 ? static_cast<double>(s.endTimeSeconds - begin) / length : 1.0;
        const double q = std::max(0.0, std::min(1.0, s.qualityScore * factor));
        out.emplace_back(s.speakerId, s.embedding, begin, s.endTimeSeconds, static_cast<float>(q));
    }
    return out;
}

std::map<std::string, std::vector<float>> OfflineReconstruction::buildSpeakerDatabase(
    const std::vector<TimedSpeakerSegment>& segments) const {
    std::map<std::string, std::pair<std::vector<float>, std::int64_t>> sums;
    for (const auto& s : segments) {
        auto [it, inserted] = sums.try_emplace(s.speakerId, s.embedding, 1);
        if (inserted) continue;
        auto& sum = it->second.first;
        // Embeddings of one speaker share a length; add over the shorter one if not.
        for (std::size_t i = 0; i < sum.size() && i < s.embedding.size(); ++i) sum[i] += s.embedding[i];
        ++it->second.second;
    }
    std::map<std::string, std::vector<float>> database;
    for (auto& [id, entry] : sums) {
        const float scale = 1.0f / static_cast<float>(entry.second);
        for (float& v : entry.first) v *= scale;
        database.emplace(id, std::move(entry.first));
    }
    return database;
}

}  // namespace zov::speech
