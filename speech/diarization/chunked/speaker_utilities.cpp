#include "speech/diarization/chunked/speaker_utilities.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "platform/base/util.hpp"
#include "speech/audio/mel_spectrogram.hpp"
#include "speech/runtime/logger.hpp"

namespace zov::speech::SpeakerUtilities {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kMinMagnitude = 0.1f;
constexpr float kVeryHighConfidenceDistance = 0.2f;
constexpr int kSegmentCapacity = 50;

const AppLogger& logger() {
    static const AppLogger instance("SpeakerUtilities");
    return instance;
}

bool allFinite(const std::vector<float>& v) {
    return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

double totalLength(const std::vector<Interval>& intervals) {
    double s = 0;
    for (const auto& i : intervals) s += i.end - i.start;
    return s;
}

std::vector<float> weightedSum(const std::vector<std::vector<float>>& embeddings, const std::vector<float>& weights,
                               std::size_t dimension) {
    std::vector<float> sum(dimension, 0.0f);
    const std::size_t n = std::min(embeddings.size(), weights.size());
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t d = 0; d < dimension; ++d) sum[d] += weights[j] * embeddings[j][d];
    return sum;
}

}  // namespace

const AssignmentConfig AssignmentConfig::macOS{0.65f, 0.45f, 4.0f, 1.0f};
const AssignmentConfig AssignmentConfig::iOS{0.55f, 0.45f, 4.0f, 1.0f};
const AssignmentConfig AssignmentConfig::current = AssignmentConfig::macOS;

SpeakerCreationParams::SpeakerCreationParams(std::string id, std::optional<std::string> name, float duration,
                                             std::vector<float> embedding, Date createdAt, Date updatedAt)
    : id(std::move(id)), duration(duration), embedding(std::move(embedding)), createdAt(createdAt), updatedAt(updatedAt) {
    this->name = name ? std::move(*name) : "Speaker " + this->id;
}

float cosineDistance(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size() || a.empty()) {
        logger().error("Invalid embeddings: a.count=" + std::to_string(a.size()) +
                       ", b.count=" + std::to_string(b.size()));
        return kInfinity;
    }
    float dot = 0, sa = 0, sb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        sa += a[i] * a[i];
        sb += b[i] * b[i];
    }
    if (!(sa > 0) || !(sb > 0)) {
        logger().warning("Zero magnitude embedding detected");
        return kInfinity;
    }
    // Unit vectors (what the database stores) skip the two square roots.
    const bool unit = std::fabs(sa - 1.0f) <= 0.001f && std::fabs(sb - 1.0f) <= 0.001f;
    const float similarity = unit ? dot : dot / (std::sqrt(sa) * std::sqrt(sb));
    if (similarity <= -1.0f) return 2.0f;
    return 1.0f - std::min(similarity, 1.0f);
}

bool validateEmbedding(const std::vector<float>& embedding, float minMagnitude) {
    if (embedding.empty()) {
        logger().error("Empty embedding");
        return false;
    }
    float s = 0;
    for (float x : embedding) s += x * x;
    const float magnitude = std::sqrt(s);
    if (!(magnitude > minMagnitude)) {
        logger().warning("Low magnitude embedding: " + floatText(magnitude));
        return false;
    }
    if (!allFinite(embedding)) {
        logger().error("Embedding contains NaN or Inf");
        return false;
    }
    return true;
}

std::optional<std::vector<float>> updateEmbedding(const std::vector<float>& current, const std::vector<float>& newEmbedding,
                                                  float alpha) {
    if (current.empty() || current.size() != newEmbedding.size() || !validateEmbedding(newEmbedding, kMinMagnitude)) {
        logger().error("Invalid embeddings for update");
        return std::nullopt;
    }
    const auto c = VDSPOperations::l2Normalize(current);
    const auto n = VDSPOperations::l2Normalize(newEmbedding);
    std::vector<float> out(c.size());
    for (std::size_t i = 0; i < c.size(); ++i) out[i] = alpha * c[i] + (1 - alpha) * n[i];
    return VDSPOperations::l2Normalize(out);
}

std::optional<std::vector<float>> averageEmbeddings(const std::vector<std::vector<float>>& embeddings) {
    if (embeddings.empty() || embeddings.front().empty()) return std::nullopt;
    const std::size_t dimension = embeddings.front().size();
    std::vector<float> sum(dimension, 0.0f);
    std::size_t count = 0;
    for (const auto& e : embeddings) {
        if (e.size() != dimension) continue;
        for (std::size_t i = 0; i < dimension; ++i) sum[i] += e[i];
        ++count;
    }
    if (count == 0) return std::nullopt;
    for (float& x : sum) x /= static_cast<float>(count);
    return VDSPOperations::l2Normalize(sum);
}

