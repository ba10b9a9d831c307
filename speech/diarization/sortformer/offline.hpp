#pragma once
// Whole recordings through the offline Sortformer model: overlapping 30.72 s
// windows, each window's speaker slots matched to the result so far by the
// stitcher, shared frames averaged, and the complete probability matrix
// turned into a finalised timeline.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/coreml/coreml.hpp"
#include "platform/dispatch/cancellation.hpp"
#include "speech/audio/mel_spectrogram.hpp"
#include "speech/diarization/sortformer/state.hpp"
#include "speech/diarization/timeline.hpp"
#include "speech/runtime/aligned_arrays.hpp"
#include "speech/runtime/download_types.hpp"
#include "speech/runtime/logger.hpp"

namespace zov::speech {

struct OfflineSortformerConfig {
    OfflineSortformerConfig(ModelNames::Sortformer::ModelPrecision precision, std::int64_t overlapOutputFrames)
        : precision(precision), overlapOutputFrames(overlapOutputFrames) {}
    static OfflineSortformerConfig offlineV2_1() {
        return OfflineSortformerConfig(ModelNames::Sortformer::ModelPrecision::fp16, 100);
    }

    ModelNames::Sortformer::ModelPrecision precision;
    std::int64_t windowOutputFrames = 384;
    std::int64_t subsamplingFactor = 8;
    std::int64_t numSpeakers = 4;
    std::int64_t melFeatures = 128;
    std::int64_t sampleRate = 16000;
    std::int64_t melWindow = 400;
    std::int64_t melStride = 160;
    std::int64_t overlapOutputFrames;

    float frameDurationSeconds() const {
        return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) / static_cast<float>(sampleRate);
    }
    std::int64_t windowMelFrames() const { return windowOutputFrames * subsamplingFactor; }
};

struct OfflineSortformerModels {
    OfflineSortformerModels(OfflineSortformerConfig config, platform::coreml::MLModel main,
                            double compilationDuration);

    static OfflineSortformerModels load(const OfflineSortformerConfig& config, const std::filesystem::path& modelPath,
                                        std::optional<platform::coreml::MLComputeUnits> computeUnits = {});
    static OfflineSortformerModels loadFromHuggingFace(const OfflineSortformerConfig& config,
                                                       const std::optional<std::filesystem::path>& cacheDirectory = {},
                                                       std::optional<platform::coreml::MLComputeUnits> computeUnits = {},
                                                       const ProgressHandler& progressHandler = {},
                                                       const CancellationToken& cancel = CancellationToken());

    // One window: frame-major mel in, the model's flat "speaker_preds" out.
    std::vector<float> runOffline(std::span<const float> melTimeMajor, std::int64_t validMelFrames) const;

    platform::coreml::MLModel mainModel;
    double compilationDuration = 0;
    OfflineSortformerConfig config;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
    platform::coreml::MLMultiArray melArray;
    platform::coreml::MLMultiArray melLengthArray;
};

class OfflineSortformerDiarizer {
public:
    explicit OfflineSortformerDiarizer(OfflineSortformerConfig config = OfflineSortformerConfig::offlineV2_1(),
                                       std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);

    const OfflineSortformerConfig& config() const { return config_; }
    bool isAvailable() const;

    void initialize(const std::filesystem::path& modelPath,
                    std::optional<platform::coreml::MLComputeUnits> computeUnits = std::nullopt);
    void initializeFromHuggingFace(std::optional<platform::coreml::MLComputeUnits> computeUnits = std::nullopt,
                                   const ProgressHandler& progressHandler = {},
                                   const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt);
    void initialize(OfflineSortformerModels models);
    // Checked before every window.
    void setCancellationToken(CancellationToken token);

    // A fresh, finalised timeline per call.
    std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                      std::optional<double> sourceSampleRate = std::nullopt);
    std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFileURL);

private:
    AppLogger logger_;
    OfflineSortformerConfig config_;
    DiarizerTimelineConfig timelineConfig_;
    std::unique_ptr<AudioMelSpectrogram> melSpectrogram_;
    mutable std::mutex lock_;
    std::optional<OfflineSortformerModels> models_;
    CancellationToken cancel_;
};

}  // namespace zov::speech
