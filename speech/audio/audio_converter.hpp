#pragma once
// Turns files, PCM buffers, sample buffers and float arrays into the audio
// currency (mono 32-bit float at 16 kHz, or another target rate), and float
// samples into 16-bit mono WAV bytes.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/media/audio.hpp"
#include "platform/media/audio_file.hpp"
#include "speech/runtime/logger.hpp"

namespace zov::speech {

class AudioConverterError : public zov::Error {
public:
    enum class Case {
        conversionFailed,
        sampleBufferCopyFailed,
        failedToCreateConverter,
        failedToCreateBuffer,
        sampleBufferFormatMissing,
        failedToCreateSourceFormat,
    };

    static AudioConverterError conversionFailed(std::exception_ptr underlying);
    static AudioConverterError sampleBufferCopyFailed(std::int32_t status);
    static AudioConverterError failedToCreateConverter();
    static AudioConverterError failedToCreateBuffer();
    static AudioConverterError sampleBufferFormatMissing();
    static AudioConverterError failedToCreateSourceFormat();

    Case kind() const { return kind_; }
    // The underlying error of conversionFailed, when there was one.
    std::exception_ptr underlying() const { return underlying_; }
    std::int32_t status() const { return status_; }

private:
    AudioConverterError(Case kind, const std::string& text) : zov::Error(text), kind_(kind) {}
    Case kind_;
    std::exception_ptr underlying_;
    std::int32_t status_ = 0;
};

class AudioConverter {
public:
    // Absent target: 32-bit float, 16 kHz, mono, non-interleaved.
    explicit AudioConverter(std::optional<platform::media::AudioFormat> targetFormat = std::nullopt,
                            bool debug = false);
    // Target 32-bit float, `sampleRate`, mono, non-interleaved. Throws
    // AudioConverterError::failedToCreateSourceFormat for an invalid rate.
    static AudioConverter withSampleRate(double sampleRate, bool debug = false);

    const platform::media::AudioFormat& targetFormat() const { return targetFormat_; }
    bool debug() const { return debug_; }

    // Whole file, read about one second at a time, mono at the target rate.
    std::vector<float> resampleAudioFile(const std::filesystem::path& path) const;
    std::vector<float> resampleAudioFile(platform::media::AudioFile& file) const;
    std::vector<float> resampleBuffer(const platform::media::PCMBuffer& buffer) const;
    std::vector<float> resample(std::span<const float> samples, double sampleRate) const;
    std::vector<float> resampleSampleBuffer(const platform::media::SampleBuffer& sampleBuffer) const;
    platform::media::PCMBuffer extractAVAudioPCMBuffer(const platform::media::SampleBuffer& sampleBuffer) const;
    std::vector<float> convertBuffer(const platform::media::PCMBuffer& buffer,
                                     const platform::media::AudioFormat& format,
                                     std::uint32_t outputSliceFrames) const;

    bool isTargetFormat(const platform::media::AudioFormat& format) const;
    static std::vector<float> extractFloatArray(const platform::media::PCMBuffer& buffer);
    static std::vector<float> extractMonoFloat32(const platform::media::PCMBuffer& buffer);
    std::vector<float> linearResample(const platform::media::PCMBuffer& buffer,
                                      const platform::media::AudioFormat& format) const;
    // Next mono chunk at the source rate, or nullopt at the end; may throw.
    using NextChunk = std::function<std::optional<std::vector<float>>()>;
    std::vector<float> streamResample(double sourceRate, double targetRate, std::int64_t expectedInputFrames,
                                      std::int64_t maxChunkFrames, const NextChunk& nextChunk) const;
    std::vector<float> resampleWithAVAudio(std::span<const float> samples, double sourceRate, double targetRate,
                                           std::int64_t sliceFrames) const;

private:
    AppLogger logger_;
    platform::media::AudioFormat targetFormat_;
    bool debug_;
};

// 16-bit mono PCM WAV bytes.
namespace AudioWAV {
// Throws zov::Error for a rate that is negative, not finite or too large
// for the header, or for more samples than a WAV file can hold.
std::vector<std::uint8_t> data(std::span<const float> samples, double sampleRate, bool normalize);
}  // namespace AudioWAV

}  // namespace zov::speech
