#include "platform/media/audio.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace zov::platform::media {

std::optional<AudioFormat> AudioFormat::make(CommonFormat format, double sampleRate, std::uint32_t channels,
                                             bool interleaved) {
    if (!std::isfinite(sampleRate) || sampleRate <= 0 || channels < 1 || channels > 64) return std::nullopt;
    // A mono buffer has one plane either way; keep it non-interleaved so equal
    // layouts compare equal.
    return AudioFormat{format, sampleRate, channels, channels == 1 ? false : interleaved};
}

std::optional<AudioFormat> AudioFormat::standard(double sampleRate, std::uint32_t channels) {
    return make(CommonFormat::float32, sampleRate, channels, false);
}

std::string AudioFormat::description() const {
    std::string rate = std::to_string(sampleRate);
    while (!rate.empty() && rate.back() == '0') rate.pop_back();
    if (!rate.empty() && rate.back() == '.') rate.pop_back();
    return "<" + std::to_string(channelCount) + " ch, " + rate + " Hz, " +
           (commonFormat == CommonFormat::float32 ? "Float32" : "Int16") +
           (channelCount > 1 ? (interleaved ? ", interleaved" : ", deinterleaved") : "") + ">";
}

PCMBuffer::PCMBuffer(const AudioFormat& format, std::uint32_t capacity) : format_(format), capacity_(capacity) {
    planeBytes_ = static_cast<std::size_t>(capacity) * format.samplesPerFrameInPlane() * format.bytesPerSample();
    std::size_t planeFloats = (planeBytes_ + 3) / 4;
    storage_.assign(planeFloats * format.planeCount() + 1, 0.0f);
    rebuildPointers();
}

void PCMBuffer::rebuildPointers() {
    std::size_t planeFloats = (planeBytes_ + 3) / 4;
    floatPlanes_.clear();
    int16Planes_.clear();
    for (std::size_t i = 0; i < format_.planeCount(); ++i) {
        float* p = storage_.data() + i * planeFloats;
        floatPlanes_.push_back(p);
        int16Planes_.push_back(reinterpret_cast<std::int16_t*>(p));
    }
}

std::optional<PCMBuffer> PCMBuffer::make(const AudioFormat& format, std::uint32_t frameCapacity) {
    // Refuse sizes that cannot be meant (over 4 GiB of samples).
    std::uint64_t bytes = std::uint64_t(frameCapacity) * format.channelCount * format.bytesPerSample();
    if (bytes > (std::uint64_t(1) << 32)) return std::nullopt;
    try {
        return PCMBuffer(format, frameCapacity);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

PCMBuffer::PCMBuffer(const PCMBuffer& other)
    : format_(other.format_), capacity_(other.capacity_), length_(other.length_), planeBytes_(other.planeBytes_),
      storage_(other.storage_) {
    rebuildPointers();
}

PCMBuffer& PCMBuffer::operator=(const PCMBuffer& other) {
    if (this != &other) {
        format_ = other.format_;
        capacity_ = other.capacity_;
        length_ = other.length_;
        planeBytes_ = other.planeBytes_;
        storage_ = other.storage_;
        rebuildPointers();
    }
    return *this;
}

PCMBuffer::PCMBuffer(PCMBuffer&& other) noexcept
    : format_(other.format_), capacity_(other.capacity_), length_(other.length_), planeBytes_(other.planeBytes_),
      storage_(std::move(other.storage_)), floatPlanes_(std::move(other.floatPlanes_)),
      int16Planes_(std::move(other.int16Planes_)) {}

PCMBuffer& PCMBuffer::operator=(PCMBuffer&& other) noexcept {
    format_ = other.format_;
    capacity_ = other.capacity_;
    length_ = other.length_;
    planeBytes_ = other.planeBytes_;
    storage_ = std::move(other.storage_);
    floatPlanes_ = std::move(other.floatPlanes_);
    int16Planes_ = std::move(other.int16Planes_);
    return *this;
}

float* const* PCMBuffer::floatChannelData() {
    return format_.commonFormat == CommonFormat::float32 ? floatPlanes_.data() : nullptr;
}
const float* const* PCMBuffer::floatChannelData() const {
    return format_.commonFormat == CommonFormat::float32 ? floatPlanes_.data() : nullptr;
}
std::int16_t* const* PCMBuffer::int16ChannelData() {
    return format_.commonFormat == CommonFormat::int16 ? int16Planes_.data() : nullptr;
}
const std::int16_t* const* PCMBuffer::int16ChannelData() const {
    return format_.commonFormat == CommonFormat::int16 ? int16Planes_.data() : nullptr;
}
std::uint8_t* PCMBuffer::plane(std::size_t index) { return reinterpret_cast<std::uint8_t*>(floatPlanes_.at(index)); }
const std::uint8_t* PCMBuffer::plane(std::size_t index) const {
    return reinterpret_cast<const std::uint8_t*>(floatPlanes_.at(index));
}

std::optional<AudioFormat> formatFromStreamDescription(const StreamDescription& d) {
    CommonFormat format;
    if (d.isFloat && d.bitsPerChannel == 32) {
        format = CommonFormat::float32;
    } else if (!d.isFloat && d.bitsPerChannel == 16) {
        format = CommonFormat::int16;
    } else {
        return std::nullopt;
    }
    return AudioFormat::make(format, d.sampleRate, d.channelsPerFrame, !d.isNonInterleaved);
}

std::int32_t SampleBuffer::copyPCMData(std::int64_t offset, std::int64_t frames, PCMBuffer& into) const {
    if (!formatDescription || !formatDescription->streamDescription) return kErrorInvalidFormat;
    auto format = formatFromStreamDescription(*formatDescription->streamDescription);
    if (!format || format->channelCount != into.format().channelCount ||
        format->commonFormat != into.format().commonFormat || format->interleaved != into.format().interleaved)
        return kErrorInvalidFormat;
    if (offset < 0 || frames < 0 || offset + frames > numSamples) return kErrorDataMissing;
    if (frames > into.frameCapacity()) return kErrorArrayTooSmall;
    std::size_t frameBytes = format->samplesPerFrameInPlane() * format->bytesPerSample();
    std::size_t srcPlaneBytes = static_cast<std::size_t>(numSamples) * frameBytes;
    if (data.size() < srcPlaneBytes * format->planeCount()) return kErrorDataMissing;
    if (frames == 0 || frameBytes == 0) return kStatusOK;  // an empty buffer may have no storage to copy from
    for (std::size_t p = 0; p < format->planeCount(); ++p) {
        std::memcpy(into.plane(p), data.data() + p * srcPlaneBytes + static_cast<std::size_t>(offset) * frameBytes,
                    static_cast<std::size_t>(frames) * frameBytes);
    }
    return kStatusOK;
}

SampleBuffer SampleBuffer::from(const PCMBuffer& buffer) {
    SampleBuffer out;
    const auto& f = buffer.format();
    out.formatDescription = FormatDescription{StreamDescription{
        f.sampleRate, f.channelCount, static_cast<std::uint32_t>(f.bytesPerSample() * 8),
        f.commonFormat == CommonFormat::float32, !f.interleaved}};
    out.numSamples = buffer.frameLength();
    std::size_t frameBytes = f.samplesPerFrameInPlane() * f.bytesPerSample();
    std::size_t n = buffer.frameLength() * frameBytes;
    for (std::size_t p = 0; p < f.planeCount(); ++p)
        out.data.insert(out.data.end(), buffer.plane(p), buffer.plane(p) + n);
    return out;
}

}  // namespace zov::platform::media
