#include "speech/diarization/types.hpp"

#include <utility>

#include "platform/base/util.hpp"

namespace zov::speech {

const DiarizerConfig& DiarizerConfig::defaultConfig() {
    static const DiarizerConfig c;
    return c;
}

TimedSpeakerSegment::TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds,
                                         float endTimeSeconds, float qualityScore)
    : id(uuidString()),
      speakerId(std::move(speakerId)),
      embedding(std::move(embedding)),
      startTimeSeconds(startTimeSeconds),
      endTimeSeconds(endTimeSeconds),
      qualityScore(qualityScore) {}

nlohmann::ordered_json ChunkEmbedding::toJSON() const {
    nlohmann::ordered_json j;
    j["speakerId"] = speakerId;
    j["chunkIndex"] = chunkIndex;
    j["speakerIndex"] = speakerIndex;
    j["startTimeSeconds"] = startTimeSeconds;
    j["endTimeSeconds"] = endTimeSeconds;
    j["embedding256"] = embedding256;
    j["rho128"] = rho128;
    return j;
}

namespace {
// The JSON reader's own kinds: strings, integers, numbers, arrays.
template <class T>
T take(const nlohmann::json& j, const char* key) {
    const auto& v = j.at(key);
    if constexpr (std::is_same_v<T, std::string>) {
        if (!v.is_string()) throw nlohmann::json::type_error::create(302, std::string(key) + " is not a string", &v);
    } else if constexpr (std::is_integral_v<T>) {
        if (!v.is_number_integer())
            throw nlohmann::json::type_error::create(302, std::string(key) + " is not an integer", &v);
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!v.is_number()) throw nlohmann::json::type_error::create(302, std::string(key) + " is not a number", &v);
    } else {
        if (!v.is_array()) throw nlohmann::json::type_error::create(302, std::string(key) + " is not an array", &v);
        for (const auto& e : v)
            if (!e.is_number())
                throw nlohmann::json::type_error::create(302, std::string(key) + " holds a non-number", &e);
    }
    return v.get<T>();
}
}  // namespace

ChunkEmbedding ChunkEmbedding::fromJSON(const nlohmann::json& j) {
    ChunkEmbedding c;
    c.speakerId = take<std::string>(j, "speakerId");
    c.chunkIndex = take<std::int64_t>(j, "chunkIndex");
    c.speakerIndex = take<std::int64_t>(j, "speakerIndex");
    c.startTimeSeconds = take<double>(j, "startTimeSeconds");
    c.endTimeSeconds = take<double>(j, "endTimeSeconds");
    c.embedding256 = take<std::vector<float>>(j, "embedding256");
    c.rho128 = take<std::vector<double>>(j, "rho128");
    return c;
}

PipelineTimings::PipelineTimings(double modelCompilationSeconds, double audioLoadingSeconds,
                                 double segmentationSeconds, double embeddingExtractionSeconds,
                                 double speakerClusteringSeconds, double postProcessingSeconds)
    : modelCompilationSeconds(modelCompilationSeconds),
      audioLoadingSeconds(audioLoadingSeconds),
      segmentationSeconds(segmentationSeconds),
      embeddingExtractionSeconds(embeddingExtractionSeconds),
      speakerClusteringSeconds(speakerClusteringSeconds),
      postProcessingSeconds(postProcessingSeconds),
      totalInferenceSeconds((segmentationSeconds + embeddingExtractionSeconds) + speakerClusteringSeconds),
      totalProcessingSeconds(((((modelCompilationSeconds + audioLoadingSeconds) + segmentationSeconds) +
                               embeddingExtractionSeconds) +
                              speakerClusteringSeconds) +
                             postProcessingSeconds) {}

std::map<std::string, double> PipelineTimings::stagePercentages() const {
    if (!(totalProcessingSeconds > 0)) return {};
    auto pct = [&](double v) { return v / totalProcessingSeconds * 100; };
    return {{"Model Compilation", pct(modelCompilationSeconds)},
            {"Audio Loading", pct(audioLoadingSeconds)},
            {"Segmentation", pct(segmentationSeconds)},
            {"Embedding Extraction", pct(embeddingExtractionSeconds)},
            {"Speaker Clustering", pct(speakerClusteringSeconds)},
            {"Post Processing", pct(postProcessingSeconds)}};
}

std::string PipelineTimings::bottleneckStage() const {
    const std::pair<const char*, double> stages[] = {{"Model Compilation", modelCompilationSeconds},
                                                     {"Audio Loading", audioLoadingSeconds},
                                                     {"Segmentation", segmentationSeconds},
                                                     {"Embedding Extraction", embeddingExtractionSeconds},
                                                     {"Speaker Clustering", speakerClusteringSeconds},
                                                     {"Post Processing", postProcessingSeconds}};
    auto best = stages[0];
    for (const auto& s : stages)
        if (s.second > best.second) best = s;
    return best.first;
}

nlohmann::ordered_json PipelineTimings::toJSON() const {
    nlohmann::ordered_json j;
    j["modelCompilationSeconds"] = modelCompilationSeconds;
    j["audioLoadingSeconds"] = audioLoadingSeconds;
    j["segmentationSeconds"] = segmentationSeconds;
    j["embeddingExtractionSeconds"] = embeddingExtractionSeconds;
    j["speakerClusteringSeconds"] = speakerClusteringSeconds;
    j["postProcessingSeconds"] = postProcessingSeconds;
    j["totalInferenceSeconds"] = totalInferenceSeconds;
    j["totalProcessingSeconds"] = totalProcessingSeconds;
    return j;
}

PipelineTimings PipelineTimings::fromJSON(const nlohmann::json& j) {
    PipelineTimings t(take<double>(j, "modelCompilationSeconds"), take<double>(j, "audioLoadingSeconds"),
                      take<double>(j, "segmentationSeconds"), take<double>(j, "embeddingExtractionSeconds"),
                      take<double>(j, "speakerClusteringSeconds"), take<double>(j, "postProcessingSeconds"));
    t.totalInferenceSeconds = take<double>(j, "totalInferenceSeconds");
    t.totalProcessingSeconds = take<double>(j, "totalProcessingSeconds");
    return t;
}

}  // namespace zov::speech
