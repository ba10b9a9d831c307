#pragma once
// Live recognition over the Unified models with a streaming encoder: windows
// of left context, chunk and look-ahead, each frame decoded once by one
// continuous decoder; with a vocabulary, 15 s segments are rescored as they
// are committed.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/coreml/model.hpp"
#include "speech/asr/result.hpp"
#include "speech/asr/streaming/streaming_asr_manager.hpp"
#include "speech/asr/streaming/tokenizer.hpp"
#include "speech/asr/streaming/unified/config.hpp"
#include "speech/asr/streaming/unified/model_set.hpp"
#include "speech/asr/streaming/unified/rnnt_decoder.hpp"
#include "speech/asr/boosting/session.hpp"
#include "speech/audio/audio_converter.hpp"
#include "speech/runtime/download_types.hpp"
#include "speech/runtime/logger.hpp"

namespace zov::speech {

class StreamingUnifiedAsrManager : public StreamingAsrManager {
public:
    // Without a configuration: CPU and Neural Engine, low-precision GPU accumulation allowed.
    StreamingUnifiedAsrManager(std::optional<platform::coreml::MLModelConfiguration> configuration,
                               UnifiedConfig config,
                               UnifiedEncoderPrecision encoderPrecision = UnifiedEncoderPrecision::int8);

    // "<family> (<latency>ms)".
    std::string displayName() const override;
    const UnifiedConfig& config() const { return config_; }
    UnifiedEncoderPrecision encoderPrecision() const { return encoderPrecision_; }
    platform::coreml::MLModelConfiguration mlConfiguration() const;
    void setMlConfiguration(platform::coreml::MLModelConfiguration configuration);
    // The encoder's configuration as loaded (none before loading).
    std::optional<platform::coreml::MLModelConfiguration> loadedEncoderConfiguration() const;

    void loadModels() override { loadModels(std::nullopt, std::nullopt, {}); }
    void loadModels(const std::optional<std::filesystem::path>& modelsDirectory,
                    const std::optional<platform::coreml::MLModelConfiguration>& configuration,
                    const ProgressHandler& progressHandler);
    void loadModels(const std::filesystem::path& folder);

    void configureVocabularyBoosting(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                                     const std::optional<VocabularyRescorer::Config>& config,
                                     const VocabularyBoostingSession::Thresholds& thresholds);

    void appendAudio(const platform::media::PCMBuffer& buffer) override;
    void processBufferedAudio(const CancellationToken& cancel = CancellationToken()) override;
    std::string finish(const CancellationToken& cancel = CancellationToken()) override;
    void reset() override;
    void cleanup() override;
    void setPartialTranscriptCallback(TranscriptCallback callback) override;
    std::string getPartialTranscript() const override;

    std::vector<TokenTiming> consumeTokenTimings();
    std::vector<WordTiming> consumeWordTimings();
    std::vector<VocabularyRescorer::RescoringResult> consumeVocabularyReplacements();

    std::int64_t processedChunks() const;
    std::int64_t decodedFrames() const;
    std::size_t bufferedSampleCount() const;

private:
    void runWindows(bool isFinal, const CancellationToken& cancel);
    void processWindow(const UnifiedStreamingWindower::WindowPlan& plan);
    std::string currentTranscript() const;
    void maybeRescoreSegment(bool force);
    void dropVocabAudio(std::int64_t count);
    void trimSamples();
    void notify();

    AppLogger logger_;
    mutable std::recursive_mutex mutex_;
    UnifiedModelSet models_;
    AudioConverter audioConverter_;
    UnifiedConfig config_;
    UnifiedEncoderPrecision encoderPrecision_;
    std::vector<float> samples_;
    std::int64_t samplesGlobalStart_ = 0;
    UnifiedStreamingWindower windower_;
    std::vector<std::int64_t> accumulatedTokenIds_;
    std::string transcriptCache_;
    std::vector<TokenTiming> pendingTokenTimings_;
    TranscriptCallback partialCallback_;
    std::int64_t processedChunks_ = 0;
    std::shared_ptr<const VocabularyBoostingSession> vocabularyBoosting_;
    std::string rescoredTranscript_;
    std::vector<TokenTiming> vocabTimings_;
    std::vector<float> vocabAudio_;
    std::int64_t vocabAudioGlobalStart_ = 0;
    static constexpr double vocabSegmentSeconds = 15.0;
    static constexpr double vocabPreRollSeconds = 1.0;
    std::vector<VocabularyRescorer::RescoringResult> pendingVocabReplacements_;
    platform::coreml::MLModelConfiguration mlConfiguration_;
};

}  // namespace zov::speech