AssignmentDecision shouldAssignSpeaker(float distance, float duration, const AssignmentConfig& config) {
    const float confidence = 1 - distance;
    if (distance < kVeryHighConfidenceDistance)
        return {true, duration >= config.minSpeakerDuration, confidence, "Very high confidence match"};
    if (distance < config.maxDistanceForAssignment && duration >= config.minSegmentDuration)
        return {true, duration >= config.minSpeakerDuration && distance <= config.maxDistanceForUpdate, confidence,
                "Sufficient confidence and duration"};
    if (distance < config.maxDistanceForAssignment) return {false, false, confidence, "Duration too short"};
    return {false, false, confidence, "Distance too far"};
}

ClosestSpeaker findClosestSpeaker(const std::vector<float>& embedding, const std::vector<Speaker>& candidates) {
    ClosestSpeaker best{std::nullopt, kInfinity};
    for (const auto& c : candidates) {
        const float d = cosineDistance(embedding, c.currentEmbedding);
        if (d < best.distance) best = {c, d};
    }
    return best;
}

SpeakerCreationResult validateSpeakerCreation(const std::string& id, const std::optional<std::string>& name,
                                              float duration, const std::vector<float>& embedding,
                                              const AssignmentConfig& config) {
    if (duration < config.minSpeakerDuration)
        return SpeakerCreationFailure{"Duration " + floatText(duration) + " < minimum " +
                                      floatText(config.minSpeakerDuration)};
    if (!validateEmbedding(embedding, kMinMagnitude))
        return SpeakerCreationFailure{"Invalid embedding: failed quality checks"};
    const Date now = Date::now();
    return SpeakerCreationParams(id, name, duration, VDSPOperations::l2Normalize(embedding), now, now);
}

std::optional<Speaker> createSpeaker(const std::string& id, const std::optional<std::string>& name, float duration,
                                     const std::vector<float>& embedding, const AssignmentConfig& config) {
    auto result = validateSpeakerCreation(id, name, duration, embedding, config);
    if (auto* failure = std::get_if<SpeakerCreationFailure>(&result)) {
        logger().error("Failed to create speaker: " + failure->reason);
        return std::nullopt;
    }
    const auto& p = std::get<SpeakerCreationParams>(result);
    return Speaker(p.id, p.name, p.embedding, p.duration, p.createdAt, p.updatedAt, false);
}

std::optional<RawEmbeddingAddition> addRawEmbedding(const std::vector<RawEmbedding>& to, const std::string& segmentId,
                                                    const std::vector<float>& embedding, Date timestamp,
                                                    int maxCapacity) {
    if (maxCapacity < 1) return std::nullopt;  // no room could ever be made
    if (!validateEmbedding(embedding, kMinMagnitude)) {
        logger().warning("Invalid embedding for segment " + segmentId);
        return std::nullopt;
    }
    RawEmbeddingAddition out{to, false};
    if (out.updated.size() >= static_cast<std::size_t>(maxCapacity)) out.updated.erase(out.updated.begin());
    out.updated.emplace_back(segmentId, embedding, timestamp);
    out.shouldRecalculate = out.updated.size() > 2;
    return out;
}

RawEmbeddingRemoval removeRawEmbedding(const std::vector<RawEmbedding>& from, const std::string& segmentId) {
    RawEmbeddingRemoval out{from, std::nullopt, false};
    auto it = std::find_if(out.updated.begin(), out.updated.end(),
                           [&](const RawEmbedding& r) { return r.segmentId == segmentId; });
    if (it == out.updated.end()) return out;
    out.removed = *it;
    out.updated.erase(it);
    out.shouldRecalculate = !out.updated.empty();
    return out;
}

