#pragma once
// Who speaks when, for up to four speakers, live or for a whole recording,
// with the streaming Sortformer model: audio becomes log-mel frames as soon as
// their windows are complete, frames become chunks with context, each chunk
// goes through the model with the speaker cache and FIFO, and the confirmed
// and tentative predictions feed the timeline. A short sample of one person
// can be enrolled under a name before the stream.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/dispatch/cancellation.hpp"
#include "speech/audio/mel_spectrogram.hpp"
#include "speech/diarization/sortformer/models.hpp"
#include "speech/diarization/sortformer/state.hpp"
#include "speech/diarization/sortformer/state_updater.hpp"
#include "speech/diarization/timeline.hpp"
#include "speech/runtime/logger.hpp"

namespace zov::speech {

class SortformerDiarizer : public Diarizer {
public:
    explicit SortformerDiarizer(SortformerConfig config = SortformerConfig::defaultPreset(),
                                const DiarizerTimelineConfig& timelineConfig = DiarizerTimelineConfig::sortformerDefault());

    const SortformerConfig& config() const { return config_; }
    SortformerStreamingState state() const;

    void initialize(const std::filesystem::path& mainModelPath,
                    std::optional<platform::coreml::MLComputeUnits> computeUnits = std::nullopt);
    void initialize(SortformerModels models);

    // Checked before every model call; a cancelled token stops the chunk
    // loop with zov::Cancelled.
    void setCancellationToken(CancellationToken token);

    bool isAvailable() const override;
    std::int64_t numFramesProcessed() const override;
    std::optional<std::int64_t> targetSampleRate() const override { return config_.sampleRate; }
    std::optional<double> modelFrameHz() const override {
        return 1.0 / static_cast<double>(config_.frameDurationSeconds());
    }
    std::optional<std::int64_t> numSpeakers() const override { return config_.numSpeakers; }
    DiarizerTimeline& timeline() override { return timeline_; }

    // 16 kHz samples; never throws.
    void addAudio(std::span<const float> samples);
    void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) override;
    std::optional<DiarizerTimelineUpdate> process() override;
    std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                  std::optional<double> sourceSampleRate) override;
    DiarizerTimeline& processComplete(std::span<const float> samples, std::optional<double> sourceSampleRate,
                                      std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
                                      const ProgressCallback& progressCallback) override;
    DiarizerTimeline& processComplete(const std::string& audioFileURL, std::optional<bool> keepingEnrolledSpeakers,
                                      bool finalizeOnCompletion, const ProgressCallback& progressCallback) override;
    void reset() override;
    void cleanup() override;
    std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> audio, std::optional<double> sourceSampleRate,
                                                   std::optional<std::string> named,
                                                   bool overwritingAssignedSpeakerName) override;
    std::optional<DiarizerTimelineUpdate> finalizeSession() override;

private:
    struct ChunkFeatures {
        std::vector<float> mel;
        std::int64_t melLength = 0;
        std::int64_t leftOffset = 0;
        std::int64_t rightOffset = 0;
    };

    void resetMelStreamLocked();
    void resetBuffersLocked(bool keepingSpeakers);
    void validateConfigMatch(const SortformerModels& models) const;
    std::vector<float> normalizeSamples(std::span<const float> samples, std::optional<double> sourceSampleRate) const;
    void appendAudioLocked(std::span<const float> samples);
    void preprocessAudioToFeaturesLocked();
    void emitMelFramesLocked(std::int64_t count);
    void padAndEmitRemainingMelLocked();
    std::optional<ChunkFeatures> getNextChunkFeaturesLocked(bool isFinal);
    StreamingUpdateResult runChunkLocked(const std::vector<float>& mel, std::int64_t melLength,
                                         std::int64_t leftOffset, std::int64_t rightOffset);
    std::optional<DiarizerChunkResult> makeStreamingChunkLocked(bool isFinal);
    std::optional<DiarizerTimelineUpdate> processLocked();
    DiarizerTimeline& processCompleteInternal(std::span<const float> samples, std::optional<bool> keepingEnrolledSpeakers,
                                              bool finalizeOnCompletion, const ProgressCallback& progressCallback);

    mutable std::mutex lock_;
    DiarizerTimeline timeline_;
    SortformerStreamingState state_;
    std::int64_t numFramesProcessed_ = 0;
    std::int64_t realSamplesReceived_ = 0;
    bool finalized_ = false;
    SortformerConfig config_;
    AppLogger logger_;
    SortformerStateUpdater stateUpdater_;
    std::optional<SortformerModels> models_;
    std::unique_ptr<AudioMelSpectrogram> melSpectrogram_;
    std::vector<float> audioBuffer_;
    float lastAudioSample_ = 0;
    std::int64_t melFramesEmitted_ = 0;
    bool melInputExhausted_ = false;
    bool warnedDroppedAudio_ = false;
    std::vector<float> featureBuffer_;
    std::int64_t startFeat_ = 0;
    std::int64_t diarizerChunkIndex_ = 0;
    CancellationToken cancel_;
};

}  // namespace zov::speech
