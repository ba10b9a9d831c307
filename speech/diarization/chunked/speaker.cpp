#include "speech/diarization/chunked/speaker.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/base/util.hpp"
#include "speech/audio/mel_spectrogram.hpp"

namespace zov::speech {

namespace {

// Seconds from 1970-01-01 to 2001-01-01.
constexpr double kReferenceDateOffset = 978307200.0;
constexpr float kEnergyFloor = 0.01f;

float sumOfSquares(const std::vector<float>& v) {
    float s = 0;
    for (float x : v) s += x * x;
    return s;
}

bool aboveEnergyFloor(const std::vector<float>& v) { return sumOfSquares(v) > kEnergyFloor; }

[[noreturn]] void fail(const std::string& what) { throw SpeakerDecodingError("Cannot read speaker: " + what); }

const nlohmann::json& field(const nlohmann::json& j, const char* key) {
    if (!j.is_object()) fail("not an object");
    auto it = j.find(key);
    if (it == j.end()) fail("missing \"" + std::string(key) + "\"");
    return *it;
}

std::string stringField(const nlohmann::json& j, const char* key) {
    const auto& v = field(j, key);
    if (!v.is_string()) fail("\"" + std::string(key) + "\" is not a string");
    return v.get<std::string>();
}

double numberField(const nlohmann::json& j, const char* key) {
    const auto& v = field(j, key);
    if (!v.is_number()) fail("\"" + std::string(key) + "\" is not a number");
    return v.get<double>();
}

float floatValue(const nlohmann::json& v, const char* key) {
    if (!v.is_number()) fail("\"" + std::string(key) + "\" holds a value that is not a number");
    const double d = v.get<double>();
    if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
        fail("\"" + std::string(key) + "\" holds a value out of range");
    return static_cast<float>(d);
}

std::vector<float> floatsField(const nlohmann::json& j, const char* key) {
    const auto& v = field(j, key);
    if (!v.is_array()) fail("\"" + std::string(key) + "\" is not an array");
    std::vector<float> out;
    out.reserve(v.size());
    for (const auto& x : v) out.push_back(floatValue(x, key));
    return out;
}

nlohmann::ordered_json floatsJSON(const std::vector<float>& v) {
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (float x : v) a.push_back(static_cast<double>(x));
    return a;
}

}  // namespace

Date Date::now() {
    const auto since1970 = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return {since1970 - kReferenceDateOffset};
}

std::optional<std::int64_t> decimalSpeakerNumber(std::string_view id) {
    std::size_t i = 0;
    bool negative = false;
    if (!id.empty() && (id[0] == '+' || id[0] == '-')) {
        negative = id[0] == '-';
        i = 1;
    }
    if (i == id.size()) return std::nullopt;
    // Accumulate towards the negative side so the lowest value fits.
    std::int64_t value = 0;
    for (; i < id.size(); ++i) {
        const char c = id[i];
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
        value = -value;
    }
    return value;
}

std::optional<std::string> canonicalUUID(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        char& c = out[i];
        if (hyphen) {
            if (c != '-') return std::nullopt;
        } else if (c >= 'a' && c <= 'f') {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return std::nullopt;
        }
    }
    return out;
}

// ---------------------------------------------------------------- RawEmbedding

RawEmbedding::RawEmbedding(std::string segmentId, const std::vector<float>& embedding, Date timestamp)
    : segmentId(std::move(segmentId)), embedding(VDSPOperations::l2Normalize(embedding)), timestamp(timestamp) {}

nlohmann::ordered_json RawEmbedding::toJSON() const {
    nlohmann::ordered_json j;
    j["segmentId"] = segmentId;
    j["embedding"] = floatsJSON(embedding);
    j["timestamp"] = timestamp.timeIntervalSinceReferenceDate;
    return j;
}

