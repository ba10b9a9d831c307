#pragma once
// The streaming LS-EEND diarizer: audio through the feature provider, each
// chunk through the model, every probability row appended as finalized to
// the timeline. A speaker is enrolled by running a short recording on trial:
// success names the slot it activates most and keeps the stream state, any
// failure rolls provider, timeline and warm-up count back exactly.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "speech/diarization/lseend/feature_provider.hpp"
#include "speech/diarization/lseend/model.hpp"
#include "speech/diarization/timeline.hpp"
#include "speech/runtime/logger.hpp"

namespace zov::speech {

class LSEENDDiarizer : public Diarizer {
public:
    explicit LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
    explicit LSEENDDiarizer(std::shared_ptr<LSEENDModel> model,
                            std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);

    void initialize(std::shared_ptr<LSEENDModel> model);
    void initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                    const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
                    platform::coreml::MLComputeUnits computeUnits = platform::coreml::MLComputeUnits::cpuOnly,
                    const ProgressHandler& progressHandler = {});
    // Checked before every model call.
    void setCancellationToken(CancellationToken token) { cancel_ = std::move(token); }

    bool isAvailable() const override { return isAvailable_; }
    std::int64_t numFramesProcessed() const override { return timeline_->numFinalizedFrames(); }
    std::optional<std::int64_t> targetSampleRate() const override { return targetSampleRate_; }
    std::optional<double> modelFrameHz() const override { return modelFrameHz_; }
    std::optional<std::int64_t> numSpeakers() const override { return numSpeakers_; }
    DiarizerTimeline& timeline() override { return *timeline_; }
    std::int64_t framesFedToModel() const { return framesFedToModel_; }
    const std::shared_ptr<LSEENDModel>& model() const { return model_; }
    LSEENDFeatureProvider* session() const { return session_.get(); }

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
    // Provider, timeline and the model's figures; a provider that cannot be made changes nothing.
    void install(std::shared_ptr<LSEENDModel> model);
    std::optional<DiarizerTimelineUpdate> flush(bool recordFrames, const ProgressCallback& progressCallback);
    void completionFlush(bool finalizeOnCompletion, const ProgressCallback& progressCallback);
    void beginWholeRecording(std::optional<bool> keepingEnrolledSpeakers);

    std::shared_ptr<LSEENDModel> model_;
    std::unique_ptr<LSEENDFeatureProvider> session_;
    std::unique_ptr<DiarizerTimeline> timeline_;
    bool isAvailable_ = false;
    std::optional<std::int64_t> targetSampleRate_;
    std::optional<double> modelFrameHz_;
    std::optional<std::int64_t> numSpeakers_;
    std::int64_t framesFedToModel_ = 0;
    DiarizerTimelineConfig timelineConfig_;
    bool finalized_ = false;
    AppLogger logger_;
    CancellationToken cancel_;
};

}  // namespace zov::speech
