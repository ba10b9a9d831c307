#pragma once
// Live chunker: cuts a stream of audio pieces of any size into fixed-length,
// possibly overlapping chunks with their stream start times, re-aligning
// pieces by their time stamps.
#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/media/audio.hpp"
#include "speech/audio/audio_converter.hpp"

namespace zov::speech {

enum class AudioStreamChunkingStrategy { useFixedSkip, useMostRecent };
enum class AudioStreamStartupStrategy { startSilent, rampUpChunkSize, waitForFullChunk };

class AudioStreamError : public zov::Error {
public:
    enum class Case { bufferTooSmall, invalidChunkSkip, invalidChunkDuration };
    explicit AudioStreamError(Case kind);
    Case kind() const { return kind_; }

private:
    Case kind_;
};

// Priority of the task an asynchronous consumer runs in (advisory here).
enum class TaskPriority { background, utility, low, medium, high, userInitiated };

class AudioStream {
public:
    using Callback = std::function<void(const std::vector<float>& chunk, double startTime)>;
    using AsyncCallback = std::function<void(std::vector<float> chunk, double startTime)>;

    // Throws AudioStreamError. chunkSkip defaults to chunkDuration, the
    // capacity to chunkDuration + chunkSkip seconds.
    AudioStream(double chunkDuration, std::optional<double> chunkSkip = std::nullopt, double streamStartTime = 0,
                AudioStreamChunkingStrategy chunkingStrategy = AudioStreamChunkingStrategy::useFixedSkip,
                AudioStreamStartupStrategy startupStrategy = AudioStreamStartupStrategy::waitForFullChunk,
                double sampleRate = 16000, std::optional<double> bufferCapacitySeconds = std::nullopt);
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;

    // The callback runs on the writing thread for each chunk a write completes.
    void bind(Callback callback);
    // Builds a collection of floats from each chunk before calling.
    template <class Collection>
    void bindAs(std::function<void(Collection, double)> callback) {
        bind([callback = std::move(callback)](const std::vector<float>& chunk, double start) {
            callback(Collection(chunk.begin(), chunk.end()), start);
        });
    }
    // Each chunk runs the callback on a new detached thread; the write does
    // not wait for it.
    void bind(std::optional<TaskPriority> priority, AsyncCallback callback);
    template <class Collection>
    void bindAsAsync(std::optional<TaskPriority> priority, std::function<void(Collection, double)> callback) {
        bind(priority, [callback = std::move(callback)](std::vector<float> chunk, double start) {
            callback(Collection(chunk.begin(), chunk.end()), start);
        });
    }
    void unbind();

    // atTime: stream time of the end of the written samples.
    void write(std::span<const float> samples, std::optional<double> atTime = std::nullopt);
    void write(const platform::media::PCMBuffer& buffer, std::optional<double> atTime = std::nullopt);
    void write(const platform::media::SampleBuffer& buffer, std::optional<double> atTime = std::nullopt);

    std::optional<std::pair<std::vector<float>, double>> readChunkIfAvailable();

    template <class Collection, class Body>
    auto withChunkIfAvailable(Body&& body)
        -> std::optional<std::invoke_result_t<Body, Collection, double>> {
        auto chunk = readChunkIfAvailable();
        if (!chunk) return std::nullopt;
        return body(Collection(chunk->first.begin(), chunk->first.end()), chunk->second);
    }

    double sampleRate() const { return sampleRate_; }
    double chunkDuration() const { return chunkDuration_; }
    double chunkSkip() const { return chunkSkip_; }
    int chunkSize() const { return chunkSize_; }
    int skipSize() const { return skipSize_; }
    AudioStreamChunkingStrategy chunkingStrategy() const { return chunkingStrategy_; }
    double chunkOverlap() const { return chunkDuration_ - chunkSkip_; }
    int overlapSize() const { return chunkSize_ - skipSize_; }
    bool hasNewChunk() const;

private:
    void writeSamples(std::span<const float> samples, std::optional<double> atTime);
    long long prepareToAppendAndReturnNumAdded(long long count, long long cap, long long shift);
    void forgetOldest(long long k);
    void append(const float* samples, long long count);
    void appendZeros(long long count, long long beforeAdding);
    long long shiftTarget() const;

    double sampleRate_;
    double chunkDuration_;
    double chunkSkip_;
    int chunkSize_ = 0;
    int skipSize_ = 0;
    AudioStreamChunkingStrategy chunkingStrategy_;
    long long writeIndex_ = 0;
    Callback callback_;
    int temporaryChunkSize_ = 0;
    double bufferStartTime_ = 0;
    std::vector<float> buffer_;
    mutable std::shared_mutex queue_;
    std::optional<AudioConverter> converter_;
};

}  // namespace zov::speech
