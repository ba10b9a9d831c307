#pragma once
// Live English transcription with the Parakeet EOU 120M cache-aware model,
// reporting when the speaker has finished an utterance.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/coreml/model.hpp"
#include "speech/asr/streaming/rnnt_decoder.hpp"
#include "speech/asr/streaming/streaming_asr_manager.hpp"
#include "speech/asr/streaming/tokenizer.hpp"
#include "speech/audio/audio_converter.hpp"
#include "speech/audio/mel_spectrogram.hpp"
#include "speech/runtime/download_types.hpp"
#include "speech/runtime/logger.hpp"
#include "speech/runtime/repository.hpp"

namespace zov::speech {

// The geometry of each end-of-utterance model set.
class StreamingChunkSize {
public:
    enum Case { ms160, ms320, ms1280 };
    constexpr StreamingChunkSize(Case c) : case_(c) {}
    constexpr operator Case() const { return case_; }

    // The model window: 630 for ms320, whose step is 320 ms.
    int durationMs() const;
    int chunkSamples() const;
    int shiftSamples() const;
    int melFrames() const;
    int validOutputLen() const;
    int preCacheSize() const;
    std::string modelSubdirectory() const;
    // Milliseconds per encoder frame.
    int frameMs() const;
    Repo repo() const;

private:
    Case case_;
};

class StreamingEouAsrManager : public StreamingAsrManager,
                               public StreamingAsrTokenTimestampProvider,
                               public StreamingAsrRawTokenProvider,
                               public StreamingAsrEouProvider {
public:
    explicit StreamingEouAsrManager(platform::coreml::MLModelConfiguration configuration = {},
                                    StreamingChunkSize chunkSize = StreamingChunkSize::ms160,
                                    int eouDebounceMs = 1280, bool debugFeatures = false);

    std::string displayName() const override;
    StreamingChunkSize chunkSize() const { return chunkSize_; }
    platform::coreml::MLModelConfiguration configuration() const;
    bool debugFeatures() const { return debugFeatures_; }
    bool eouDetected() const;
    int eouDebounceMs() const;
    void setEouDebounceMs(int ms);

    void setEouCallback(TranscriptCallback callback);
    void setPartialCallback(TranscriptCallback callback);
    void setPartialTranscriptCallback(TranscriptCallback callback) override { setPartialCallback(std::move(callback)); }

    void loadModels() override { loadModels(std::nullopt, std::nullopt, {}); }
    void loadModels(const std::optional<std::filesystem::path>& baseDirectory,
                    const std::optional<platform::coreml::MLModelConfiguration>& configuration,
                    const ProgressHandler& progressHandler);
    void loadModels(const std::filesystem::path& folder);

    void appendAudio(const platform::media::PCMBuffer& buffer) override;
    // Appends and decodes every whole window; always answers the empty text.
    std::string process(const platform::media::PCMBuffer& buffer, const CancellationToken& cancel = CancellationToken());
    void processBufferedAudio(const CancellationToken& cancel = CancellationToken()) override;
    std::string finish(const CancellationToken& cancel = CancellationToken()) override;
    void reset() override;
    void cleanup() override;

    std::string getPartialTranscript() const override;
    std::vector<std::int64_t> getTokenTimestampsMs() const override;
    std::vector<std::string> getRawTokenStrings() const override;
    std::vector<std::int64_t> getEouTimestampsMs() const override;

    // Appends trunc(seconds x 16,000) zeros; a negative or non-finite duration appends nothing.
    void injectSilence(double seconds);
    // {"mel_features": [...], "count": n}, pretty-printed.
    void saveDebugFeatures(const std::filesystem::path& path) const;

    std::int64_t processedChunks() const;
    std::int64_t totalSamplesProcessed() const;
    std::size_t pendingSampleCount() const;

private:
    struct Notifications {
        std::optional<std::string> partial, eou;
    };
    void resetCaches();
    void requireLoaded() const;
    // Decodes one window; commits every effect (and drops `drop` pending
    // samples) only when the whole window succeeded.
    Notifications decodeChunk(std::span<const float> samples, std::size_t drop);
    void processPending(const CancellationToken& cancel);
    void deliver(const Notifications& n) const;
    std::string transcriptLocked() const;

    AppLogger logger_;
    mutable std::recursive_mutex mutex_;
    std::int64_t processedChunks_ = 0;
    std::optional<platform::coreml::MLModel> streamingEncoder_, decoder_, joint_;
    std::unique_ptr<RnntDecoder> rnntDecoder_;
    AudioConverter audioConverter_;
    std::shared_ptr<const Tokenizer> tokenizer_;
    std::unique_ptr<AudioMelSpectrogram> melProcessor_;
    StreamingChunkSize chunkSize_;
    std::vector<float> audioBuffer_;
    std::vector<std::int64_t> accumulatedTokenIds_;
    std::vector<std::int64_t> accumulatedTokenTimestampsMs_;
    std::vector<std::string> accumulatedRawTokenStrings_;
    std::vector<std::int64_t> accumulatedEouTimestampsMs_;
    bool eouDetected_ = false;
    TranscriptCallback eouCallback_, partialCallback_;
    int eouDebounceMs_;
    std::optional<std::int64_t> eouFirstDetectedAt_;
    std::int64_t totalSamplesProcessed_ = 0;
    platform::coreml::MLModelConfiguration configuration_;
    bool debugFeatures_;
    std::vector<float> debugFeatureBuffer_;
    platform::coreml::MLMultiArray preCache_, cacheLastChannel_, cacheLastTime_, cacheLastChannelLen_;
};

}  // namespace zov::speech
