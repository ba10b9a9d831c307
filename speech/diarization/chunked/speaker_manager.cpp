#include "speech/diarization/chunked/speaker_manager.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "platform/base/util.hpp"
#include "speech/audio/mel_spectrogram.hpp"
#include "speech/diarization/chunked/speaker_utilities.hpp"

namespace zov::speech {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kUpdateAlpha = 0.9f;
constexpr float kSpeakerManagerEnergyFloor = 0.01f;
constexpr std::int64_t kMaxId = std::numeric_limits<std::int64_t>::max();

// n + 1, held at the top of the range.
std::int64_t following(std::int64_t n) { return n == kMaxId ? kMaxId : n + 1; }

std::string formatted(const char* format, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

}  // namespace

SpeakerManager::SpeakerManager(float speakerThreshold, float embeddingThreshold, float minSpeechDuration,
                               float minEmbeddingUpdateDuration)
    : speakerThreshold(speakerThreshold),
      embeddingThreshold(embeddingThreshold),
      minSpeechDuration(minSpeechDuration),
      minEmbeddingUpdateDuration(minEmbeddingUpdateDuration) {}

// ---------------------------------------------------------------- loading and clearing

void SpeakerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers, SpeakerInitializationMode mode,
                                             bool preserveIfPermanent) {
    if (mode == SpeakerInitializationMode::reset) reset(preserveIfPermanent);
    std::int64_t maxId = 0;
    for (const auto& s : speakers) {
        if (s.currentEmbedding.size() != embeddingSize) {
            logger_.warning("Skipping speaker " + s.id +
                            " - invalid embedding size: " + std::to_string(s.currentEmbedding.size()));
            continue;
        }
        auto it = speakerDatabase_.find(s.id);
        if (it == speakerDatabase_.end()) {
            speakerDatabase_.emplace(s.id, s);
        } else {
            Speaker& old = it->second;
            switch (mode) {
            case SpeakerInitializationMode::merge:
                if (old.isPermanent && preserveIfPermanent) {
                    logger_.warning("Failed to merge Speaker " + s.id + " into Speaker " + old.id +
                                    " because the existing speaker is permanent. Skipping");
                    continue;
                }
                logger_.warning("Speaker " + s.id + " is already initialized. Merging with old speaker.");
                old.mergeWith(s, s.name);
                break;
            case SpeakerInitializationMode::overwrite:
            case SpeakerInitializationMode::reset:
                if (old.isPermanent && preserveIfPermanent) {
                    logger_.warning("Failed to overwrite Speaker " + s.id + " because it is permanent. Skipping");
                    continue;
                }
                logger_.warning("Speaker " + s.id + " is already initialized. Overwriting old speaker.");
                old = s;
                break;
            case SpeakerInitializationMode::skip:
                logger_.warning("Speaker " + s.id + " is already initialized. Skipping new speaker.");
                continue;
            }
        }
        if (auto n = decimalSpeakerNumber(s.id)) maxId = std::max(maxId, *n);
        logger_.info("Initialized known speaker: " + s.id + " with " + std::to_string(s.rawEmbeddings.size()) +
                     " raw embeddings");
    }
    highestSpeakerId_ = maxId;
    nextSpeakerId_ = following(maxId);
    logger_.info("Initialized with " + std::to_string(speakerDatabase_.size()) +
                 " known speakers, next ID will be: " + std::to_string(nextSpeakerId_));
}

void SpeakerManager::reset(bool keepIfPermanent) {
    if (!keepIfPermanent) {
        speakerDatabase_.clear();
        nextSpeakerId_ = 1;
        highestSpeakerId_ = 0;
    } else {
        std::erase_if(speakerDatabase_, [](const auto& entry) { return !entry.second.isPermanent; });
        std::int64_t m = 0;
        for (const auto& [key, _] : speakerDatabase_)
            if (auto n = decimalSpeakerNumber(key)) m = std::max(m, *n);
        highestSpeakerId_ = m;
        nextSpeakerId_ = following(m);
    }
    logger_.info("Speaker database reset");
}

// ---------------------------------------------------------------- assignment

SpeakerManager::Match SpeakerManager::findClosestSpeaker(const std::vector<float>& embedding) const {
    Match best{std::nullopt, kInfinity};
    for (const auto& [key, record] : speakerDatabase_) {
        const float d = SpeakerUtilities::cosineDistance(embedding, record.currentEmbedding);
        if (d < best.distance) best = {key, d};
    }
    return best;
}

