#include "speech/diarization/offline/offline_diarizer_manager.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/base/util.hpp"
#include "platform/coreml/capabilities.hpp"
#include "platform/dispatch/task_group.hpp"
#include "speech/diarization/offline/ahc_clustering.hpp"
#include "speech/diarization/offline/constrained_assignment.hpp"
#include "speech/diarization/offline/kmeans.hpp"
#include "speech/diarization/offline/profiling.hpp"
#include "speech/diarization/offline/reconstruction.hpp"
#include "speech/diarization/offline/segmentation_processor.hpp"
#include "speech/diarization/offline/vbx_clustering.hpp"
#include "speech/runtime/download_types.hpp"
#include "speech/runtime/feature_providers.hpp"
#include "speech/runtime/hub_client.hpp"
#include "speech/runtime/model_catalogue.hpp"
#include "speech/runtime/model_configuration.hpp"

namespace zov::speech {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArrayDataType;

namespace {

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

PLDATransform makePlda(const OfflineDiarizerModels& models) { return PLDATransform(models.pldaRhoModel, models.pldaPsi); }

// Whether a first load failure must keep the cache: offline mode, cancellation
// or a transient network error.
bool keepsCache(std::exception_ptr error) {
    return HFClient::offlineMode() || RetryPolicy::isCancellation(error) || RetryPolicy::isRetryable(error);
}

}  // namespace

// ---- Span embedding and export ----

std::vector<std::vector<float>> OfflineSpanEmbedder::embedSpans(const AudioSampleSource& audioSource,
                                                                const std::vector<std::pair<double, double>>& spans,
                                                                const CancellationToken& token) {
    std::lock_guard lock(mutex_);
    if (!extractor_) extractor_.emplace(models_.fbankModel, models_.embeddingModel, std::nullopt, config_);
    return extractor_->embedSpans(audioSource, spans, token);
}

void exportEmbeddings(const std::vector<TimedEmbedding>& embeddings, const std::vector<std::int64_t>& assignments,
                      const std::string& path, const AppLogger& logger) {
    nlohmann::ordered_json records = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        const auto& e = embeddings[i];
        const bool finite = std::isfinite(e.startTime) && std::isfinite(e.endTime) &&
                            std::all_of(e.embedding256.begin(), e.embedding256.end(), [](float v) { return std::isfinite(v); }) &&
                            std::all_of(e.rho128.begin(), e.rho128.end(), [](double v) { return std::isfinite(v); });
        if (!finite)
            throw OfflineDiarizationError::processingFailed("embedding export refuses a non-finite value in record " +
                                                            std::to_string(i));
        // A local speaker the constrained assignment left out (-2) has no cluster: -1.
        const std::int64_t cluster = i < assignments.size() && assignments[i] >= 0 ? assignments[i] : -1;
        records.push_back(ExportPayload::from(e, cluster).toJSON());
    }
    const std::string bytes = records.dump();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw Error("could not write the embedding export to " + path);
    logger.info("Exported " + std::to_string(embeddings.size()) + " embeddings to " + path);
}

// ---- Manager: models ----

OfflineDiarizerManager::OfflineDiarizerManager(OfflineDiarizerConfig config) : config_(std::move(config)) {}

void OfflineDiarizerManager::initialize(OfflineDiarizerModels models) {
    if (platform::coreml::operatingSystemVersion().majorVersion == 14)
        logger_.warning(
            "macOS 14 has a known Apple BNNS bug that can crash offline diarization (EXC_BAD_ACCESS in libBNNS) when "
            "predictions run on the BNNS CPU path. Reproduced 1200/1200 with .cpuAndNeuralEngine on hosts without an "
            "ANE; serialization does not help. GPU-enabled routing (.all) is reported to stop reproduction but is "
            "unverified. Fixed in macOS 15.");
    models_ = std::move(models);
    spanEmbedder_ = std::make_shared<OfflineSpanEmbedder>(*models_, config_);
    logger_.info("Offline diarizer models initialized");
}

void OfflineDiarizerManager::purgeOfflineFiles(const fs::path& base) const {
    const fs::path folder = base / "speaker-diarization";
    for (const auto& name : ModelNames::OfflineDiarizer::requiredModels()) fs::remove_all(folder / name);
}

