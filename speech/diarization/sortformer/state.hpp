#pragma once
// What the Sortformer diarizers share besides the configuration: the error
// type, the speaker cache / FIFO state carried between chunks, one state
// update's result, and the whole-recording chunker over log-mel features.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/base/error.hpp"
#include "speech/audio/mel_spectrogram.hpp"
#include "speech/runtime/model_neighbours.hpp"

namespace zov::speech {

class SortformerError : public zov::Error {
public:
    enum class Kind {
        modelLoadFailed,
        preprocessorFailed,
        inferenceFailed,
        invalidState,
        configurationError,
        insufficientChunkLength,
        insufficientPredsLength,
        notInitialized,
        invalidAudioData,
    };
    SortformerError(Kind kind, std::string payload = {});

    static SortformerError modelLoadFailed(std::string m) { return {Kind::modelLoadFailed, std::move(m)}; }
    static SortformerError inferenceFailed(std::string m) { return {Kind::inferenceFailed, std::move(m)}; }
    static SortformerError insufficientChunkLength(std::string m) {
        return {Kind::insufficientChunkLength, std::move(m)};
    }
    static SortformerError insufficientPredsLength(std::string m) {
        return {Kind::insufficientPredsLength, std::move(m)};
    }
    static SortformerError notInitialized() { return SortformerError(Kind::notInitialized); }

    Kind kind() const { return kind_; }
    const std::string& payload() const { return payload_; }
    std::string errorDescription() const { return what(); }

private:
    Kind kind_;
    std::string payload_;
};

// Speaker cache, FIFO (pre-encoder embeddings, frame-major) and the running
// mean of silent frames' embeddings.
struct SortformerStreamingState {
    explicit SortformerStreamingState(const SortformerConfig& config);
    // Empties everything; only fit to be replaced by a fresh state.
    void cleanup();

    std::vector<float> spkcache;
    std::int64_t spkcacheLength = 0;
    std::optional<std::vector<float>> spkcachePreds;
    std::vector<float> fifo;
    std::int64_t fifoLength = 0;
    std::optional<std::vector<float>> fifoPreds;
    std::vector<float> meanSilenceEmbedding;
    std::int64_t silenceFrameCount = 0;
};

struct StreamingUpdateResult {
    std::vector<float> confirmed;  // the chunk's core frames, frame-major
    std::vector<float> tentative;  // its right-context frames
    std::int64_t numSpeakers = 0;
    std::int64_t confirmedFrameCount() const { return static_cast<std::int64_t>(confirmed.size()) / numSpeakers; }
    std::int64_t tentativeFrameCount() const { return static_cast<std::int64_t>(tentative.size()) / numSpeakers; }
};

// The log-mel front end the Sortformer models expect: 128 bins, 25 ms Hann
// window, 10 ms hop, pre-emphasis 0.97, additive floor 2^-24.
std::unique_ptr<AudioMelSpectrogram> makeSortformerMelFrontEnd();

// Cuts a whole recording's log-mel into chunks with left and right context.
struct SortformerFeatureLoader {
    struct Chunk {
        std::vector<float> chunkFeatures;
        std::int64_t chunkLength = 0;
        std::int64_t leftOffset = 0;
        std::int64_t rightOffset = 0;
    };

    SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio);
    std::optional<Chunk> next();

    std::int64_t numChunks = 0;
    std::int64_t lc = 0;
    std::int64_t rc = 0;
    std::int64_t chunkLen = 0;
    std::int64_t melFeatures = 0;
    std::vector<float> featSeq;
    std::int64_t featLength = 0;
    std::int64_t featSeqLength = 0;
    std::int64_t startFeat = 0;
    std::int64_t endFeat = 0;
};

}  // namespace zov::speech
