#include "speech/diarization/chunked/diarizer_manager.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace zov::speech {

using namespace platform::coreml;

namespace {

using Clock = std::chrono::steady_clock;
double secondsBetween(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

constexpr float kOnsetThreshold = 0.3f;
constexpr float kOverlapOnsetThreshold = 0.15f;
constexpr float kFullQualityNorm = 10.0f;
constexpr float kSingleEmbeddingActivity = 10.0f;
constexpr float kSpeakerThresholdFactor = 1.2f;
constexpr float kEmbeddingThresholdFactor = 0.8f;

float euclideanNorm(const std::vector<float>& v) {
    float s = 0;
    for (float x : v) s += x * x;
    return std::sqrt(s);
}

// Samples of a whole number of seconds (halves away from zero); none when the
// setting is not finite or the product leaves the 64-bit range.
std::optional<std::int64_t> roundedSamples(float seconds, int sampleRate) {
    if (!std::isfinite(seconds)) return std::nullopt;
    const double product = static_cast<double>(sampleRate) * std::round(static_cast<double>(seconds));
    if (!(std::fabs(product) < 4.6e18)) return std::nullopt;  // so that their difference fits too
    return static_cast<std::int64_t>(product);
}

}  // namespace

DiarizerManager::DiarizerManager(DiarizerConfig config)
    : speakerManager(config.clusteringThreshold * kSpeakerThresholdFactor,
                     config.clusteringThreshold * kEmbeddingThresholdFactor, config.minSpeechDuration,
                     config.minEmbeddingUpdateDuration),
      config_(config) {}

std::optional<MLModel> DiarizerManager::segmentationModel() const {
    if (!models_) return std::nullopt;
    return models_->segmentationModel;
}

void DiarizerManager::initialize(const DiarizerModels& models) {
    logger_.info("Initializing diarization system");
    embeddingExtractor = std::make_shared<EmbeddingExtractor>(models.embeddingModel);
    logger_.info("EmbeddingExtractor initialized with embedding model");
    models_ = models;
}

void DiarizerManager::cleanup() {
    models_.reset();
    logger_.info("Diarization resources cleaned up");
}

bool DiarizerManager::validateEmbedding(const std::vector<float>& embedding) const {
    return audioValidation_.validateEmbedding(embedding);
}

AudioValidationResult DiarizerManager::validateAudio(std::span<const float> samples) const {
    return audioValidation_.validateAudio(samples);
}

void DiarizerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers) {
    speakerManager.initializeKnownSpeakers(speakers, SpeakerInitializationMode::skip, true);
}

std::vector<float> DiarizerManager::extractSpeakerEmbedding(std::span<const float> samples) {
    if (!embeddingExtractor || !models_) throw DiarizerError::notInitialized();
    const auto* output = models_->segmentationModel.modelDescription().output("segments");
    if (!output || !output->multiArrayConstraint || output->multiArrayConstraint->shape.size() <= 1 ||
        output->multiArrayConstraint->shape[1] < 0)
        throw DiarizerError::processingFailed("Cannot determine segmentation frame count from model output shape");
    const auto frames = static_cast<std::size_t>(output->multiArrayConstraint->shape[1]);
    const auto embeddings =
        embeddingExtractor->getEmbeddings(samples, {std::vector<float>(frames, 1.0f)}, kSingleEmbeddingActivity);
    if (embeddings.empty()) throw DiarizerError::embeddingExtractionFailed();
    return embeddings.front();
}

