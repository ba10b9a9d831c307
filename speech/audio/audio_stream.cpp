#include "speech/audio/audio_stream.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace zov::speech {

namespace media = platform::media;

AudioStreamError::AudioStreamError(Case kind)
    : zov::Error("The operation couldn\u2019t be completed. (AudioStreamError error " +
                 std::to_string(static_cast<int>(kind)) + ".)"),
      kind_(kind) {}

namespace {
// Nearest whole number, halves away from zero; nullopt when not representable.
std::optional<long long> roundedCount(double value) {
    if (!std::isfinite(value) || std::fabs(value) > 1e15) return std::nullopt;
    return std::llround(value);
}
}  // namespace

AudioStream::AudioStream(double chunkDuration, std::optional<double> chunkSkip, double streamStartTime,
                         AudioStreamChunkingStrategy chunkingStrategy, AudioStreamStartupStrategy startupStrategy,
                         double sampleRate, std::optional<double> bufferCapacitySeconds)
    : sampleRate_(sampleRate), chunkDuration_(chunkDuration), chunkSkip_(chunkSkip ? *chunkSkip : chunkDuration),
      chunkingStrategy_(chunkingStrategy) {
    using C = AudioStreamError::Case;
    if (!std::isfinite(sampleRate) || sampleRate <= 0 || !std::isfinite(streamStartTime))
        throw AudioStreamError(C::invalidChunkDuration);
    auto chunk = roundedCount(chunkDuration_ * sampleRate_);
    if (!chunk || *chunk < 1 || *chunk > (1LL << 31) - 1) throw AudioStreamError(C::invalidChunkDuration);
    auto skip = roundedCount(chunkSkip_ * sampleRate_);
    if (!skip || *skip < 1 || *skip > *chunk) throw AudioStreamError(C::invalidChunkSkip);
    chunkSize_ = static_cast<int>(*chunk);
    skipSize_ = static_cast<int>(*skip);
    auto capacity = roundedCount(sampleRate_ * (bufferCapacitySeconds ? *bufferCapacitySeconds : chunkDuration_ + chunkSkip_));
    if (!capacity || *capacity < chunkSize_ || *capacity > (1LL << 31) - 1) throw AudioStreamError(C::bufferTooSmall);
    buffer_.assign(static_cast<std::size_t>(*capacity), 0.0f);
    auto target = media::AudioFormat::standard(sampleRate_, 1);
    if (!target) throw AudioStreamError(C::invalidChunkDuration);
    converter_.emplace(*target, false);
    switch (startupStrategy) {
        case AudioStreamStartupStrategy::startSilent:
            writeIndex_ = overlapSize();
            temporaryChunkSize_ = chunkSize_;
            bufferStartTime_ = streamStartTime - chunkOverlap();
            break;
        case AudioStreamStartupStrategy::rampUpChunkSize:
            writeIndex_ = 0;
            temporaryChunkSize_ = skipSize_;
            bufferStartTime_ = streamStartTime;
            break;
        case AudioStreamStartupStrategy::waitForFullChunk:
            writeIndex_ = 0;
            temporaryChunkSize_ = chunkSize_;
            bufferStartTime_ = streamStartTime;
            break;
    }
}

void AudioStream::bind(Callback callback) {
    std::unique_lock lock(queue_);
    callback_ = std::move(callback);
}

void AudioStream::bind(std::optional<TaskPriority>, AsyncCallback callback) {
    auto shared = std::make_shared<AsyncCallback>(std::move(callback));
    bind([shared](const std::vector<float>& chunk, double start) {
        std::thread([shared, chunk, start]() mutable {
            try {
                (*shared)(std::move(chunk), start);
            } catch (...) {
                // Nobody awaits these tasks; a failure stays with the task.
            }
        }).detach();
    });
}

void AudioStream::unbind() {
    std::unique_lock lock(queue_);
    callback_ = nullptr;
}

bool AudioStream::hasNewChunk() const {
    std::shared_lock lock(queue_);
    return writeIndex_ >= temporaryChunkSize_;
}

long long AudioStream::shiftTarget() const {
    return chunkingStrategy_ == AudioStreamChunkingStrategy::useMostRecent ? temporaryChunkSize_
                                                                          : static_cast<long long>(buffer_.size());
}

void AudioStream::forgetOldest(long long k) {
    if (k < writeIndex_) {
        std::memmove(buffer_.data(), buffer_.data() + k, static_cast<std::size_t>(writeIndex_ - k) * sizeof(float));
    }
    writeIndex_ -= k;
    bufferStartTime_ += static_cast<double>(k) / sampleRate_;
}

