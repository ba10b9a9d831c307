#pragma once
// Voice activity: the recurrent model run chunk by chunk, speech segmentation
// of whole recordings and the streaming start/end detector.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/coreml/coreml.hpp"
#include "platform/dispatch/cancellation.hpp"
#include "platform/media/audio.hpp"
#include "speech/audio/audio_converter.hpp"
#include "speech/runtime/aligned_arrays.hpp"
#include "speech/runtime/download_types.hpp"
#include "speech/runtime/logger.hpp"

namespace zov::speech {

struct VadConfig {
    float defaultThreshold = 0.85f;
    bool debugMode = false;
    platform::coreml::MLComputeUnits computeUnits = platform::coreml::MLComputeUnits::cpuAndNeuralEngine;

    static VadConfig defaultConfig() { return VadConfig{}; }
};

struct VadState {
    static constexpr int contextLength = 64;
    std::vector<float> hiddenState = std::vector<float>(128, 0.0f);
    std::vector<float> cellState = std::vector<float>(128, 0.0f);
    std::vector<float> context = std::vector<float>(contextLength, 0.0f);

    static VadState initial() { return VadState{}; }
    bool operator==(const VadState&) const = default;
};

struct VadResult {
    float probability = 0;
    bool isVoiceActive = false;
    double processingTime = 0;
    VadState outputState;
};

class VadError : public zov::Error {
public:
    enum class Case { modelProcessingFailed, notInitialized, modelLoadingFailed };
    static VadError modelProcessingFailed(const std::string& message);
    static VadError notInitialized();
    static VadError modelLoadingFailed();
    Case kind() const { return kind_; }
    const std::string& message() const { return message_; }

private:
    VadError(Case kind, const std::string& text, std::string message = {})
        : zov::Error(text), kind_(kind), message_(std::move(message)) {}
    Case kind_;
    std::string message_;
};

struct VadSegmentationConfig {
    double minSpeechDuration = 0.15;
    double minSilenceDuration = 0.75;
    double maxSpeechDuration = 14.0;
    double speechPadding = 0.1;
    float silenceThresholdForSplit = 0.3f;
    std::optional<float> negativeThreshold{};
    float negativeThresholdOffset = 0.15f;
    double minSilenceAtMaxSpeech = 0.098;
    bool useMaxPossibleSilenceAtMaxSpeech = true;

    static VadSegmentationConfig defaultConfig() { return VadSegmentationConfig{}; }
    // Checks the preconditions; throws std::invalid_argument when one fails.
    void validate() const;
    float effectiveNegativeThreshold(float baseThreshold) const;
};

struct VadSegment {
    double startTime = 0;
    double endTime = 0;
    double duration() const { return endTime - startTime; }
    std::int64_t startSample(int sampleRate) const { return static_cast<std::int64_t>(startTime * sampleRate); }
    std::int64_t endSample(int sampleRate) const { return static_cast<std::int64_t>(endTime * sampleRate); }
    std::int64_t sampleCount(int sampleRate) const { return endSample(sampleRate) - startSample(sampleRate); }
    bool operator==(const VadSegment&) const = default;
};

struct VadStreamState {
    VadState modelState;
    bool triggered = false;
    std::optional<std::int64_t> tempEndSample;
    std::int64_t processedSamples = 0;
    static VadStreamState initial() { return VadStreamState{}; }
};

struct VadStreamEvent {
    enum class Kind { speechStart, speechEnd };
    Kind kind = Kind::speechStart;
    std::int64_t sampleIndex = 0;
    std::optional<double> time;
    bool isStart() const { return kind == Kind::speechStart; }
    bool isEnd() const { return kind == Kind::speechEnd; }
};

struct VadStreamResult {
    VadStreamState state;
    std::optional<VadStreamEvent> event;
    float probability = 0;
};

// One compiled voice-activity model; operations run one at a time. Streams
// keep their own state, so one manager serves any number of them.
class VadManager {
public:
    static constexpr int sampleRate = 16000;
    static constexpr int chunkSize = 4096;

    // Loads the model through the hub from the default base directory.
    explicit VadManager(VadConfig config, const ProgressHandler& progressHandler = {},
                        const CancellationToken& cancel = CancellationToken());
    // The same under `modelDirectory` (the base; models live in its "Models").
    VadManager(VadConfig config, const std::filesystem::path& modelDirectory,
               const ProgressHandler& progressHandler = {}, const CancellationToken& cancel = CancellationToken());
    // Takes a loaded model; touches neither disk nor network.
    VadManager(VadConfig config, platform::coreml::MLModel vadModel);

    bool isAvailable() const { return static_cast<bool>(vadModel_); }
    const VadConfig& config() const { return config_; }
    const VadConfig& currentConfig() const { return config_; }

    VadResult processChunk(std::span<const float> chunk, const std::optional<VadState>& inputState = std::nullopt);
    std::vector<VadResult> process(const std::filesystem::path& audioFile);
    std::vector<VadResult> process(const platform::media::PCMBuffer& buffer);
    std::vector<VadResult> process(std::span<const float> samples);

    std::vector<VadSegment> segmentSpeech(std::span<const float> samples, const VadSegmentationConfig& config);
    std::vector<VadSegment> segmentSpeech(const std::vector<VadResult>& results, std::int64_t totalSamples,
                                          const VadSegmentationConfig& config) const;
    std::vector<std::vector<float>> segmentSpeechAudio(std::span<const float> samples,
                                                       const VadSegmentationConfig& config);

    VadStreamState makeStreamState() const { return VadStreamState::initial(); }
    VadStreamResult processStreamingChunk(std::span<const float> chunk, const VadStreamState& state,
                                          const VadSegmentationConfig& config, bool returnSeconds,
                                          int timeResolution);

    // Application Support/PexlaAudio.
    static std::filesystem::path getDefaultBaseDirectory();

    // (speech threshold, negative threshold) for a segmentation config.
    std::pair<float, float> thresholds(const VadSegmentationConfig& config) const;
    // Ordered (start, end) sample pairs for per-chunk probabilities.
    static std::vector<std::pair<std::int64_t, std::int64_t>> detectSpeechSampleRanges(
        const std::vector<float>& probabilities, std::int64_t audioLengthSamples, std::pair<float, float> threshold,
        const VadSegmentationConfig& config);

private:
    void loadUnifiedModel(const std::filesystem::path& baseDirectory, const ProgressHandler& progressHandler,
                          const CancellationToken& cancel);
    VadResult processChunkLocked(std::span<const float> chunk, const std::optional<VadState>& inputState);
    std::vector<VadResult> processAudioSamplesLocked(std::span<const float> samples);

    AppLogger logger_;
    VadConfig config_;
    AudioConverter audioConverter_;
    ANEMemoryOptimizer memoryOptimizer_;
    platform::coreml::MLModel vadModel_;
    mutable std::mutex mutex_;
};

}  // namespace zov::speech