RawEmbedding RawEmbedding::fromJSON(const nlohmann::json& json) {
    auto segmentId = canonicalUUID(stringField(json, "segmentId"));
    if (!segmentId) fail("\"segmentId\" is not a UUID");
    RawEmbedding raw(*segmentId, {}, Date{numberField(json, "timestamp")});
    raw.embedding = floatsField(json, "embedding");  // as stored, not normalised
    return raw;
}

// ---------------------------------------------------------------- Speaker

Speaker::Speaker(std::optional<std::string> id, std::optional<std::string> name,
                 const std::vector<float>& currentEmbedding, float duration, std::optional<Date> createdAt,
                 std::optional<Date> updatedAt, bool isPermanent)
    : id(id ? std::move(*id) : uuidString()),
      currentEmbedding(VDSPOperations::l2Normalize(currentEmbedding)),
      duration(duration),
      isPermanent(isPermanent) {
    this->name = name ? std::move(*name) : this->id;
    const Date now = Date::now();
    this->createdAt = createdAt.value_or(now);
    this->updatedAt = updatedAt.value_or(now);
}

void Speaker::addRawEmbedding(const RawEmbedding& raw) {
    if (!aboveEnergyFloor(raw.embedding)) return;
    if (rawEmbeddings.size() >= maxRawEmbeddings) rawEmbeddings.erase(rawEmbeddings.begin());
    rawEmbeddings.push_back(raw);
    recalculateMainEmbedding();
}

std::optional<RawEmbedding> Speaker::removeRawEmbedding(const std::string& segmentId) {
    auto it = std::find_if(rawEmbeddings.begin(), rawEmbeddings.end(),
                           [&](const RawEmbedding& r) { return r.segmentId == segmentId; });
    if (it == rawEmbeddings.end()) return std::nullopt;
    RawEmbedding removed = *it;
    rawEmbeddings.erase(it);
    recalculateMainEmbedding();
    return removed;
}

void Speaker::recalculateMainEmbedding() {
    if (rawEmbeddings.empty()) return;
    const std::size_t dimension = rawEmbeddings.front().embedding.size();
    if (dimension == 0) return;
    std::vector<float> sum(dimension, 0.0f);
    std::size_t count = 0;
    for (const auto& raw : rawEmbeddings) {
        if (raw.embedding.size() != dimension) continue;
        for (std::size_t i = 0; i < dimension; ++i) sum[i] += raw.embedding[i];
        ++count;
    }
    for (float& x : sum) x /= static_cast<float>(count);
    currentEmbedding = VDSPOperations::l2Normalize(sum);
    updatedAt = Date::now();
}

void Speaker::updateMainEmbedding(float segmentDuration, const std::vector<float>& embedding,
                                  const std::string& segmentId, float alpha) {
    if (!aboveEnergyFloor(embedding)) return;
    const std::vector<float> e = VDSPOperations::l2Normalize(embedding);
    addRawEmbedding(RawEmbedding(segmentId, e, Date::now()));
    if (currentEmbedding.size() == e.size()) {
        std::vector<float> blended(e.size());
        for (std::size_t i = 0; i < e.size(); ++i) blended[i] = alpha * currentEmbedding[i] + (1 - alpha) * e[i];
        currentEmbedding = VDSPOperations::l2Normalize(blended);
    }
    duration += segmentDuration;
    updatedAt = Date::now();
    updateCount += 1;
}

void Speaker::mergeWith(const Speaker& other, const std::optional<std::string>& keepName) {
    std::vector<RawEmbedding> merged = rawEmbeddings;
    merged.insert(merged.end(), other.rawEmbeddings.begin(), other.rawEmbeddings.end());
    if (merged.size() > maxRawEmbeddings) {
        std::stable_sort(merged.begin(), merged.end(),
                         [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp > b.timestamp; });
        merged.erase(merged.begin() + static_cast<std::ptrdiff_t>(maxRawEmbeddings), merged.end());
    }
    rawEmbeddings = std::move(merged);
    duration += other.duration;
    if (keepName) name = *keepName;
    recalculateMainEmbedding();
    updatedAt = Date::now();
    updateCount += other.updateCount;
}