void OfflineDiarizerManager::prepareModels(const std::optional<fs::path>& directory,
                                           std::optional<platform::coreml::MLComputeUnits> computeUnits,
                                           bool forceRedownload, const CancellationToken& token) {
    if (!forceRedownload && models_) {
        logger_.debug("Offline diarizer models already prepared; skipping load");
        return;
    }
    const fs::path base = directory.value_or(MLModelConfigurationUtils::defaultModelsDirectory()).lexically_normal();
    if (forceRedownload) {
        try {
            purgeOfflineFiles(base);
        } catch (const std::exception& e) {
            logger_.warning(std::string("Failed to purge diarizer cache during forced reload: ") + e.what());
        }
    }
    std::exception_ptr first;
    try {
        auto loaded = OfflineDiarizerModels::load(base, computeUnits, {}, token);
        initialize(std::move(loaded));
        prewarm();
        logger_.info("Offline diarizer models loaded from " + base.string());
        return;
    } catch (const std::exception& e) {
        first = std::current_exception();
        logger_.error(std::string("Initial offline diarizer model load failed: ") + e.what());
    }
    // Offline mode, cancellation and transient network failures keep the cache.
    if (keepsCache(first)) std::rethrow_exception(first);
    logger_.info("Attempting fallback download and compilation");
    try {
        purgeOfflineFiles(base);
    } catch (const std::exception& e) {
        logger_.warning(std::string("Failed to remove cached diarizer repo before fallback: ") + e.what());
    }
    try {
        auto loaded = OfflineDiarizerModels::load(base, computeUnits, {}, token);
        initialize(std::move(loaded));
        prewarm();
        logger_.info("Fallback download + compile completed in " + formatted("%.2f", models_->compilationDuration) +
                     "s at " + base.string());
    } catch (const std::exception& e) {
        logger_.error(std::string("Fallback offline diarizer model load failed: ") + e.what());
        throw;
    }
}

void OfflineDiarizerManager::prewarm() {
    const std::int64_t n = std::max<std::int64_t>(1, config_.samplesPerWindow());
    auto start = Clock::now();
    try {
        auto audio = ANEMemoryUtils::createAlignedArray({1, 1, n}, MLMultiArrayDataType::float32, true);
        prefetchToNeuralEngine(audio);
        ZeroCopyDiarizerFeatureProvider provider({{"audio", MLFeatureValue(audio)}});
        (void)models_->segmentationModel.prediction(provider);
        logger_.debug("Segmentation model prewarmed in " + formatted("%.3f", secondsSince(start)) + "s");
    } catch (const std::exception& e) {
        logger_.debug(std::string("Segmentation prewarm skipped: ") + e.what());
    }
    start = Clock::now();
    try {
        OfflineEmbeddingExtractor extractor(models_->fbankModel, models_->embeddingModel, makePlda(*models_), config_);
        SegmentationOutput one;
        one.logProbs = {{{0.0f}}};
        one.speakerWeights = {{{1.0f}}};
        one.numChunks = one.numFrames = one.numSpeakers = 1;
        one.chunkOffsets = {0.0};
        one.frameDuration = std::max(config_.segmentation.windowDurationSeconds, 0.001);
        (void)extractor.extractEmbeddings(std::vector<float>(static_cast<std::size_t>(n), 0.0f), one);
        logger_.debug("Embedding stack prewarmed in " + formatted("%.3f", secondsSince(start)) + "s");
    } catch (const std::exception& e) {
        logger_.debug(std::string("Embedding prewarm skipped: ") + e.what());
    }
}

// ---- Manager: processing ----

DiarizationResult OfflineDiarizerManager::process(const std::vector<float>& audio, const ProgressCallback& progress,
                                                  const CancellationToken& token) {
    return cluster(prepare(audio, progress, token));
}

DiarizationResult OfflineDiarizerManager::process(std::shared_ptr<const AudioSampleSource> audioSource,
                                                  double audioLoadingSeconds, const ProgressCallback& progress,
                                                  const CancellationToken& token) {
    return cluster(prepare(std::move(audioSource), audioLoadingSeconds, progress, token));
}

DiarizationResult OfflineDiarizerManager::process(const fs::path& file, const ProgressCallback& progress,
                                                  const CancellationToken& token) {
    AudioSourceFactory factory;
    auto made = factory.makeDiskBackedSource(file, config_.segmentation.sampleRate);
    auto source = std::make_shared<DiskBackedAudioSampleSource>(std::move(made.source));
    try {
        auto result = cluster(prepare(source, made.loadDuration, progress, token));
        source->cleanup();
        return result;
    } catch (...) {
        source->cleanup();
        throw;
    }
}