std::optional<SpeakerUpdateResult> updateSpeakerWithSegment(const std::vector<float>& currentMainEmbedding,
                                                            const std::vector<RawEmbedding>& currentRawEmbeddings,
                                                            float currentDuration, float segmentDuration,
                                                            const std::vector<float>& segmentEmbedding,
                                                            const std::string& segmentId, float alpha,
                                                            float minSegmentDuration) {
    if (segmentDuration < minSegmentDuration || !validateEmbedding(segmentEmbedding, kMinMagnitude))
        return std::nullopt;
    const auto e = VDSPOperations::l2Normalize(segmentEmbedding);
    if (!validateEmbedding(e, kMinMagnitude)) {
        logger().warning("Invalid embedding for segment " + segmentId);
        return std::nullopt;
    }
    std::vector<RawEmbedding> raws = currentRawEmbeddings;
    if (raws.size() >= static_cast<std::size_t>(kSegmentCapacity)) raws.erase(raws.begin());
    raws.emplace_back(segmentId, e, Date::now());
    const bool shouldRecalculate = raws.size() > 2;
    return SpeakerUpdateResult{updateEmbedding(currentMainEmbedding, e, alpha), std::move(raws),
                               currentDuration + segmentDuration, shouldRecalculate};
}

SpeakerMerge mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw, float speaker1Duration,
                           const std::vector<RawEmbedding>& speaker2Raw, float speaker2Duration, int maxCapacity) {
    std::vector<RawEmbedding> all = speaker1Raw;
    all.insert(all.end(), speaker2Raw.begin(), speaker2Raw.end());
    const std::size_t capacity = static_cast<std::size_t>(std::max(maxCapacity, 0));
    if (all.size() > capacity) {
        std::stable_sort(all.begin(), all.end(),
                         [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp > b.timestamp; });
        all.erase(all.begin() + static_cast<std::ptrdiff_t>(capacity), all.end());
    }
    std::vector<std::vector<float>> embeddings;
    embeddings.reserve(all.size());
    for (const auto& r : all) embeddings.push_back(r.embedding);
    auto mean = averageEmbeddings(embeddings);
    return {std::move(all), speaker1Duration + speaker2Duration, std::move(mean)};
}

// ---------------------------------------------------------------- intervals

std::vector<Interval> merged(const std::vector<Interval>& intervals) {
    std::vector<Interval> sorted;
    for (const auto& i : intervals)
        if (i.start < i.end) sorted.push_back(i);
    std::stable_sort(sorted.begin(), sorted.end(), [](const Interval& a, const Interval& b) { return a.start < b.start; });
    std::vector<Interval> out;
    for (const auto& i : sorted) {
        if (!out.empty() && i.start <= out.back().end)
            out.back().end = std::max(out.back().end, i.end);
        else
            out.push_back(i);
    }
    return out;
}

std::vector<Interval> subtract(const std::vector<Interval>& a, const std::vector<Interval>& b) {
    std::vector<Interval> out;
    for (const auto& [s, e] : a) {
        double cursor = s;
        for (const auto& [c, d] : b) {
            if (!(cursor < d && c < e)) continue;
            if (cursor < c) out.push_back({cursor, c});
            cursor = std::max(cursor, d);
        }
        if (e > cursor) out.push_back({cursor, e});
    }
    return out;
}

std::vector<float> sharedWeights(const std::vector<std::vector<Interval>>& lists) {
    struct Event {
        double time;
        bool isStart;
        std::size_t index;
    };
    std::vector<Event> events;
    for (std::size_t i = 0; i < lists.size(); ++i)
        for (const auto& iv : lists[i])
            if (iv.start < iv.end) {
                events.push_back({iv.start, true, i});
                events.push_back({iv.end, false, i});
            }
    // Ends before starts at one time, so touching intervals do not share it.
    std::stable_sort(events.begin(), events.end(), [](const Event& x, const Event& y) {
        if (x.time != y.time) return x.time < y.time;
        return !x.isStart && y.isStart;
    });
    std::vector<double> weights(lists.size(), 0.0);
    std::multiset<std::size_t> active;
    double previous = events.empty() ? 0 : events.front().time;
    for (const auto& ev : events) {
        const double span = ev.time - previous;
        if (span > 0 && !active.empty()) {
            const double share = span / static_cast<double>(active.size());
            for (std::size_t idx : active) weights[idx] += share;
        }
        if (ev.isStart)
            active.insert(ev.index);
        else if (auto it = active.find(ev.index); it != active.end())
            active.erase(it);
        previous = ev.time;
    }
    return std::vector<float>(weights.begin(), weights.end());
}

// ---------------------------------------------------------------- clean embeddings

