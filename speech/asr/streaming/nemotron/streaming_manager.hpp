#pragma once
// Live English transcription with the Nemotron 0.6B cache-aware streaming
// model set, chunk by chunk.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/coreml/described_memory.hpp"
#include "platform/coreml/model.hpp"
#include "speech/asr/result.hpp"
#include "speech/asr/streaming/nemotron/config.hpp"
#include "speech/asr/streaming/nemotron/mel_extractor.hpp"
#include "speech/asr/streaming/streaming_asr_manager.hpp"
#include "speech/asr/streaming/tokenizer.hpp"
#include "speech/audio/audio_converter.hpp"
#include "speech/runtime/download_types.hpp"
#include "speech/runtime/logger.hpp"

namespace zov::speech {

class StreamingNemotronAsrManager : public StreamingAsrManager {
public:
    // Without a configuration: CPU and Neural Engine, low-precision GPU accumulation allowed.
    explicit StreamingNemotronAsrManager(
        std::optional<platform::coreml::MLModelConfiguration> configuration = std::nullopt,
        std::optional<NemotronChunkSize> requestedChunkSize = std::nullopt);

    // "Nemotron 0.6B (<chunkMs>ms)"; the built-in 2240 until a load.
    std::string displayName() const override;

    void setPartialCallback(TranscriptCallback callback);
    void setPartialTranscriptCallback(TranscriptCallback callback) override { setPartialCallback(std::move(callback)); }

    void loadModels() override { loadModels(std::nullopt, std::nullopt, {}); }
    void loadModels(const std::optional<std::filesystem::path>& modelsDirectory,
                    const std::optional<platform::coreml::MLModelConfiguration>& configuration,
                    const ProgressHandler& progressHandler);
    void loadModels(const std::filesystem::path& folder);

    void appendAudio(const platform::media::PCMBuffer& buffer) override;
    // Appends and decodes every complete chunk; always the empty text.
    std::string process(const platform::media::PCMBuffer& buffer, const CancellationToken& cancel = CancellationToken());
    void processBufferedAudio(const CancellationToken& cancel = CancellationToken()) override;
    std::string finish(const CancellationToken& cancel = CancellationToken()) override;
    std::pair<std::string, std::vector<TokenTiming>> finishWithTokenTimings(
        const CancellationToken& cancel = CancellationToken());
    void reset() override;
    void cleanup() override;

    std::string getPartialTranscript() const override;
    std::vector<TokenTiming> getTokenTimings() const;

    NemotronStreamingConfig config() const;
    platform::coreml::MLModelConfiguration mlConfiguration() const;
    std::int64_t processedChunks() const;
    std::int64_t absoluteFrameBase() const;
    std::size_t pendingSampleCount() const;
    // The encoder's current caches (as the encoder returned them).
    platform::coreml::MLMultiArray cacheChannel() const;
    platform::coreml::MLMultiArray cacheLen() const;

private:
    void resetStates();
    bool encoderProducesNonZeroOutput();
    void requireModels() const;
    void processPending(const CancellationToken& cancel);
    // Decodes one chunk; every effect (and dropping `drop` samples) lands
    // only when the whole chunk succeeded. Answers the text for the callback.
    std::optional<std::string> processChunk(std::span<const float> samples, std::size_t drop);
    void deliver(const std::optional<std::string>& text) const;
    platform::coreml::MLMultiArray prependMelCache(const platform::coreml::MLMultiArray& mel) const;
    platform::coreml::MLMultiArray extractMelCache(const platform::coreml::MLMultiArray& mel) const;
    std::string transcriptLocked() const;

    AppLogger logger_;
    mutable std::recursive_mutex mutex_;
    std::optional<NemotronMelExtractor> melExtractor_;
    std::optional<platform::coreml::MLModel> encoder_, decoder_, joint_, decoderJoint_;
    AudioConverter audioConverter_;
    std::shared_ptr<const Tokenizer> tokenizer_;
    NemotronStreamingConfig config_;
    // The account of metadata.json, through which the decoder's states are made.
    platform::coreml::DescribedMemory memory_{""};
    std::vector<float> audioBuffer_;
    std::vector<std::int64_t> accumulatedTokenIds_;
    std::vector<TokenTiming> accumulatedTokenTimings_;
    std::int64_t absoluteFrameBase_ = 0;
    std::vector<TokenTiming> lastFinishTokenTimings_;
    platform::coreml::MLMultiArray cacheChannel_, cacheTime_, cacheLen_, melCache_, hState_, cState_;
    std::int32_t lastToken_ = 1024;
    TranscriptCallback partialCallback_;
    std::optional<NemotronChunkSize> requestedChunkSize_;
    std::int64_t processedChunks_ = 0;
    platform::coreml::MLModelConfiguration mlConfiguration_;
};

}  // namespace zov::speech
