#pragma once
// Whole clips with the Unified models: windows of about 15 s overlapping by
// 2 s, each through the full-context encoder with a fresh decoder, merged by
// the long-audio merger and rescored with a vocabulary when one is set.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/coreml/model.hpp"
#include "speech/asr/result.hpp"
#include "speech/asr/chunked/processor.hpp"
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

struct UnifiedBatchLayout {
    UnifiedConfig config;
    std::int64_t windowSamples() const;
    std::int64_t overlapSamples() const;
    std::int64_t stride() const { return windowSamples() - overlapSamples(); }
    std::vector<std::int64_t> chunkStarts(std::int64_t totalSamples) const;
};

class UnifiedAsrManager : public StreamingAsrManager {
public:
    struct TranscriptionWithTimings {
        std::string text;
        std::vector<TokenTiming> tokenTimings;
    };

    UnifiedAsrManager(std::optional<platform::coreml::MLModelConfiguration> configuration, UnifiedConfig config,
                      UnifiedEncoderPrecision encoderPrecision = UnifiedEncoderPrecision::int8);

    std::string displayName() const override;
    const UnifiedConfig& config() const { return config_; }
    UnifiedEncoderPrecision encoderPrecision() const { return encoderPrecision_; }
    platform::coreml::MLModelConfiguration mlConfiguration() const;
    void setMlConfiguration(platform::coreml::MLModelConfiguration configuration);
    std::optional<platform::coreml::MLModelConfiguration> loadedEncoderConfiguration() const;
    std::optional<platform::coreml::MLModelConfiguration> loadedDecoderConfiguration() const;

    void loadModels() override { loadModels(std::nullopt, std::nullopt, {}); }
    void loadModels(const std::optional<std::filesystem::path>& modelsDirectory,
                    const std::optional<platform::coreml::MLModelConfiguration>& configuration,
                    const ProgressHandler& progressHandler);
    void loadModels(const std::filesystem::path& folder);

    void configureVocabularyBoosting(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                                     const std::optional<VocabularyRescorer::Config>& config,
                                     const VocabularyBoostingSession::Thresholds& thresholds);

    std::string transcribe(const std::vector<float>& samples, const CancellationToken& cancel = CancellationToken());
    std::string transcribe(const platform::media::PCMBuffer& buffer, const CancellationToken& cancel = CancellationToken());
    ASRResult transcribeDetailed(const std::vector<float>& samples, const CancellationToken& cancel = CancellationToken());
    TranscriptionWithTimings transcribeWithTimings(const std::vector<float>& samples,
                                                   const CancellationToken& cancel = CancellationToken());

    void appendAudio(const platform::media::PCMBuffer& buffer) override;
    void processBufferedAudio(const CancellationToken& cancel = CancellationToken()) override;
    std::string finish(const CancellationToken& cancel = CancellationToken()) override;
    void reset() override;
    void cleanup() override;
    void setPartialTranscriptCallback(TranscriptCallback callback) override;
    std::string getPartialTranscript() const override;

    static std::vector<TokenTiming> tokenTimings(const std::vector<TokenRecord>& tokens, double secondsPerFrame,
                                                 const Vocabulary& vocabulary, std::optional<double> clipDuration);

private:
    std::vector<TokenRecord> decodedTokens(const std::vector<float>& samples, const CancellationToken& cancel);
    std::vector<TokenRecord> transcribeWindow(const std::vector<float>& samples, std::int64_t chunkStart,
                                              std::int64_t chunkEnd);
    std::string text(const std::vector<TokenRecord>& tokens) const;
    std::string displayStem() const { return config_.family.displayName(); }

    AppLogger logger_;
    mutable std::recursive_mutex mutex_;
    UnifiedModelSet models_;
    AudioConverter audioConverter_;
    UnifiedConfig config_;
    UnifiedEncoderPrecision encoderPrecision_;
    UnifiedBatchLayout layout_;
    std::vector<float> bufferedSamples_;
    std::string lastTranscript_;
    TranscriptCallback partialCallback_;
    std::shared_ptr<const VocabularyBoostingSession> vocabularyBoosting_;
    platform::coreml::MLModelConfiguration mlConfiguration_;
};

}  // namespace zov::speech