PreparedDiarization OfflineDiarizerManager::prepare(const std::vector<float>& audio, const ProgressCallback& progress,
                                                    const CancellationToken& token) {
    return prepare(std::make_shared<ArrayAudioSampleSource>(audio), 0, progress, token);
}

PreparedDiarization OfflineDiarizerManager::prepare(std::shared_ptr<const AudioSampleSource> audioSource,
                                                    double audioLoadingSeconds, const ProgressCallback& progress,
                                                    const CancellationToken& token) {
    config_.validate();
    if (!models_) prepareModels(std::nullopt, std::nullopt, false, token);
    if (!models_) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
    const auto start = Clock::now();
    const std::int64_t step = config_.samplesPerStep();
    const std::int64_t expected = std::max<std::int64_t>(1, (audioSource->sampleCount() + step - 1) / step);
    const OfflineDiarizerModels models = *models_;
    const OfflineDiarizerConfig config = config_;

    SegmentationStream stream;
    std::optional<SegmentationWorkerResult> segmentation;
    std::optional<EmbeddingsWorkerResult> embeddings;
    {
        platform::dispatch::TaskGroup group(2, token);
        group.spawn([&](const CancellationToken& t) {
            try {
                const auto began = Clock::now();
                OfflineSegmentationProcessor processor;
                auto out = processor.process(
                    *audioSource, models.segmentationModel, config,
                    [&](const SegmentationChunk& chunk) {
                        if (progress) progress(chunk.chunkIndex + 1, expected);
                        return stream.send(chunk) ? SegmentationChunkContinuation::proceed
                                                  : SegmentationChunkContinuation::stop;
                    },
                    t);
                stream.finish();
                segmentation = SegmentationWorkerResult{std::move(out), secondsSince(began)};
            } catch (...) {
                stream.fail(std::current_exception());
                throw;
            }
        });
        group.spawn([&](const CancellationToken& t) {
            try {
                OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel, makePlda(models), config);
                const auto began = Clock::now();
                auto list = extractor.extractEmbeddings(*audioSource, stream, t);
                embeddings = EmbeddingsWorkerResult{std::move(list), secondsSince(began)};
            } catch (...) {
                // The segmentation worker's next offer is refused, so it hands over no more chunks.
                stream.fail(std::current_exception());
                throw;
            }
        });
        group.wait();
    }
    if (!segmentation || !embeddings)
        throw OfflineDiarizationError::processingFailed("Offline preparation workers ended without complete results");
    logger_.debug("Segmentation completed in " + floatText(segmentation->seconds) + "s (async)");
    logger_.debug("Embedding extraction produced " + std::to_string(embeddings->embeddings.size()) + " vectors in " +
                  floatText(embeddings->seconds) + "s (async)");
    PreparedDiarization prepared;
    prepared.audioSource = std::move(audioSource);
    prepared.segmentation = std::move(segmentation->output);
    prepared.timedEmbeddings = std::move(embeddings->embeddings);
    prepared.audioLoadingSeconds = audioLoadingSeconds;
    prepared.segmentationSeconds = segmentation->seconds;
    prepared.embeddingExtractionSeconds = embeddings->seconds;
    prepared.prepareWallSeconds = secondsSince(start);
    return prepared;
}

std::vector<std::vector<float>> OfflineDiarizerManager::embedSpans(const AudioSampleSource& audioSource,
                                                                   const std::vector<std::pair<double, double>>& spans,
                                                                   const CancellationToken& token) {
    config_.validate();
    if (!models_) prepareModels(std::nullopt, std::nullopt, false, token);
    if (!spanEmbedder_) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
    return spanEmbedder_->embedSpans(audioSource, spans, token);
}

// ---- Manager: clustering ----