std::optional<Speaker> SpeakerManager::assignSpeaker(const std::vector<float>& embedding, float speechDuration,
                                                     float /*confidence*/, std::optional<float> thresholdOverride,
                                                     const std::optional<std::string>& /*newName*/) {
    if (embedding.size() != embeddingSize) {
        logger_.error("Invalid embedding size: " + std::to_string(embedding.size()));
        return std::nullopt;
    }
    const auto e = VDSPOperations::l2Normalize(embedding);
    const float threshold = thresholdOverride.value_or(speakerThreshold);
    const Match closest = findClosestSpeaker(e);
    if (closest.id && closest.distance < threshold) {
        updateExistingSpeaker(*closest.id, e, speechDuration, closest.distance);
        return getSpeaker(*closest.id);
    }
    if (!(speechDuration >= minSpeechDuration)) {
        logger_.debug("Audio segment too short (" + floatText(speechDuration) + "s) to create new speaker");
        return std::nullopt;
    }
    // A number already taken by a loaded record moves on to the next free one,
    // so a stored speaker is never replaced.
    std::int64_t n = nextSpeakerId_;
    while (speakerDatabase_.count(std::to_string(n))) {
        if (n == kMaxId) {
            logger_.error("No speaker number left for a new speaker");
            return std::nullopt;
        }
        ++n;
    }
    const std::string id = std::to_string(n);
    nextSpeakerId_ = following(n);
    highestSpeakerId_ = std::max(highestSpeakerId_, n);
    const Date now = Date::now();
    Speaker record(id, "Speaker " + id, e, speechDuration, now, now, false);
    record.addRawEmbedding(RawEmbedding(uuidString(), e, now));
    auto [it, _] = speakerDatabase_.emplace(id, std::move(record));
    logger_.info("Created new speaker " + id + " (distance to closest: " + floatText(closest.distance) + ")");
    return it->second;
}

void SpeakerManager::updateExistingSpeaker(const std::string& id, const std::vector<float>& embedding, float duration,
                                           float distance) {
    auto it = speakerDatabase_.find(id);
    if (it == speakerDatabase_.end()) {
        logger_.error("Speaker " + id + " not found in database");
        return;
    }
    Speaker& s = it->second;
    if (distance < embeddingThreshold) {
        float energy = 0;
        for (float x : embedding) energy += x * x;
        if (!(energy > kSpeakerManagerEnergyFloor)) return;
        s.updateMainEmbedding(duration, embedding, uuidString(), kUpdateAlpha);
    } else {
        s.duration += duration;
        s.updatedAt = Date::now();
    }
}

// ---------------------------------------------------------------- queries

SpeakerManager::Match SpeakerManager::findSpeaker(const std::vector<float>& embedding,
                                                  std::optional<float> thresholdOverride) const {
    const Match m = findClosestSpeaker(embedding);
    if (m.id && m.distance <= thresholdOverride.value_or(speakerThreshold)) return m;
    return {std::nullopt, kInfinity};
}

std::vector<SpeakerManager::MatchingSpeaker> SpeakerManager::findMatchingSpeakers(
    const std::vector<float>& embedding, std::optional<float> thresholdOverride) const {
    const float threshold = thresholdOverride.value_or(speakerThreshold);
    std::vector<MatchingSpeaker> out;
    for (const auto& [key, record] : speakerDatabase_) {
        const float d = SpeakerUtilities::cosineDistance(embedding, record.currentEmbedding);
        if (d <= threshold) out.push_back({key, d});
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.distance < b.distance; });
    return out;
}

std::vector<std::string> SpeakerManager::findSpeakers(const std::function<bool(const Speaker&)>& predicate) const {
    std::vector<std::string> out;
    for (const auto& [key, record] : speakerDatabase_)
        if (predicate(record)) out.push_back(key);
    return out;
}

std::optional<Speaker> SpeakerManager::getSpeaker(const std::string& id) const {
    auto it = speakerDatabase_.find(id);
    if (it == speakerDatabase_.end()) return std::nullopt;
    return it->second;
}

std::vector<Speaker> SpeakerManager::getSpeakerList() const {
    std::vector<Speaker> out;
    out.reserve(speakerDatabase_.size());
    for (const auto& [_, record] : speakerDatabase_) out.push_back(record);
    return out;
}