DiarizationResult DiarizerManager::performCompleteDiarization(std::span<const float> samples, int sampleRate,
                                                              double atTime,
                                                              const std::function<void(double)>& progressHandler) {
    if (!models_) throw DiarizerError::notInitialized();
    const DiarizerModels models = *models_;

    const auto chunkSize = roundedSamples(config_.chunkDuration, sampleRate);
    const auto overlapSize = roundedSamples(config_.chunkOverlap, sampleRate);
    if (!chunkSize || !overlapSize)
        throw DiarizerError::processingFailed("Chunk duration and overlap must be finite and fit the sample counter");
    if (*chunkSize <= 0) throw DiarizerError::processingFailed("Chunk duration must round to at least one second");
    // A step of zero or less would never leave the first chunk.
    if (*overlapSize >= *chunkSize)
        throw DiarizerError::processingFailed("Chunk overlap must be shorter than the chunk duration");
    const std::int64_t step = *chunkSize - *overlapSize;

    std::vector<float> chunkBuffer(static_cast<std::size_t>(std::max<std::int64_t>(*chunkSize, 1)), 0.0f);
    std::vector<TimedSpeakerSegment> segments;
    std::vector<ChunkEmbedding> chunkEmbeddings;
    ChunkTimings sums;

    const auto total = static_cast<std::int64_t>(samples.size());
    std::int64_t chunkIndex = 0;
    for (std::int64_t chunkStart = 0; chunkStart < total; chunkStart += step, ++chunkIndex) {
        const std::int64_t length = std::min(*chunkSize, total - chunkStart);
        const auto chunk = samples.subspan(static_cast<std::size_t>(chunkStart), static_cast<std::size_t>(length));
        const double chunkStartTime = atTime + static_cast<double>(chunkStart) / sampleRate;
        auto outcome = processChunkWithSpeakerTracking(chunk, chunkIndex, chunkStartTime, models, chunkBuffer, *chunkSize);
        segments.insert(segments.end(), std::make_move_iterator(outcome.segments.begin()),
                        std::make_move_iterator(outcome.segments.end()));
        chunkEmbeddings.insert(chunkEmbeddings.end(), std::make_move_iterator(outcome.chunkEmbeddings.begin()),
                               std::make_move_iterator(outcome.chunkEmbeddings.end()));
        if (progressHandler)
            progressHandler(static_cast<double>(std::min(chunkStart + step, total)) / static_cast<double>(total));
        sums.segmentation += outcome.timings.segmentation;
        sums.embedding += outcome.timings.embedding;
        sums.assignment += outcome.timings.assignment;
        if (total - chunkStart <= step) break;  // the next start would pass the end (and could overflow)
    }
    const auto loopEnd = Clock::now();
    if (progressHandler) progressHandler(1.0);

    DiarizationResult result;
    result.segments = std::move(segments);
    if (config_.exposeChunkEmbeddings) result.chunkEmbeddings = std::move(chunkEmbeddings);
    if (config_.debugMode) {
        std::map<std::string, std::vector<float>> database;
        for (const auto& [id, speaker] : speakerManager.getAllSpeakers()) database[id] = speaker.currentEmbedding;
        result.speakerDatabase = std::move(database);
        const double postProcessing = secondsBetween(loopEnd, Clock::now());
        result.timings = PipelineTimings(models.compilationDuration, 0, sums.segmentation, sums.embedding,
                                         sums.assignment, postProcessing);
    }
    return result;
}

DiarizerManager::ChunkOutcome DiarizerManager::processChunkWithSpeakerTracking(
    std::span<const float> chunk, std::int64_t chunkIndex, double chunkStartTime, const DiarizerModels& models,
    std::vector<float>& chunkBuffer, std::int64_t chunkSize) {
    ChunkOutcome outcome;
    const auto bufferSize = static_cast<std::size_t>(std::max<std::int64_t>(chunkSize, 1));
    if (chunkBuffer.size() != bufferSize) chunkBuffer.assign(bufferSize, 0.0f);
    std::fill(chunkBuffer.begin(), chunkBuffer.end(), 0.0f);
    std::copy_n(chunk.begin(), std::min(chunk.size(), static_cast<std::size_t>(std::max<std::int64_t>(chunkSize, 0))),
                chunkBuffer.begin());
    const std::span<const float> buffer(chunkBuffer.data(), static_cast<std::size_t>(std::max<std::int64_t>(chunkSize, 0)));

    auto t0 = Clock::now();
    const auto segmentation = segmentationProcessor_.getSegments(buffer, models.segmentationModel, segmentationSamples);
    auto t1 = Clock::now();
    outcome.timings.segmentation = secondsBetween(t0, t1);
    if (!embeddingExtractor) throw DiarizerError::notInitialized();

    const BinarizedSegments& binarized = segmentation.segments;
    const auto& frames = binarized.front();
    std::vector<std::vector<float>> masks(SegmentationProcessor::numSpeakers, std::vector<float>(frames.size(), 0.0f));
    for (std::size_t f = 0; f < frames.size(); ++f) {
        float sum = 0;
        for (float v : frames[f]) sum += v;
        const float weight = sum < 2 ? 1.0f : 0.0f;  // overlapped frames leave every mask
        for (std::size_t s = 0; s < masks.size() && s < frames[f].size(); ++s) masks[s][f] = weight * frames[f][s];
    }
    t0 = Clock::now();
    const auto embeddings = embeddingExtractor->getEmbeddings(buffer, masks, config_.minActiveFramesCount);
    t1 = Clock::now();
    outcome.timings.embedding = secondsBetween(t0, t1);

    const auto activities = calculateSpeakerActivities(binarized);
    std::vector<std::string> speakerIds(activities.size());
    for (std::size_t s = 0; s < activities.size(); ++s) {
        if (s >= embeddings.size()) continue;
        if (config_.minActiveFramesCount < activities[s] && audioValidation_.validateEmbedding(embeddings[s])) {
            const auto assigned = speakerManager.assignSpeaker(
                embeddings[s], activities[s] * static_cast<float>(frameStep), 1.0f, std::nullopt, std::nullopt);
            if (assigned) speakerIds[s] = assigned->id;
        }
    }
    outcome.timings.assignment = secondsBetween(t1, Clock::now());

    const SlidingWindow window{chunkStartTime, frameDuration, frameStep};
    outcome.segments = createTimedSegments(binarized, window, embeddings, speakerIds, activities);

    if (config_.exposeChunkEmbeddings) {
        for (std::size_t i = 0; i < speakerIds.size(); ++i) {
            if (speakerIds[i].empty() || i >= embeddings.size()) continue;
            std::optional<std::size_t> first, last;
            for (std::size_t f = 0; f < frames.size(); ++f)
                if (i < frames[f].size() && frames[f][i] > 0) {
                    if (!first) first = f;
                    last = f;
                }
            if (!first) continue;
            outcome.chunkEmbeddings.push_back({speakerIds[i], chunkIndex, static_cast<std::int64_t>(i),
                                               chunkStartTime + static_cast<double>(*first) * frameStep,
                                               chunkStartTime + static_cast<double>(*last + 1) * frameStep,
                                               embeddings[i],
                                               {}});
        }
    }
    return outcome;
}

