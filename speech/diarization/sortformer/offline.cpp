#include "speech/diarization/sortformer/offline.hpp"

#include <chrono>
#include <cstdio>

#include "speech/audio/audio_converter.hpp"
#include "speech/diarization/sortformer/models.hpp"
#include "speech/diarization/sortformer/stitcher.hpp"
#include "speech/runtime/model_catalogue.hpp"
#include "speech/runtime/model_configuration.hpp"
#include "speech/runtime/model_hub.hpp"

namespace zov::speech {

namespace fs = std::filesystem;
using namespace platform::coreml;

namespace {

using Clock = std::chrono::steady_clock;
double offlineSecondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }
std::size_t offlineSz(std::int64_t v) { return static_cast<std::size_t>(v); }

const AppLogger& modelsLogger() {
    static const AppLogger instance("OfflineSortformerModels");
    return instance;
}

std::string offlineFormat2(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%.2f", v);
    return b;
}

}  // namespace

OfflineSortformerModels::OfflineSortformerModels(OfflineSortformerConfig config, MLModel main,
                                                 double compilationDuration)
    : mainModel(std::move(main)),
      compilationDuration(compilationDuration),
      config(std::move(config)),
      memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()) {
    melArray = memoryOptimizer->createAlignedArray({1, this->config.melFeatures, this->config.windowMelFrames()},
                                                   MLMultiArrayDataType::float32);
    melLengthArray = memoryOptimizer->createAlignedArray({1}, MLMultiArrayDataType::int32);
}

OfflineSortformerModels OfflineSortformerModels::load(const OfflineSortformerConfig& config, const fs::path& modelPath,
                                                      std::optional<MLComputeUnits> computeUnits) {
    const auto start = Clock::now();
    MLModelConfiguration mc;
    mc.computeUnits = computeUnits ? *computeUnits : MLComputeUnits::all;
    MLModel model = modelPath.extension() == ".mlmodelc" ? MLModel::load(modelPath, mc)
                                                         : MLModel::load(MLModel::compileModel(modelPath), mc);
    const double duration = offlineSecondsSince(start);
    modelsLogger().info("Loaded offline Sortformer model in " + offlineFormat2(duration) + "s (computeUnits=" +
                        std::to_string(static_cast<int>(mc.computeUnits)) + ")");
    return OfflineSortformerModels(config, model, duration);
}

OfflineSortformerModels OfflineSortformerModels::loadFromHuggingFace(const OfflineSortformerConfig& config,
                                                                     const std::optional<fs::path>& cacheDirectory,
                                                                     std::optional<MLComputeUnits> computeUnits,
                                                                     const ProgressHandler& progressHandler,
                                                                     const CancellationToken& cancel) {
    const auto start = Clock::now();
    const fs::path directory = cacheDirectory ? *cacheDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
    const std::string bundle = ModelNames::Sortformer::offlineBundle(config.precision);
    modelsLogger().info("Downloading offline Sortformer model: " + bundle + "...");
    // The hub loader logs the host once, and purges and retries once by itself.
    auto models = ModelHub::loadModels(Repo::sortformer, {bundle}, directory,
                                       computeUnits ? *computeUnits : MLComputeUnits::all, bundle,
                                       DownloadConfig::defaultConfig(), progressHandler, cancel);
    auto it = models.find(bundle);
    if (it == models.end() || !it->second)
        throw SortformerError::modelLoadFailed("Failed to load offline Sortformer model from HuggingFace");
    const double duration = offlineSecondsSince(start);
    modelsLogger().info("Offline Sortformer model loaded from HuggingFace in " + offlineFormat2(duration) + "s");
    return OfflineSortformerModels(config, it->second, duration);
}

std::vector<float> OfflineSortformerModels::runOffline(std::span<const float> melTimeMajor,
                                                       std::int64_t validMelFrames) const {
    const std::int64_t W = config.windowMelFrames(), F = config.melFeatures;
    const std::int64_t n = std::clamp<std::int64_t>(validMelFrames, 0,
                                                    std::min<std::int64_t>(W, static_cast<std::int64_t>(melTimeMajor.size()) / F));
    float* mel = melArray.data<float>();
    const std::int64_t binStride = melArray.strides()[1], frameStride = melArray.strides()[2];
    for (std::int64_t b = 0; b < F; ++b) {
        float* row = mel + b * binStride;
        for (std::int64_t t = 0; t < n; ++t) row[t * frameStride] = melTimeMajor[offlineSz(t * F + b)];
        for (std::int64_t t = n; t < W; ++t) row[t * frameStride] = 0;
    }
    melLengthArray.data<std::int32_t>()[0] = static_cast<std::int32_t>(n);
    const MLDictionaryFeatureProvider input(
        std::map<std::string, MLFeatureValue>{{"mel", melArray}, {"mel_length", melLengthArray}});
    const auto out = mainModel.prediction(input);
    const auto preds = out.multiArray("speaker_preds");
    auto values = preds ? sortformerFloatValues(*preds, MLMultiArrayDataType::float32) : std::nullopt;
    if (!values) throw SortformerError::inferenceFailed("Missing speaker_preds");
    return std::move(*values);
}

OfflineSortformerDiarizer::OfflineSortformerDiarizer(OfflineSortformerConfig config,
                                                     std::optional<DiarizerTimelineConfig> timelineConfig)
    : logger_("OfflineSortformerDiarizer"),
      config_(std::move(config)),
      timelineConfig_(timelineConfig ? *timelineConfig
                                     : DiarizerTimelineConfig::defaultConfig(config_.numSpeakers,
                                                                             config_.frameDurationSeconds())),
      melSpectrogram_(makeSortformerMelFrontEnd()) {}