long long AudioStream::prepareToAppendAndReturnNumAdded(long long n, long long cap, long long shift) {
    long long e = writeIndex_ + n;
    if (e > cap) {
        forgetOldest(e - shift);
        e = shift;
    }
    if (e < 1) {
        writeIndex_ = e;
        return 0;
    }
    if (writeIndex_ < 0) {
        const long long dropped = -writeIndex_;
        writeIndex_ = 0;
        return std::max(0LL, n - dropped);
    }
    return n;
}

void AudioStream::append(const float* samples, long long n) {
    const long long added =
        prepareToAppendAndReturnNumAdded(n, static_cast<long long>(buffer_.size()), shiftTarget());
    if (added <= 0) return;
    std::memcpy(buffer_.data() + writeIndex_, samples + (n - added), static_cast<std::size_t>(added) * sizeof(float));
    writeIndex_ += added;
}

void AudioStream::appendZeros(long long g, long long n) {
    const long long added =
        prepareToAppendAndReturnNumAdded(g, static_cast<long long>(buffer_.size()) - n, shiftTarget() - n);
    if (added <= 0) return;
    std::fill(buffer_.begin() + writeIndex_, buffer_.begin() + writeIndex_ + added, 0.0f);
    writeIndex_ += added;
}

void AudioStream::write(std::span<const float> samples, std::optional<double> atTime) {
    writeSamples(samples, atTime);
}

void AudioStream::write(const media::PCMBuffer& buffer, std::optional<double> atTime) {
    const auto& f = buffer.format();
    const auto& t = converter_->targetFormat();
    std::vector<float> samples;
    if (f.sampleRate == t.sampleRate && f.channelCount == t.channelCount && f.commonFormat == t.commonFormat &&
        f.interleaved == t.interleaved) {
        samples = AudioConverter::extractFloatArray(buffer);
    } else {
        samples = converter_->convertBuffer(buffer, t, 1'048'576);
    }
    writeSamples(samples, atTime);
}

void AudioStream::write(const media::SampleBuffer& sampleBuffer, std::optional<double> atTime) {
    auto buffer = converter_->extractAVAudioPCMBuffer(sampleBuffer);
    auto samples = converter_->convertBuffer(buffer, converter_->targetFormat(), 1'048'576);
    writeSamples(samples, atTime);
}

void AudioStream::writeSamples(std::span<const float> samples, std::optional<double> atTime) {
    if (samples.empty()) return;
    const auto n = static_cast<long long>(samples.size());
    {
        std::unique_lock lock(queue_);
        if (atTime && std::isfinite(*atTime)) {
            const long long expectedEnd = std::llround(bufferStartTime_ * sampleRate_) + writeIndex_ + n;
            const long long actualEnd = std::llround(*atTime * sampleRate_);
            const long long gap = actualEnd - expectedEnd;
            if (gap > 0) {
                appendZeros(gap, n);
            } else if (gap < 0) {
                writeIndex_ += gap;
                if (writeIndex_ < 0) {
                    bufferStartTime_ -= static_cast<double>(-writeIndex_) / sampleRate_;
                    writeIndex_ = 0;
                }
            }
        }
        append(samples.data(), n);
    }
    for (;;) {
        Callback callback;
        {
            std::shared_lock lock(queue_);
            callback = callback_;
        }
        if (!callback) return;
        auto chunk = readChunkIfAvailable();
        if (!chunk) return;
        callback(chunk->first, chunk->second);
    }
}

std::optional<std::pair<std::vector<float>, double>> AudioStream::readChunkIfAvailable() {
    if (!hasNewChunk()) return std::nullopt;
    std::unique_lock lock(queue_);
    if (writeIndex_ < temporaryChunkSize_) return std::nullopt;  // another reader got there first
    std::vector<float> chunk;
    double start;
    if (chunkingStrategy_ == AudioStreamChunkingStrategy::useFixedSkip) {
        chunk.assign(buffer_.begin(), buffer_.begin() + temporaryChunkSize_);
        start = bufferStartTime_;
        if (temporaryChunkSize_ == chunkSize_) {
            forgetOldest(skipSize_);
        } else {
            temporaryChunkSize_ = std::min(chunkSize_, temporaryChunkSize_ + skipSize_);
        }
    } else {
        const long long from = writeIndex_ - temporaryChunkSize_;
        chunk.assign(buffer_.begin() + from, buffer_.begin() + writeIndex_);
        start = bufferStartTime_ + static_cast<double>(from) / sampleRate_;
        if (temporaryChunkSize_ == chunkSize_) {
            forgetOldest(writeIndex_ - overlapSize());
        } else {
            temporaryChunkSize_ = std::min(chunkSize_, temporaryChunkSize_ + skipSize_);
        }
    }
    return std::make_pair(std::move(chunk), start);
}

}  // namespace zov::speech