DiarizationResult OfflineDiarizerManager::cluster(const PreparedDiarization& prepared) {
    if (!models_) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
    const auto stageStart = Clock::now();
    const PLDATransform plda = makePlda(*models_);
    const auto& timed = prepared.timedEmbeddings;
    if (timed.empty()) throw OfflineDiarizationError::noSpeechDetected();

    const std::size_t N = timed.size();
    std::vector<std::vector<double>> features(N), rho(N);
    for (std::size_t i = 0; i < N; ++i) {
        features[i].assign(timed[i].embedding256.begin(), timed[i].embedding256.end());
        rho[i] = timed[i].rho128;
    }
    const auto clusteringStart = Clock::now();
    const auto training = selectTrainingEmbeddings(timed);
    std::vector<std::vector<double>> trainingFeatures, trainingRho;
    for (auto i : training) {
        trainingFeatures.push_back(features[i]);
        trainingRho.push_back(rho[i]);
    }
    logger_.debug("Clustering will use " + std::to_string(training.size()) + "/" + std::to_string(N) +
                  " embeddings (NaN filtered)");

    std::vector<std::int64_t> initial;
    if (training.size() >= 2)
        initial = AHCClustering{}.cluster(trainingFeatures, config_.clustering.threshold);
    else if (training.size() == 1)
        initial = {0};

    VBxOutput vbx;
    if (!trainingRho.empty() && !initial.empty()) {
        std::optional<SpeakerCountConstraints> constraints;
        const auto& c = config_.clustering;
        if (c.numSpeakers || c.minSpeakers || c.maxSpeakers)
            constraints = SpeakerCountConstraints::resolve(static_cast<std::int64_t>(training.size()), c.numSpeakers,
                                                           c.minSpeakers, c.maxSpeakers);
        const VBxClustering refiner{config_, plda};
        vbx = VBxClustering::applyConstraints(refiner.refine(trainingRho, initial), trainingFeatures, constraints);
    } else {
        vbx.hardClusters = {initial};
        vbx.numClusters = initial.empty() ? 0 : *std::max_element(initial.begin(), initial.end()) + 1;
    }

    std::vector<std::int64_t> chunkIndices;
    for (const auto& t : timed) chunkIndices.push_back(t.chunkIndex);
    auto centroids = computeCentroids(trainingFeatures, vbx, initial).first;
    if (centroids.empty()) centroids = computeFallbackCentroids(features);

    std::vector<std::int64_t> assignments;
    if (config_.clustering.constrainedAssignment && !vbx.wasAdjusted && centroids.size() >= 2)
        assignments = ConstrainedClusterAssignment::assign(centroidScores(features, centroids), chunkIndices);
    else
        assignments = assignEmbeddings(features, centroids);
    const auto chunkAssignments = buildChunkAssignments(prepared.segmentation, timed, assignments,
                                                        static_cast<std::int64_t>(centroids.size()));
    const double clusteringSeconds = secondsSince(clusteringStart);
    if (!assignments.empty()) {
        std::map<std::int64_t, std::int64_t> histogram;
        for (auto a : assignments) ++histogram[a];
        std::string text;
        for (const auto& [k, v] : histogram) text += (text.empty() ? "" : ", ") + std::to_string(k) + ": " + std::to_string(v);
        logger_.debug("Clustering completed in " + floatText(clusteringSeconds) + "s with " +
                      std::to_string(centroids.size()) + " centroids (assignment histogram: [" + text + "])");
    } else {
        logger_.debug("Clustering completed in " + floatText(clusteringSeconds) + "s with no assignments");
    }

    SpanEmbedder reembed;
    std::shared_ptr<OfflineEmbeddingExtractor> extractor;
    if (config_.zeroVoteReembed.enabled && !centroids.empty()) {
        extractor = std::make_shared<OfflineEmbeddingExtractor>(models_->fbankModel, models_->embeddingModel, plda, config_);
        auto source = prepared.audioSource;
        reembed = [extractor, source](double a, double b) -> std::optional<std::vector<float>> {
            try {
                return extractor->embedSpan(*source, a, b);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        };
    }
    const OfflineReconstruction reconstruction{config_};
    auto segments = reconstruction.buildSegments(prepared.segmentation, chunkAssignments, centroids, reembed);
    auto database = reconstruction.buildSpeakerDatabase(segments);

    if (const auto& path = config_.exportSettings.embeddingsPath) exportEmbeddings(timed, assignments, *path, logger_);

    DiarizationResult result;
    if (config_.exposeChunkEmbeddings) result.chunkEmbeddings = buildPublicChunkEmbeddings(timed, assignments, logger_);
    const double stageSeconds = secondsSince(stageStart);
    double post = prepared.prepareWallSeconds + stageSeconds - prepared.segmentationSeconds -
                  prepared.embeddingExtractionSeconds - clusteringSeconds;
    if (!(post >= 0)) post = 0;
    result.segments = std::move(segments);
    result.speakerDatabase = std::move(database);
    result.timings = PipelineTimings(models_->compilationDuration, prepared.audioLoadingSeconds,
                                     prepared.segmentationSeconds, prepared.embeddingExtractionSeconds,
                                     clusteringSeconds, post);
    return result;
}

std::vector<std::size_t> OfflineDiarizerManager::selectTrainingEmbeddings(const std::vector<TimedEmbedding>& timed) {
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < timed.size(); ++i)
        if (std::all_of(timed[i].embedding256.begin(), timed[i].embedding256.end(), [](float v) { return std::isfinite(v); }))
            positions.push_back(i);
    if (positions.empty())
        for (std::size_t i = 0; i < timed.size(); ++i) positions.push_back(i);
    return positions;
}