std::vector<std::string> SpeakerManager::speakerIds() const {
    std::vector<std::string> out;
    for (const auto& [key, _] : speakerDatabase_) out.push_back(key);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> SpeakerManager::permanentSpeakerIds() const {
    auto out = findSpeakers([](const Speaker& s) { return s.isPermanent; });
    std::sort(out.begin(), out.end());
    return out;
}

SpeakerManager::GlobalStats SpeakerManager::getGlobalSpeakerStats() const {
    if (speakerDatabase_.empty()) return {0, 0, 0, 0};
    const auto n = static_cast<std::int64_t>(speakerDatabase_.size());
    float totalDuration = 0;
    std::int64_t updates = 0;
    std::int64_t withHistory = 0;
    for (const auto& [_, s] : speakerDatabase_) {
        totalDuration += s.duration;
        updates = updates > kMaxId - s.updateCount ? kMaxId : updates + s.updateCount;
        if (!s.rawEmbeddings.empty()) ++withHistory;
    }
    const float raw = (static_cast<float>(updates) / static_cast<float>(n)) / 10.0f;
    logger_.info("Global stats - Speakers: " + std::to_string(n) + ", Duration: " + formatted("%.1f", totalDuration) +
                 "s, Avg confidence: " + formatted("%.2f", raw) + ", With history: " + std::to_string(withHistory));
    return {n, totalDuration, std::min(raw, 1.0f), withHistory};
}

// ---------------------------------------------------------------- permanence

void SpeakerManager::makeSpeakerPermanent(const std::string& id) {
    auto it = speakerDatabase_.find(id);
    if (it == speakerDatabase_.end()) {
        logger_.warning("Failed to mark speaker " + id + " as permanent (speaker not found).");
        return;
    }
    logger_.info("Marking speaker " + id + " as permanent.");
    it->second.isPermanent = true;
}

void SpeakerManager::revokePermanence(const std::string& id) {
    auto it = speakerDatabase_.find(id);
    if (it == speakerDatabase_.end()) {
        logger_.warning("Failed to revoke permanence from speaker " + id + " (speaker not found).");
        return;
    }
    logger_.info("Revoking permanence from speaker " + id + ".");
    it->second.isPermanent = false;
}

void SpeakerManager::resetPermanentFlags() {
    for (auto& [_, s] : speakerDatabase_) s.isPermanent = false;
}

// ---------------------------------------------------------------- merging

void SpeakerManager::mergeSpeaker(const std::string& source, const std::string& destination,
                                  const std::optional<std::string>& mergedName, bool stopIfPermanent) {
    if (source == destination) return;
    auto from = speakerDatabase_.find(source);
    auto into = speakerDatabase_.find(destination);
    if (from == speakerDatabase_.end() || into == speakerDatabase_.end()) return;
    if (stopIfPermanent && from->second.isPermanent) return;
    into->second.mergeWith(from->second, mergedName);
    speakerDatabase_.erase(from);
}

std::vector<SpeakerManager::MergePair> SpeakerManager::findMergeablePairs(std::optional<float> thresholdOverride,
                                                                          bool excludeIfBothPermanent) const {
    const float threshold = thresholdOverride.value_or(speakerThreshold);
    std::vector<const Speaker*> records;
    records.reserve(speakerDatabase_.size());
    for (const auto& [_, s] : speakerDatabase_) records.push_back(&s);
    std::vector<MergePair> pairs;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Speaker& a = *records[i];
        for (std::size_t j = i + 1; j < records.size(); ++j) {
            const Speaker& b = *records[j];
            if (excludeIfBothPermanent && a.isPermanent && b.isPermanent) {
                logger_.info("findMergeablePairs: Skipping " + a.id + " and " + b.id + " as both are permanent");
                continue;
            }
            if (SpeakerUtilities::cosineDistance(a.currentEmbedding, b.currentEmbedding) < threshold) {
                if (b.isPermanent)
                    pairs.push_back({a.id, b.id});
                else
                    pairs.push_back({b.id, a.id});
            }
        }
    }
    return pairs;
}

// ---------------------------------------------------------------- removal

