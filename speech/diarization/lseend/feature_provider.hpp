#pragma once
// Turns a stream of audio into LS-EEND model inputs: audio chunks with the
// transform's overlap, log10 mel frames normalised by a running mean over the
// whole stream, mel chunks with context, the decoder mask and warm-up, and
// the one input object that holds the model state. Snapshots capture the
// whole stream position for exact rollback.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "speech/audio/audio_converter.hpp"
#include "speech/audio/mel_spectrogram.hpp"
#include "speech/diarization/lseend/model.hpp"

namespace zov::speech {

// A float queue cut into overlapping chunks: `chunkFloats` apart, each
// `paddedChunkFloats` long. Consumed floats are dropped only when the buffer
// would otherwise grow.
struct StreamingChunkQueue {
    StreamingChunkQueue(std::int64_t chunkLength, std::int64_t leftContextLength, std::int64_t rightContextLength,
                        std::int64_t stride);

    void append(std::span<const float> values);
    std::optional<std::span<const float>> popNextChunk();
    std::optional<std::span<const float>> popAllChunks();
    void reset();

    std::int64_t unreadFloats() const { return static_cast<std::int64_t>(buffer.size()) - head; }
    std::int64_t readyChunks() const { return std::max<std::int64_t>(0, (unreadFloats() - contextFloats) / chunkFloats); }
    bool hasChunk() const { return unreadFloats() >= paddedChunkFloats; }
    bool isEmpty() const { return buffer.empty(); }

    std::int64_t stride;
    std::int64_t contextFloats;
    std::int64_t chunkFloats;
    std::int64_t paddedChunkFloats;
    std::int64_t leftContextFloats;
    std::int64_t head = 0;
    std::vector<float> buffer;
};

class LSEENDFeatureProvider {
public:
    struct Snapshot {
        Snapshot(LSEENDState state, StreamingChunkQueue melQueue, StreamingChunkQueue audioQueue,
                 std::vector<float> cmnMean, std::int64_t cmnCount, std::int64_t decoderMaskEnd)
            : state(std::move(state)),
              melQueue(std::move(melQueue)),
              audioQueue(std::move(audioQueue)),
              cmnMean(std::move(cmnMean)),
              cmnCount(cmnCount),
              decoderMaskEnd(decoderMaskEnd) {}
        Snapshot(Snapshot&&) = default;
        Snapshot& operator=(Snapshot&&) = default;

        LSEENDState state;
        StreamingChunkQueue melQueue;
        StreamingChunkQueue audioQueue;
        std::vector<float> cmnMean;
        std::int64_t cmnCount;
        std::int64_t decoderMaskEnd;
    };

    explicit LSEENDFeatureProvider(const LSEENDMetadata& metadata, std::optional<Snapshot> restoringFrom = std::nullopt);

    std::int64_t readyChunks() const;
    void enqueueAudio(std::span<const float> samples, std::optional<double> withSampleRate, bool eagerPreprocessing);
    std::int64_t enqueueAudioFile(const std::filesystem::path& url);
    // Appends `samples` (already at the model's rate) and processes them, as the file form does.
    void enqueueConvertedAudio(std::span<const float> samples);
    void drainRightContextWithSilence(bool flush);
    // The provider's one input, loaded with the next chunk; none when no chunk is ready.
    LSEENDInput* emitNextChunk();
    Snapshot takeSnapshot() const;
    void rollback(Snapshot snapshot, bool keepingState);
    void reset();

    const AudioConverter& converter() const { return converter_; }
    std::int64_t flushSampleCount() const { return flushSampleCount_; }
    std::int64_t decoderMaskEnd() const;
    std::int64_t cmnCount() const;
    std::vector<float> cmnMean() const;
    std::int64_t unreadAudioSamples() const;

    static constexpr std::uint32_t log10ScaleBits = 0x3EDE5BD8;
    static float log10Scale();

private:
    void processAudioQueueLocked();

    LSEENDMetadata metadata_;
    std::unique_ptr<AudioMelSpectrogram> melSpectrogram_;
    AudioConverter converter_;
    std::unique_ptr<LSEENDInput> input_;
    StreamingChunkQueue melQueue_;
    StreamingChunkQueue audioQueue_;
    std::vector<float> cmnMean_;
    std::int64_t cmnCount_ = 0;
    std::int64_t decoderMaskEnd_ = 0;
    mutable std::mutex lock_;
    std::vector<float> decoderMask_;
    std::int64_t flushSampleCount_;
    std::int64_t chunkFrames_;
    std::int64_t nMels_;
};

}  // namespace zov::speech