std::pair<std::vector<std::vector<double>>, std::map<std::int64_t, std::int64_t>>
OfflineDiarizerManager::computeCentroids(const std::vector<std::vector<double>>& training, const VBxOutput& vbx,
                                         const std::vector<std::int64_t>& initialClusters) {
    if (training.empty()) return {};
    if (vbx.wasAdjusted && !vbx.centroids.empty()) {
        std::map<std::int64_t, std::int64_t> identity;
        for (std::size_t k = 0; k < vbx.centroids.size(); ++k) identity[static_cast<std::int64_t>(k)] = static_cast<std::int64_t>(k);
        return {vbx.centroids, identity};
    }
    if (!vbx.gamma.empty() && !vbx.pi.empty()) {
        std::vector<std::size_t> active;
        for (std::size_t k = 0; k < vbx.pi.size(); ++k)
            if (vbx.pi[k] > 1e-7) active.push_back(k);
        if (!active.empty()) {
            const std::size_t dim = training[0].size();
            const std::size_t rows = std::min(training.size(), vbx.gamma.size());
            std::vector<std::vector<double>> centroids;
            std::map<std::int64_t, std::int64_t> map;
            for (auto k : active) {
                std::vector<double> sum(dim, 0.0);
                double weight = 0;
                for (std::size_t j = 0; j < rows; ++j) {
                    const double g = k < vbx.gamma[j].size() ? vbx.gamma[j][k] : 0;
                    if (!(g > 0)) continue;
                    weight += g;
                    for (std::size_t d = 0; d < dim && d < training[j].size(); ++d) sum[d] += g * training[j][d];
                }
                if (weight > 0)
                    for (double& v : sum) v /= weight;
                else
                    std::fill(sum.begin(), sum.end(), 0.0);
                map[static_cast<std::int64_t>(k)] = static_cast<std::int64_t>(centroids.size());
                centroids.push_back(std::move(sum));
            }
            return {centroids, map};
        }
    }
    return computeCentroidsFromClusters(training, initialClusters);
}

std::pair<std::vector<std::vector<double>>, std::map<std::int64_t, std::int64_t>>
OfflineDiarizerManager::computeCentroidsFromClusters(const std::vector<std::vector<double>>& embeddings,
                                                     const std::vector<std::int64_t>& clusters) {
    if (embeddings.empty() || embeddings.size() != clusters.size()) return {};
    std::map<std::int64_t, std::pair<std::vector<double>, std::int64_t>> sums;
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        auto [it, inserted] = sums.try_emplace(clusters[i], std::vector<double>(embeddings[i].size(), 0.0), 0);
        for (std::size_t d = 0; d < embeddings[i].size() && d < it->second.first.size(); ++d)
            it->second.first[d] += embeddings[i][d];
        ++it->second.second;
    }
    std::vector<std::vector<double>> centroids;
    std::map<std::int64_t, std::int64_t> map;
    for (auto& [id, entry] : sums) {
        for (double& v : entry.first) v /= static_cast<double>(entry.second);
        map[id] = static_cast<std::int64_t>(centroids.size());
        centroids.push_back(std::move(entry.first));
    }
    return {centroids, map};
}