std::vector<float> DiarizerManager::calculateSpeakerActivities(const BinarizedSegments& binarizedSegments) {
    std::vector<float> activities(SegmentationProcessor::numSpeakers, 0.0f);
    if (binarizedSegments.empty()) return activities;
    for (const auto& frame : binarizedSegments.front())
        for (std::size_t s = 0; s < activities.size() && s < frame.size(); ++s) activities[s] += frame[s];
    return activities;
}

std::vector<TimedSpeakerSegment> DiarizerManager::createTimedSegments(
    const BinarizedSegments& binarizedSegments, const SlidingWindow& slidingWindow,
    const std::vector<std::vector<float>>& embeddings, const std::vector<std::string>& speakerIds,
    const std::vector<float>& speakerActivities) const {
    std::vector<TimedSpeakerSegment> segments;
    if (binarizedSegments.empty()) return segments;
    const auto& frames = binarizedSegments.front();
    const auto frameCount = static_cast<std::int64_t>(frames.size());

    for (std::size_t j = 0; j < speakerActivities.size(); ++j) {
        if (speakerActivities[j] < config_.minActiveFramesCount) continue;
        auto emit = [&](std::int64_t s, std::int64_t e) {
            if (j >= speakerIds.size() || speakerIds[j].empty() || j >= embeddings.size()) return;
            const double start = slidingWindow.time(s);
            const double end = slidingWindow.time(e);
            if (static_cast<float>(end - start) < config_.minSpeechDuration) return;
            const float quality = speakerActivities[j] / static_cast<float>(e - s) *
                                  std::min(euclideanNorm(embeddings[j]) / kFullQualityNorm, 1.0f);
            segments.emplace_back(speakerIds[j], embeddings[j], static_cast<float>(start), static_cast<float>(end),
                                  quality);
        };
        std::optional<std::int64_t> runStart;
        for (std::int64_t f = 0; f < frameCount; ++f) {
            const auto& values = frames[static_cast<std::size_t>(f)];
            bool othersLoud = false;
            for (std::size_t k = 0; k < values.size(); ++k)
                if (k != j && values[k] > kOnsetThreshold) othersLoud = true;
            const float threshold = othersLoud ? kOverlapOnsetThreshold : kOnsetThreshold;
            const bool active = j < values.size() && values[j] > threshold;
            if (active && !runStart) {
                runStart = f;
            } else if (!active && runStart) {
                emit(*runStart, f);
                runStart.reset();
            }
        }
        if (runStart) emit(*runStart, frameCount);
    }
    std::stable_sort(segments.begin(), segments.end(), [](const auto& a, const auto& b) {
        return a.startTimeSeconds < b.startTimeSeconds;
    });
    return segments;
}

}  // namespace zov::speech
