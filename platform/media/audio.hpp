#pragma once
// PCM formats and buffers: the small part of an audio framework the speech
// package needs, backed by plain memory here and by FFmpeg for files.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.hpp"

namespace zov::platform::media {

// Failures of decoding, conversion or format creation; what() is the
// library's own description.
class MediaError : public zov::Error {
public:
    using zov::Error::Error;
};

enum class CommonFormat { float32, int16 };

// Sample layout of a PCM stream. Interleaved buffers keep all channels in
// one plane; non-interleaved ones keep one plane per channel.
struct AudioFormat {
    CommonFormat commonFormat = CommonFormat::float32;
    double sampleRate = 16000;
    std::uint32_t channelCount = 1;
    bool interleaved = false;

    // nullopt for a rate that is not a positive finite number or a channel
    // count outside 1 ... 64.
    static std::optional<AudioFormat> make(CommonFormat format, double sampleRate, std::uint32_t channels,
                                           bool interleaved);
    // 32-bit float, non-interleaved.
    static std::optional<AudioFormat> standard(double sampleRate, std::uint32_t channels);

    std::size_t bytesPerSample() const { return commonFormat == CommonFormat::float32 ? 4 : 2; }
    std::size_t planeCount() const { return interleaved ? 1 : channelCount; }
    std::size_t samplesPerFrameInPlane() const { return interleaved ? channelCount : 1; }
    // Text like "<16000 Hz, 1 ch, Float32, deinterleaved>".
    std::string description() const;

    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

// A block of PCM frames with a fixed capacity. Copies are deep.
class PCMBuffer {
public:
    // nullopt when the capacity cannot be allocated.
    static std::optional<PCMBuffer> make(const AudioFormat& format, std::uint32_t frameCapacity);

    PCMBuffer(const PCMBuffer& other);
    PCMBuffer& operator=(const PCMBuffer& other);
    PCMBuffer(PCMBuffer&& other) noexcept;
    PCMBuffer& operator=(PCMBuffer&& other) noexcept;

    const AudioFormat& format() const { return format_; }
    std::uint32_t frameCapacity() const { return capacity_; }
    std::uint32_t frameLength() const { return length_; }
    // Clamped to the capacity.
    void setFrameLength(std::uint32_t frames) { length_ = frames < capacity_ ? frames : capacity_; }

    // One pointer per plane, or nullptr when the samples are not of that
    // kind (interleaved buffers have one plane holding every channel).
    float* const* floatChannelData();
    const float* const* floatChannelData() const;
    std::int16_t* const* int16ChannelData();
    const std::int16_t* const* int16ChannelData() const;

    // Raw plane access for converters.
    std::uint8_t* plane(std::size_t index);
    const std::uint8_t* plane(std::size_t index) const;
    std::size_t planeBytes() const { return planeBytes_; }

private:
    PCMBuffer(const AudioFormat& format, std::uint32_t capacity);
    void rebuildPointers();

    AudioFormat format_;
    std::uint32_t capacity_ = 0;
    std::uint32_t length_ = 0;
    std::size_t planeBytes_ = 0;
    std::vector<float> storage_;  // float storage keeps every plane 4-byte aligned
    std::vector<float*> floatPlanes_;
    std::vector<std::int16_t*> int16Planes_;
};

// Stand-in for a media sample buffer carrying PCM: an optional format
// description with an optional stream description, a frame count and the
// raw bytes (planes laid end to end for non-interleaved audio).
struct StreamDescription {
    double sampleRate = 0;
    std::uint32_t channelsPerFrame = 0;
    std::uint32_t bitsPerChannel = 0;
    bool isFloat = false;
    bool isNonInterleaved = false;
};

struct FormatDescription {
    std::optional<StreamDescription> streamDescription;
};

class SampleBuffer {
public:
    std::optional<FormatDescription> formatDescription;
    std::int64_t numSamples = 0;
    std::vector<std::uint8_t> data;

    // Status codes of the copy.
    static constexpr std::int32_t kStatusOK = 0;
    static constexpr std::int32_t kErrorArrayTooSmall = -12737;
    static constexpr std::int32_t kErrorInvalidFormat = -12731;
    static constexpr std::int32_t kErrorDataMissing = -12736;

    // Copies frames [offset, offset + frames) into the buffer's planes.
    // Returns 0 or one of the error codes above.
    std::int32_t copyPCMData(std::int64_t offset, std::int64_t frames, PCMBuffer& into) const;

    // A sample buffer holding the first frameLength frames of `buffer`.
    static SampleBuffer from(const PCMBuffer& buffer);
};

// The format a stream description stands for; nullopt when it names
// something other than 16-bit integer or 32-bit float PCM, or is invalid.
std::optional<AudioFormat> formatFromStreamDescription(const StreamDescription& description);

}  // namespace zov::platform::media