std::vector<std::vector<double>> OfflineDiarizerManager::computeFallbackCentroids(
    const std::vector<std::vector<double>>& features) {
    if (features.empty()) return {};
    std::vector<double> mean(features[0].size(), 0.0);
    for (const auto& f : features)
        for (std::size_t d = 0; d < mean.size() && d < f.size(); ++d) mean[d] += f[d];
    for (double& v : mean) v /= static_cast<double>(features.size());
    return {mean};
}

std::vector<std::vector<double>> OfflineDiarizerManager::centroidScores(
    const std::vector<std::vector<double>>& embeddingFeatures, const std::vector<std::vector<double>>& centroids) {
    auto normalised = [](std::vector<double> v) {
        double s = 0;
        for (double x : v) s += x * x;
        if (s > 0) {
            const double norm = std::sqrt(s);
            for (double& x : v) x /= norm;
        }
        return v;
    };
    std::vector<std::vector<double>> c;
    for (const auto& centroid : centroids) c.push_back(normalised(centroid));
    std::vector<std::vector<double>> scores;
    for (const auto& row : embeddingFeatures) {
        const auto r = normalised(row);
        std::vector<double> s;
        for (const auto& k : c) {
            double dot = 0;
            if (k.size() == r.size() && !r.empty())
                for (std::size_t d = 0; d < r.size(); ++d) dot += r[d] * k[d];
            s.push_back(dot);
        }
        scores.push_back(std::move(s));
    }
    return scores;
}

std::vector<std::int64_t> OfflineDiarizerManager::assignEmbeddings(const std::vector<std::vector<double>>& features,
                                                                   const std::vector<std::vector<double>>& centroids) {
    if (features.empty()) return {};
    if (centroids.empty()) return std::vector<std::int64_t>(features.size(), 0);
    std::vector<std::int64_t> out;
    for (const auto& row : centroidScores(features, centroids)) {
        std::int64_t best = 0;
        double bestScore = -INFINITY;
        for (std::size_t k = 0; k < row.size(); ++k)
            if (row[k] > bestScore) {
                bestScore = row[k];
                best = static_cast<std::int64_t>(k);
            }
        out.push_back(best);
    }
    return out;
}

std::vector<std::vector<std::int64_t>> OfflineDiarizerManager::buildChunkAssignments(
    const SegmentationOutput& segmentation, const std::vector<TimedEmbedding>& timed,
    const std::vector<std::int64_t>& assignments, std::int64_t clusterCount) {
    std::vector<std::vector<std::int64_t>> out(
        static_cast<std::size_t>(std::max<std::int64_t>(0, segmentation.numChunks)),
        std::vector<std::int64_t>(static_cast<std::size_t>(std::max<std::int64_t>(0, segmentation.numSpeakers)), -2));
    for (std::size_t i = 0; i < timed.size() && i < assignments.size(); ++i) {
        const auto c = timed[i].chunkIndex, s = timed[i].speakerIndex, a = assignments[i];
        if (c < 0 || c >= static_cast<std::int64_t>(out.size())) continue;
        if (s < 0 || s >= static_cast<std::int64_t>(out[c].size())) continue;
        if (a < 0 || a >= clusterCount) continue;
        out[c][s] = a;
    }
    return out;
}

std::vector<ChunkEmbedding> OfflineDiarizerManager::buildPublicChunkEmbeddings(const std::vector<TimedEmbedding>& timed,
                                                                               const std::vector<std::int64_t>& assignments,
                                                                               const AppLogger& logger) {
    if (timed.size() != assignments.size()) {
        logger.warning("buildPublicChunkEmbeddings: timedEmbeddings.count (" + std::to_string(timed.size()) + ") " +
                       "!= assignments.count (" + std::to_string(assignments.size()) + "); chunkEmbeddings will be empty");
        return {};
    }
    std::vector<ChunkEmbedding> out;
    for (std::size_t i = 0; i < timed.size(); ++i) {
        ChunkEmbedding c;
        // Left unassigned: no speaker's name (never "S-1").
        c.speakerId = assignments[i] >= 0 ? "S" + std::to_string(assignments[i] + 1) : std::string();
        c.chunkIndex = timed[i].chunkIndex;
        c.speakerIndex = timed[i].speakerIndex;
        c.startTimeSeconds = timed[i].startTime;
        c.endTimeSeconds = timed[i].endTime;
        c.embedding256 = timed[i].embedding256;
        c.rho128 = timed[i].rho128;
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace zov::speech