void SpeakerManager::removeSpeaker(const std::string& id, bool keepIfPermanent) {
    auto it = speakerDatabase_.find(id);
    if (keepIfPermanent && it != speakerDatabase_.end() && it->second.isPermanent) {
        logger_.warning("Failed to remove speaker: " + id + " (Speaker is permanent)");
        return;
    }
    if (it == speakerDatabase_.end()) {
        logger_.warning("Failed to remove speaker: " + id + " (Speaker not found)");
        return;
    }
    speakerDatabase_.erase(it);
    logger_.info("Removing speaker: " + id);
}

void SpeakerManager::removeSpeakersInactive(Date since, bool keepIfPermanent) {
    for (auto it = speakerDatabase_.begin(); it != speakerDatabase_.end();) {
        if (it->second.updatedAt < since && !(keepIfPermanent && it->second.isPermanent)) {
            logger_.info("Removing speaker " + it->first + " due to inactivity");
            it = speakerDatabase_.erase(it);
        } else {
            ++it;
        }
    }
}

void SpeakerManager::removeSpeakersInactive(double forSeconds, bool keepIfPermanent) {
    removeSpeakersInactive(Date::now().addingTimeInterval(-forSeconds), keepIfPermanent);
}

void SpeakerManager::removeSpeakers(const std::function<bool(const Speaker&)>& predicate, bool keepIfPermanent) {
    for (auto it = speakerDatabase_.begin(); it != speakerDatabase_.end();) {
        const bool matches = predicate(it->second);
        if (matches && !(keepIfPermanent && it->second.isPermanent)) {
            logger_.info("Removing speaker " + it->first + " based on predicate");
            it = speakerDatabase_.erase(it);
        } else {
            ++it;
        }
    }
}

// ---------------------------------------------------------------- insertion and update

void SpeakerManager::upsertSpeaker(const Speaker& speaker) {
    upsertSpeaker(speaker.id, speaker.name, speaker.currentEmbedding, speaker.duration, speaker.rawEmbeddings,
                  speaker.updateCount, speaker.createdAt, speaker.updatedAt, speaker.isPermanent);
}

void SpeakerManager::upsertSpeaker(const std::string& id, const std::optional<std::string>& name,
                                   const std::vector<float>& currentEmbedding, float duration,
                                   const std::vector<RawEmbedding>& rawEmbeddings, std::int64_t updateCount,
                                   std::optional<Date> createdAt, std::optional<Date> updatedAt, bool isPermanent) {
    const Date now = Date::now();
    auto it = speakerDatabase_.find(id);
    if (it != speakerDatabase_.end()) {
        Speaker& s = it->second;
        s.currentEmbedding = currentEmbedding;
        s.duration = duration;
        s.rawEmbeddings = rawEmbeddings;
        s.updateCount = updateCount;
        s.updatedAt = updatedAt.value_or(now);
        if (name) s.name = *name;
        if (isPermanent) s.isPermanent = true;
        logger_.info("Updated existing speaker: " + id);
        return;
    }
    Speaker s(id, name.value_or(id), currentEmbedding, duration, createdAt.value_or(now), updatedAt.value_or(now),
              isPermanent);
    s.rawEmbeddings = rawEmbeddings;
    s.updateCount = updateCount;
    speakerDatabase_.emplace(id, std::move(s));
    if (auto n = decimalSpeakerNumber(id)) {
        highestSpeakerId_ = std::max(highestSpeakerId_, *n);
        nextSpeakerId_ = std::max(nextSpeakerId_, following(*n));
    }
    logger_.info("Inserted new speaker: " + id);
}

// ---------------------------------------------------------------- segments

bool SpeakerManager::reassignSegment(const std::string& segmentId, const std::string& from, const std::string& to) {
    auto source = speakerDatabase_.find(from);
    auto target = speakerDatabase_.find(to);
    if (source == speakerDatabase_.end() || target == speakerDatabase_.end()) {
        logger_.warning("One or both speakers not found: from=" + from + ", to=" + to);
        return false;
    }
    auto& raws = source->second.rawEmbeddings;
    const std::string wanted = canonicalUUID(segmentId).value_or(segmentId);
    auto it = std::find_if(raws.begin(), raws.end(), [&](const RawEmbedding& r) { return r.segmentId == wanted; });
    if (it == raws.end()) {
        logger_.warning("Segment " + segmentId + " not found in speaker " + from);
        return false;
    }
    RawEmbedding moved = *it;
    raws.erase(it);
    target->second.rawEmbeddings.push_back(std::move(moved));
    logger_.info("Reassigned segment " + segmentId + " from " + from + " to " + to);
    return true;
}

}  // namespace zov::speech