SendableSpeaker Speaker::toSendable() const { return SendableSpeaker(*this); }

nlohmann::ordered_json Speaker::toJSON() const {
    nlohmann::ordered_json j;
    j["id"] = id;
    j["name"] = name;
    j["currentEmbedding"] = floatsJSON(currentEmbedding);
    j["duration"] = static_cast<double>(duration);
    j["createdAt"] = createdAt.timeIntervalSinceReferenceDate;
    j["updatedAt"] = updatedAt.timeIntervalSinceReferenceDate;
    j["updateCount"] = updateCount;
    nlohmann::ordered_json raws = nlohmann::ordered_json::array();
    for (const auto& r : rawEmbeddings) raws.push_back(r.toJSON());
    j["rawEmbeddings"] = std::move(raws);
    j["isPermanent"] = isPermanent;
    return j;
}

Speaker Speaker::fromJSON(const nlohmann::json& json) {
    std::string id = stringField(json, "id");
    std::string name = stringField(json, "name");
    std::vector<float> embedding = floatsField(json, "currentEmbedding");
    const auto& durationValue = field(json, "duration");
    const float duration = floatValue(durationValue, "duration");
    const Date createdAt{numberField(json, "createdAt")};
    const Date updatedAt{numberField(json, "updatedAt")};
    const auto& count = field(json, "updateCount");
    if (!count.is_number_integer()) fail("\"updateCount\" is not an integer");
    if (count.is_number_unsigned() &&
        count.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        fail("\"updateCount\" is out of range");
    const auto& raws = field(json, "rawEmbeddings");
    if (!raws.is_array()) fail("\"rawEmbeddings\" is not an array");
    const auto& permanent = field(json, "isPermanent");
    if (!permanent.is_boolean()) fail("\"isPermanent\" is not a boolean");

    Speaker s(std::move(id), std::move(name), {}, duration, createdAt, updatedAt, permanent.get<bool>());
    s.currentEmbedding = std::move(embedding);  // as stored, not normalised
    s.updateCount = count.get<std::int64_t>();
    s.rawEmbeddings.reserve(raws.size());
    for (const auto& r : raws) s.rawEmbeddings.push_back(RawEmbedding::fromJSON(r));
    return s;
}

std::string encodeSpeakers(const std::vector<Speaker>& speakers) {
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const auto& s : speakers) a.push_back(s.toJSON());
    return a.dump();
}

std::vector<Speaker> decodeSpeakers(std::string_view text) {
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        fail(std::string("not JSON (") + e.what() + ")");
    }
    if (!j.is_array()) fail("not a list of speakers");
    std::vector<Speaker> out;
    out.reserve(j.size());
    for (const auto& s : j) out.push_back(Speaker::fromJSON(s));
    return out;
}

// ---------------------------------------------------------------- SendableSpeaker

SendableSpeaker::SendableSpeaker(const Speaker& speaker)
    : name(speaker.name),
      duration(speaker.duration),
      mainEmbedding(speaker.currentEmbedding),
      createdAt(speaker.createdAt),
      updatedAt(speaker.updatedAt) {
    if (auto n = decimalSpeakerNumber(speaker.id)) {
        id = *n;
    } else {
        // The hash is folded into the non-negative range, so taking its
        // absolute value can never overflow.
        id = static_cast<std::int64_t>(static_cast<std::uint64_t>(std::hash<std::string>{}(speaker.id)) >> 1);
    }
}

SendableSpeaker::SendableSpeaker(std::int64_t id, std::string name, float duration, std::vector<float> mainEmbedding,
                                 Date createdAt, Date updatedAt)
    : id(id),
      name(std::move(name)),
      duration(duration),
      mainEmbedding(std::move(mainEmbedding)),
      createdAt(createdAt),
      updatedAt(updatedAt) {}

std::string SendableSpeaker::label() const { return name.empty() ? "Speaker #" + std::to_string(id) : name; }

}  // namespace zov::speech