std::map<std::string, std::vector<float>> cleanEmbeddingsBySpeaker(const DiarizationResult& result,
                                                                   double minChunkCleanSpeech,
                                                                   double minTotalCleanSpeech, float maxDistanceToMedoid,
                                                                   double minConsensus, int minChunks) {
    std::map<std::string, std::vector<float>> output;
    if (!result.chunkEmbeddings) {
        logger().warning("cleanEmbeddingsBySpeaker needs chunk embeddings; set exposeChunkEmbeddings = true");
        return output;
    }
    const auto& chunks = *result.chunkEmbeddings;

    std::map<std::string, std::vector<Interval>> speech;
    for (const auto& s : result.segments)
        if (s.startTimeSeconds < s.endTimeSeconds)
            speech[s.speakerId].push_back({static_cast<double>(s.startTimeSeconds), static_cast<double>(s.endTimeSeconds)});

    std::map<std::string, std::vector<Interval>> mergedSpeech;
    for (const auto& [id, list] : speech) mergedSpeech[id] = merged(list);

    std::map<std::string, std::vector<Interval>> clean;
    for (const auto& c : chunks) {
        if (c.speakerId.empty() || clean.count(c.speakerId)) continue;
        std::vector<Interval> others;
        for (const auto& [id, list] : speech)
            if (id != c.speakerId) others.insert(others.end(), list.begin(), list.end());
        auto own = mergedSpeech.find(c.speakerId);
        clean[c.speakerId] = own == mergedSpeech.end() ? std::vector<Interval>{} : subtract(own->second, merged(others));
    }

    struct Entry {
        std::vector<float> embedding;
        std::size_t slot;
    };
    std::map<std::string, std::vector<std::vector<Interval>>> chunkLists;
    std::map<std::string, std::vector<Entry>> candidates;
    for (const auto& c : chunks) {
        if (c.speakerId.empty() || !allFinite(c.embedding256) || !validateEmbedding(c.embedding256, kMinMagnitude))
            continue;
        std::vector<Interval> clipped;
        if (auto it = clean.find(c.speakerId); it != clean.end())
            for (const auto& iv : it->second) {
                Interval x{std::max(iv.start, c.startTimeSeconds), std::min(iv.end, c.endTimeSeconds)};
                if (x.start < x.end) clipped.push_back(x);
            }
        auto& lists = chunkLists[c.speakerId];
        const double cleanSeconds = totalLength(clipped);
        lists.push_back(std::move(clipped));
        if (cleanSeconds < minChunkCleanSpeech) continue;
        candidates[c.speakerId].push_back({VDSPOperations::l2Normalize(c.embedding256), lists.size() - 1});
    }

    for (const auto& [id, entries] : candidates) {
        const std::size_t n = entries.size();
        const std::size_t dimension = entries.front().embedding.size();
        if (std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.embedding.size() != dimension; })) {
            logger().warning("Mixed embedding sizes for speaker " + id + "; skipping");
            continue;
        }
        std::vector<std::vector<float>> D(n, std::vector<float>(n, 0.0f));
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = i + 1; j < n; ++j) D[i][j] = D[j][i] = cosineDistance(entries[i].embedding, entries[j].embedding);

        std::vector<std::size_t> chosen;
        if (n == 1) {
            chosen = {0};
        } else if (n == 2) {
            if (!(D[0][1] <= maxDistanceToMedoid)) continue;
            chosen = {0, 1};
        } else {
            std::size_t medoid = 0;
            float bestSum = kInfinity;
            for (std::size_t i = 0; i < n; ++i) {
                float sum = 0;
                for (float d : D[i]) sum += d;
                if (i == 0 || sum < bestSum) {
                    bestSum = sum;
                    medoid = i;
                }
            }
            for (std::size_t i = 0; i < n; ++i)
                if (i == medoid || D[medoid][i] <= maxDistanceToMedoid) chosen.push_back(i);
        }
        if (chosen.size() < static_cast<std::size_t>(std::max(minChunks, 0))) continue;

        const auto w = sharedWeights(chunkLists[id]);
        float total = 0;
        for (float x : w) total += x;
        float chosenWeight = 0;
        for (std::size_t i : chosen) chosenWeight += w[entries[i].slot];
        if (!(static_cast<double>(chosenWeight) >= minTotalCleanSpeech &&
              static_cast<double>(chosenWeight) >= minConsensus * static_cast<double>(total)))
            continue;

        std::vector<std::vector<float>> embeddings;
        std::vector<float> weights;
        for (std::size_t i : chosen) {
            embeddings.push_back(entries[i].embedding);
            weights.push_back(w[entries[i].slot]);
        }
        output[id] = VDSPOperations::l2Normalize(weightedSum(embeddings, weights, dimension));
    }
    return output;
}

}  // namespace zov::speech::SpeakerUtilities
