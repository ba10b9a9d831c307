#pragma once
// One known voice of the speaker database, its per-segment embeddings, a
// reduced snapshot for other callers, and the JSON form in which callers keep
// a database between runs.
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/base/error.hpp"

namespace zov::speech {

// A point in time as seconds since 2001-01-01 00:00:00 UTC, the form speaker
// files carry; kept as the number itself so that files read back unchanged.
struct Date {
    double timeIntervalSinceReferenceDate = 0;

    static Date now();
    Date addingTimeInterval(double seconds) const { return {timeIntervalSinceReferenceDate + seconds}; }
    auto operator<=>(const Date&) const = default;
};

// Speaker files that cannot be read: a missing key, a null or a wrong kind.
class SpeakerDecodingError : public zov::Error {
public:
    using zov::Error::Error;
};

// A speaker id read as a decimal integer: optional sign, digits only, within
// the signed 64-bit range; none for any other text.
std::optional<std::int64_t> decimalSpeakerNumber(std::string_view id);

// Upper-case canonical text of a UUID given in either case; none when the
// text is not one.
std::optional<std::string> canonicalUUID(std::string_view text);

struct RawEmbedding {
    // Stores the embedding at unit length.
    RawEmbedding(std::string segmentId, const std::vector<float>& embedding, Date timestamp);

    std::string segmentId;  // upper-case UUID text
    std::vector<float> embedding;
    Date timestamp;

    nlohmann::ordered_json toJSON() const;
    // Takes the values as stored (no normalisation). Throws SpeakerDecodingError.
    static RawEmbedding fromJSON(const nlohmann::json& json);
};

struct SendableSpeaker;

struct Speaker {
    // Without an id a fresh UUID text; without a name the id; absent dates now.
    Speaker(std::optional<std::string> id, std::optional<std::string> name, const std::vector<float>& currentEmbedding,
            float duration = 0, std::optional<Date> createdAt = std::nullopt,
            std::optional<Date> updatedAt = std::nullopt, bool isPermanent = false);

    static constexpr std::size_t maxRawEmbeddings = 50;

    std::string id;
    std::string name;
    std::vector<float> currentEmbedding;
    float duration = 0;
    Date createdAt;
    Date updatedAt;
    std::int64_t updateCount = 1;
    std::vector<RawEmbedding> rawEmbeddings;
    bool isPermanent = false;

    // Embeddings at or below the energy floor change nothing.
    void addRawEmbedding(const RawEmbedding& raw);
    std::optional<RawEmbedding> removeRawEmbedding(const std::string& segmentId);
    void recalculateMainEmbedding();
    void updateMainEmbedding(float duration, const std::vector<float>& embedding, const std::string& segmentId,
                             float alpha);
    void mergeWith(const Speaker& other, const std::optional<std::string>& keepName = std::nullopt);
    SendableSpeaker toSendable() const;

    nlohmann::ordered_json toJSON() const;
    // Every key required; values taken as stored. Throws SpeakerDecodingError.
    static Speaker fromJSON(const nlohmann::json& json);

    // Identity is the id alone.
    bool operator==(const Speaker& other) const { return id == other.id; }
};

// A whole list as JSON text, and back (throws SpeakerDecodingError, also for
// text that is not JSON).
std::string encodeSpeakers(const std::vector<Speaker>& speakers);
std::vector<Speaker> decodeSpeakers(std::string_view text);

struct SendableSpeaker {
    explicit SendableSpeaker(const Speaker& speaker);
    SendableSpeaker(std::int64_t id, std::string name, float duration, std::vector<float> mainEmbedding,
                    Date createdAt, Date updatedAt);

    std::int64_t id;
    std::string name;
    float duration;
    std::vector<float> mainEmbedding;
    Date createdAt;
    Date updatedAt;

    // The name, or "Speaker #<id>" when it is empty.
    std::string label() const;
    bool operator==(const SendableSpeaker& other) const { return id == other.id && name == other.name; }
};

enum class SpeakerInitializationMode { reset, merge, overwrite, skip };

}  // namespace zov::speech

template <>
struct std::hash<zov::speech::Speaker> {
    std::size_t operator()(const zov::speech::Speaker& s) const noexcept { return std::hash<std::string>{}(s.id); }
};

template <>
struct std::hash<zov::speech::SendableSpeaker> {
    std::size_t operator()(const zov::speech::SendableSpeaker& s) const noexcept {
        return std::hash<std::int64_t>{}(s.id);
    }
};