bool OfflineSortformerDiarizer::isAvailable() const {
    std::lock_guard lock(lock_);
    return models_.has_value();
}

void OfflineSortformerDiarizer::initialize(const fs::path& modelPath, std::optional<MLComputeUnits> computeUnits) {
    auto models = OfflineSortformerModels::load(config_, modelPath, computeUnits);
    std::lock_guard lock(lock_);
    models_.emplace(std::move(models));
}

void OfflineSortformerDiarizer::initializeFromHuggingFace(std::optional<MLComputeUnits> computeUnits,
                                                          const ProgressHandler& progressHandler,
                                                          const std::optional<fs::path>& cacheDirectory) {
    auto models = OfflineSortformerModels::loadFromHuggingFace(config_, cacheDirectory, computeUnits, progressHandler);
    std::lock_guard lock(lock_);
    models_.emplace(std::move(models));
}

void OfflineSortformerDiarizer::initialize(OfflineSortformerModels models) {
    std::lock_guard lock(lock_);
    models_.emplace(std::move(models));
}

void OfflineSortformerDiarizer::setCancellationToken(CancellationToken token) {
    std::lock_guard lock(lock_);
    cancel_ = std::move(token);
}

std::shared_ptr<DiarizerTimeline> OfflineSortformerDiarizer::processComplete(const fs::path& audioFileURL) {
    const auto samples =
        AudioConverter::withSampleRate(static_cast<double>(config_.sampleRate)).resampleAudioFile(audioFileURL);
    return processComplete(samples, std::nullopt);
}

std::shared_ptr<DiarizerTimeline> OfflineSortformerDiarizer::processComplete(std::span<const float> input,
                                                                             std::optional<double> sourceSampleRate) {
    std::lock_guard lock(lock_);
    if (!models_) throw SortformerError::notInitialized();
    std::vector<float> samples;
    if (sourceSampleRate && *sourceSampleRate != static_cast<double>(config_.sampleRate))
        samples = AudioConverter::withSampleRate(static_cast<double>(config_.sampleRate)).resample(input, *sourceSampleRate);
    else
        samples.assign(input.begin(), input.end());
    if (samples.empty()) return std::make_shared<DiarizerTimeline>(timelineConfig_);

    const auto mel = melSpectrogram_->computeFlatTransposed(samples, 0, AudioMelSpectrogram::PaddingMode::center,
                                                            std::nullopt);
    const std::int64_t M = mel.melLength;
    if (M < 1) return std::make_shared<DiarizerTimeline>(timelineConfig_);

    const std::int64_t K = config_.numSpeakers, sub = config_.subsamplingFactor, W = config_.windowMelFrames();
    const std::int64_t overlap = std::max<std::int64_t>(0, std::min(config_.windowOutputFrames - 1, config_.overlapOutputFrames));
    const std::int64_t stride = (config_.windowOutputFrames - overlap) * sub;
    const std::int64_t T = (M + sub - 1) / sub;
    std::vector<float> P(offlineSz(T * K), 0.0f);
    std::vector<bool> written(offlineSz(T), false);

    std::int64_t s = 0, c = 0;
    while (s < M) {
        const std::int64_t remaining = M - s, valid = std::min(remaining, W);
        cancel_.checkCancelled();
        const auto predictions =
            models_->runOffline(std::span<const float>(mel.mel).subspan(offlineSz(s * config_.melFeatures)), valid);
        const std::int64_t validOut = std::min((valid + sub - 1) / sub, config_.windowOutputFrames);
        // The window code reads validOut rows; a shorter output is the model's fault.
        if (static_cast<std::int64_t>(predictions.size()) < validOut * K)
            throw SortformerError::inferenceFailed("speaker_preds holds " + std::to_string(predictions.size()) +
                                                   " values, expected " + std::to_string(validOut * K));
        const std::int64_t offset = s / sub;
        std::vector<std::int64_t> map(offlineSz(K));
        for (std::int64_t k = 0; k < K; ++k) map[offlineSz(k)] = k;
        if (c > 0 && overlap > 0) {
            const std::int64_t f = std::min({T - offset, validOut, overlap});
            if (f > 0)
                map = SortformerSpeakerStitcher::alignment(std::span<const float>(P).subspan(offlineSz(offset * K), offlineSz(f * K)),
                                                           std::span<const float>(predictions).first(offlineSz(f * K)), f, K);
        }
        for (std::int64_t i = 0; i < validOut && offset + i < T; ++i) {
            for (std::int64_t k = 0; k < K; ++k) {
                float& target = P[offlineSz((offset + i) * K + map[offlineSz(k)])];
                const float v = predictions[offlineSz(i * K + k)];
                target = written[offlineSz(offset + i)] ? (target + v) * 0.5f : v;
            }
            written[offlineSz(offset + i)] = true;
        }
        c += 1;
        if (remaining < W) break;
        s += stride;
    }
    logger_.info("Offline diarization: " + std::to_string(c) + " window(s), " + std::to_string(T) + " frames");

    auto timeline = std::make_shared<DiarizerTimeline>(timelineConfig_);
    // Rows of the model's slots mean nothing to a timeline of another width.
    if (timelineConfig_.numSpeakers != K)
        throw DiarizerTimelineError(DiarizerTimelineError::Case::misalignedFinalizedPredictions,
                                    static_cast<std::int64_t>(P.size()), timelineConfig_.numSpeakers);
    timeline->rebuild(P, {}, false, true);
    return timeline;
}

}  // namespace zov::speech
