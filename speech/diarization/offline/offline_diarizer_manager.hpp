#pragma once
// Whole-recording diarization: models fetched and prewarmed, segmentation and
// embedding as two concurrent workers, clustering and reconstruction into
// timed speakers S1, S2, ...
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/dispatch/cancellation.hpp"
#include "speech/audio/sample_source.hpp"
#include "speech/diarization/types.hpp"
#include "speech/diarization/offline/embedding_extractor.hpp"
#include "speech/diarization/offline/offline_config.hpp"
#include "speech/diarization/offline/offline_models.hpp"
#include "speech/diarization/offline/offline_records.hpp"
#include "speech/runtime/logger.hpp"

namespace zov::speech {

// Embeds caller-chosen spans, one call at a time, with one lazily made extractor.
class OfflineSpanEmbedder {
public:
    OfflineSpanEmbedder(OfflineDiarizerModels models, OfflineDiarizerConfig config)
        : models_(std::move(models)), config_(std::move(config)) {}
    std::vector<std::vector<float>> embedSpans(const AudioSampleSource& audioSource,
                                               const std::vector<std::pair<double, double>>& spans,
                                               const CancellationToken& token = {});

private:
    std::mutex mutex_;
    OfflineDiarizerModels models_;
    OfflineDiarizerConfig config_;
    std::optional<OfflineEmbeddingExtractor> extractor_;
};

// Writes one record per embedding ("cluster" -1 past the assignments) as a
// compact JSON array. Throws for non-finite values or a failed write.
void exportEmbeddings(const std::vector<TimedEmbedding>& embeddings, const std::vector<std::int64_t>& assignments,
                      const std::string& path, const AppLogger& logger);

class OfflineDiarizerManager {
public:
    // (chunks finished, chunks expected); may be called from any thread.
    using ProgressCallback = std::function<void(std::int64_t, std::int64_t)>;

    explicit OfflineDiarizerManager(OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig());

    void initialize(OfflineDiarizerModels models);
    // Loads (once; again with forceRedownload) from `directory`, else the
    // package's models folder; one purge of the offline files and a second load
    // after a first failure that lies in the cache.
    void prepareModels(const std::optional<std::filesystem::path>& directory = std::nullopt,
                       std::optional<platform::coreml::MLComputeUnits> computeUnits = std::nullopt,
                       bool forceRedownload = false, const CancellationToken& token = {});

    DiarizationResult process(const std::vector<float>& audio, const ProgressCallback& progress = {},
                              const CancellationToken& token = {});
    DiarizationResult process(std::shared_ptr<const AudioSampleSource> audioSource, double audioLoadingSeconds,
                              const ProgressCallback& progress = {}, const CancellationToken& token = {});
    // Any audio file the platform reads, converted to a temporary disk-backed
    // copy that is removed afterwards.
    DiarizationResult process(const std::filesystem::path& file, const ProgressCallback& progress = {},
                              const CancellationToken& token = {});

    PreparedDiarization prepare(std::shared_ptr<const AudioSampleSource> audioSource, double audioLoadingSeconds,
                                const ProgressCallback& progress = {}, const CancellationToken& token = {});
    PreparedDiarization prepare(const std::vector<float>& audio, const ProgressCallback& progress = {},
                                const CancellationToken& token = {});
    DiarizationResult cluster(const PreparedDiarization& prepared);

    std::vector<std::vector<float>> embedSpans(const AudioSampleSource& audioSource,
                                               const std::vector<std::pair<double, double>>& spans,
                                               const CancellationToken& token = {});

    const OfflineDiarizerConfig& config() const { return config_; }
    const std::optional<OfflineDiarizerModels>& models() const { return models_; }

    // Clustering steps.
    static std::vector<std::size_t> selectTrainingEmbeddings(const std::vector<TimedEmbedding>& timedEmbeddings);
    static std::pair<std::vector<std::vector<double>>, std::map<std::int64_t, std::int64_t>> computeCentroids(
        const std::vector<std::vector<double>>& trainingEmbeddings, const VBxOutput& vbxOutput,
        const std::vector<std::int64_t>& initialClusters);
    static std::pair<std::vector<std::vector<double>>, std::map<std::int64_t, std::int64_t>>
    computeCentroidsFromClusters(const std::vector<std::vector<double>>& embeddings,
                                 const std::vector<std::int64_t>& clusters);
    static std::vector<std::vector<double>> computeFallbackCentroids(const std::vector<std::vector<double>>& features);
    static std::vector<std::vector<double>> centroidScores(const std::vector<std::vector<double>>& embeddingFeatures,
                                                           const std::vector<std::vector<double>>& centroids);
    static std::vector<std::int64_t> assignEmbeddings(const std::vector<std::vector<double>>& embeddingFeatures,
                                                      const std::vector<std::vector<double>>& centroids);
    static std::vector<std::vector<std::int64_t>> buildChunkAssignments(const SegmentationOutput& segmentation,
                                                                        const std::vector<TimedEmbedding>& timedEmbeddings,
                                                                        const std::vector<std::int64_t>& assignments,
                                                                        std::int64_t clusterCount);
    static std::vector<ChunkEmbedding> buildPublicChunkEmbeddings(const std::vector<TimedEmbedding>& timedEmbeddings,
                                                                  const std::vector<std::int64_t>& assignments,
                                                                  const AppLogger& logger);

private:
    void prewarm();
    // Deletes the offline pipeline's five files only: the chunked diarizer's
    // models share the folder.
    void purgeOfflineFiles(const std::filesystem::path& base) const;

    AppLogger logger_{"OfflineDiarizer"};
    OfflineDiarizerConfig config_;
    std::optional<OfflineDiarizerModels> models_;
    std::shared_ptr<OfflineSpanEmbedder> spanEmbedder_;
};

}  // namespace zov::speech
