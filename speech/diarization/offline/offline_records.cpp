#include "speech/diarization/offline/offline_records.hpp"

#include <cmath>
#include <set>

#include <nlohmann/json.hpp>

#include "speech/diarization/offline/offline_config.hpp"

namespace zov::speech {

std::int64_t VBxOutput::activeClusterCount() const {
    if (pi.empty()) return numClusters;
    std::int64_t count = 0;
    for (double p : pi)
        if (p > activeClusterEpsilon) ++count;
    return count;
}

std::int64_t VBxOutput::assignedClusterCount() const {
    if (gamma.empty()) return activeClusterCount();
    std::set<std::size_t> columns;
    for (const auto& row : gamma) {
        if (row.empty()) continue;
        std::size_t best = 0;
        for (std::size_t k = 1; k < row.size(); ++k)
            if (row[k] > row[best]) best = k;
        columns.insert(best);
    }
    if (columns.empty()) return activeClusterCount();
    return static_cast<std::int64_t>(columns.size());
}

ExportPayload ExportPayload::from(const TimedEmbedding& e, std::int64_t cluster) {
    return {e.chunkIndex, e.speakerIndex, e.startFrame, e.endFrame, e.startTime,
            e.endTime,    e.embedding256, e.rho128,     cluster};
}

nlohmann::ordered_json ExportPayload::toJSON() const {
    nlohmann::ordered_json j;
    j["chunkIndex"] = chunkIndex;
    j["speakerIndex"] = speakerIndex;
    j["startFrame"] = startFrame;
    j["endFrame"] = endFrame;
    j["startTime"] = startTime;
    j["endTime"] = endTime;
    j["embedding256"] = embedding256;
    j["rho128"] = rho128;
    j["cluster"] = cluster;
    return j;
}

namespace {

const nlohmann::json& member(const nlohmann::json& json, const char* key) {
    auto it = json.find(key);
    if (it == json.end()) throw OfflineDiarizationError::processingFailed(std::string("export record lacks \"") + key + "\"");
    return *it;
}

std::int64_t integerMember(const nlohmann::json& json, const char* key) {
    const auto& v = member(json, key);
    if (v.is_number_integer()) return v.get<std::int64_t>();
    throw OfflineDiarizationError::processingFailed(std::string("export record \"") + key + "\" is not an integer");
}

double numberMember(const nlohmann::json& json, const char* key) {
    const auto& v = member(json, key);
    if (v.is_number()) return v.get<double>();
    throw OfflineDiarizationError::processingFailed(std::string("export record \"") + key + "\" is not a number");
}

template <typename T>
std::vector<T> numbersMember(const nlohmann::json& json, const char* key) {
    const auto& v = member(json, key);
    if (!v.is_array()) throw OfflineDiarizationError::processingFailed(std::string("export record \"") + key + "\" is not an array");
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& x : v) {
        if (!x.is_number())
            throw OfflineDiarizationError::processingFailed(std::string("export record \"") + key + "\" holds a non-number");
        out.push_back(static_cast<T>(x.get<double>()));
    }
    return out;
}

}  // namespace

ExportPayload ExportPayload::fromJSON(const nlohmann::json& json) {
    if (!json.is_object()) throw OfflineDiarizationError::processingFailed("export record is not an object");
    ExportPayload p;
    p.chunkIndex = integerMember(json, "chunkIndex");
    p.speakerIndex = integerMember(json, "speakerIndex");
    p.startFrame = integerMember(json, "startFrame");
    p.endFrame = integerMember(json, "endFrame");
    p.startTime = numberMember(json, "startTime");
    p.endTime = numberMember(json, "endTime");
    p.embedding256 = numbersMember<float>(json, "embedding256");
    p.rho128 = numbersMember<double>(json, "rho128");
    p.cluster = integerMember(json, "cluster");
    return p;
}

}  // namespace zov::speech
