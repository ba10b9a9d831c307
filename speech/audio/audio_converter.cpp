#include "speech/audio/audio_converter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "platform/base/util.hpp"
#include "platform/media/converter.hpp"

namespace zov::speech {

namespace media = platform::media;

namespace {

std::string describe(std::exception_ptr e) {
    if (!e) return "Unknown error";
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "Unknown error";
    }
}

constexpr std::uint32_t kBufferSliceFrames = 1'048'576;

media::AudioFormat monoFloat(double rate) {
    auto f = media::AudioFormat::standard(rate, 1);
    if (!f) throw AudioConverterError::failedToCreateSourceFormat();
    return *f;
}

void appendFirstChannel(std::vector<float>& out, const media::PCMBuffer& buffer) {
    const float* const* data = buffer.floatChannelData();
    if (!data) return;
    out.insert(out.end(), data[0], data[0] + buffer.frameLength());
}

void useMasteringQuality(media::Converter& c) {
    c.setSampleRateConverterAlgorithm(media::SampleRateConverterAlgorithm::mastering);
    c.setSampleRateConverterQuality(media::kConverterQualityMax);
}

// Hands the whole buffer over on the first call and reports the end after.
media::Converter::InputBlock oneShot(const media::PCMBuffer& buffer, std::mutex& lock, bool& handedOver) {
    return [&buffer, &lock, &handedOver](std::uint32_t, media::ConverterInputStatus& status) -> const media::PCMBuffer* {
        std::lock_guard guard(lock);
        if (handedOver) {
            status = media::ConverterInputStatus::endOfStream;
            return nullptr;
        }
        handedOver = true;
        status = media::ConverterInputStatus::haveData;
        return &buffer;
    };
}

void reserveFor(std::vector<float>& out, double s, double t, std::int64_t expectedInputFrames) {
    const double reserve = std::ceil(t / s * static_cast<double>(std::max<std::int64_t>(expectedInputFrames, 0)));
    if (reserve < 1e9) out.reserve(static_cast<std::size_t>(reserve) + 4096);
}

// The buffer's frames as mono floats: the first channel's samples as they are
// when there is one, otherwise the channels' mean (summed in channel order,
// as the converter mixes).
void mixToMono(const media::PCMBuffer& buffer, float* out) {
    const auto& f = buffer.format();
    const std::size_t frames = buffer.frameLength();
    if (f.commonFormat != media::CommonFormat::float32 || f.interleaved) {
        const std::vector<float> mono = AudioConverter::extractMonoFloat32(buffer);
        std::copy(mono.begin(), mono.end(), out);
        return;
    }
    const float* const* data = buffer.floatChannelData();
    const std::size_t channels = f.channelCount;
    if (channels == 1) {
        std::memcpy(out, data[0], frames * sizeof(float));
        return;
    }
    const auto n = static_cast<float>(channels);
    for (std::size_t i = 0; i < frames; ++i) {
        float sum = 0;
        for (std::size_t c = 0; c < channels; ++c) sum += data[c][i];
        out[i] = sum / n;
    }
}

}  // namespace

AudioConverterError AudioConverterError::conversionFailed(std::exception_ptr underlying) {
    AudioConverterError e(Case::conversionFailed, "Audio conversion failed: " + describe(underlying));
    e.underlying_ = underlying;
    return e;
}
AudioConverterError AudioConverterError::sampleBufferCopyFailed(std::int32_t status) {
    AudioConverterError e(Case::sampleBufferCopyFailed,
                          "Failed to copy samples from CMSampleBuffer (status: " + std::to_string(status) + ")");
    e.status_ = status;
    return e;
}
AudioConverterError AudioConverterError::failedToCreateConverter() {
    return AudioConverterError(Case::failedToCreateConverter, "Failed to create audio converter");
}
AudioConverterError AudioConverterError::failedToCreateBuffer() {
    return AudioConverterError(Case::failedToCreateBuffer, "Failed to create conversion buffer");
}
AudioConverterError AudioConverterError::sampleBufferFormatMissing() {
    return AudioConverterError(Case::sampleBufferFormatMissing,
                               "Sample buffer is missing a valid audio format description.");
}
AudioConverterError AudioConverterError::failedToCreateSourceFormat() {
    return AudioConverterError(Case::failedToCreateSourceFormat,
                               "Failed to create a source audio format description for CMSampleBuffer.");
}

AudioConverter::AudioConverter(std::optional<media::AudioFormat> targetFormat, bool debug)
    : logger_("AudioConverter"), targetFormat_(targetFormat ? *targetFormat : *media::AudioFormat::standard(16000, 1)),
      debug_(debug) {}

AudioConverter AudioConverter::withSampleRate(double sampleRate, bool debug) {
    return AudioConverter(monoFloat(sampleRate), debug);
}

bool AudioConverter::isTargetFormat(const media::AudioFormat& f) const {
    return f.sampleRate == targetFormat_.sampleRate && f.channelCount == targetFormat_.channelCount &&
           f.commonFormat == targetFormat_.commonFormat && f.interleaved == targetFormat_.interleaved;
}

std::vector<float> AudioConverter::extractFloatArray(const media::PCMBuffer& buffer) {
    const float* const* data = buffer.floatChannelData();
    if (!data || buffer.frameLength() == 0) return {};
    return std::vector<float>(data[0], data[0] + buffer.frameLength());
}

std::vector<float> AudioConverter::extractMonoFloat32(const media::PCMBuffer& buffer) {
    if (buffer.frameLength() == 0) return {};
    const auto& f = buffer.format();
    if (f.channelCount == 1 && f.commonFormat == media::CommonFormat::float32 && !f.interleaved)
        return extractFloatArray(buffer);
    auto mono = media::AudioFormat::standard(f.sampleRate, 1);
    if (!mono) throw AudioConverterError::failedToCreateSourceFormat();
    auto converter = media::Converter::make(f, *mono);
    if (!converter) throw AudioConverterError::failedToCreateConverter();
    auto output = media::PCMBuffer::make(*mono, buffer.frameCapacity());
    if (!output) throw AudioConverterError::failedToCreateBuffer();
    std::mutex lock;
    bool handedOver = false;
    std::exception_ptr error;
    auto status = converter->convert(*output, error, oneShot(buffer, lock, handedOver));
    if (status == media::ConverterOutputStatus::error) throw AudioConverterError::conversionFailed(error);
    std::vector<float> out;
    appendFirstChannel(out, *output);
    return out;
}

std::vector<float> AudioConverter::resampleBuffer(const media::PCMBuffer& buffer) const {
    if (isTargetFormat(buffer.format())) return extractFloatArray(buffer);
    return convertBuffer(buffer, targetFormat_, kBufferSliceFrames);
}

std::vector<float> AudioConverter::convertBuffer(const media::PCMBuffer& buffer, const media::AudioFormat& format,
                                                 std::uint32_t outputSliceFrames) const {
    if (buffer.format().channelCount >= 3) return linearResample(buffer, format);
    auto converter = media::Converter::make(buffer.format(), format);
    if (!converter) throw AudioConverterError::failedToCreateConverter();
    useMasteringQuality(*converter);
    const double expected = std::ceil(format.sampleRate / buffer.format().sampleRate * buffer.frameLength());
    const double capacity = std::max(4096.0, std::min<double>(outputSliceFrames, expected + 4096.0));
    auto output = media::PCMBuffer::make(format, static_cast<std::uint32_t>(capacity));
    if (!output) throw AudioConverterError::failedToCreateBuffer();
    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(expected));
    std::mutex lock;
    bool handedOver = false;
    auto input = oneShot(buffer, lock, handedOver);
    for (;;) {
        output->setFrameLength(0);
        std::exception_ptr error;
        auto status = converter->convert(*output, error, input);
        if (status == media::ConverterOutputStatus::error) throw AudioConverterError::conversionFailed(error);
        appendFirstChannel(out, *output);
        if (status == media::ConverterOutputStatus::endOfStream) break;
        if (status == media::ConverterOutputStatus::inputRanDry && output->frameLength() == 0) break;
    }
    if (debug_) {
        const double ratio = buffer.frameLength() ? double(out.size()) / buffer.frameLength() : 0.0;
        logger_.debug("Audio conversion: " + std::to_string(buffer.frameLength()) + " samples \u2192 " +
                      std::to_string(out.size()) + " samples, ratio: " + floatText(ratio));
    }
    return out;
}

std::vector<float> AudioConverter::linearResample(const media::PCMBuffer& buffer,
                                                  const media::AudioFormat& format) const {
    const float* const* data = buffer.floatChannelData();
    if (!data) throw AudioConverterError::failedToCreateBuffer();
    const auto& f = buffer.format();
    const std::size_t n = f.channelCount;
    const std::size_t frames = buffer.frameLength();
    std::vector<float> mono(frames, 0.0f);
    const float scale = 1.0f / static_cast<float>(n);
    for (std::size_t i = 0; i < frames; ++i) {
        float sum = 0;
        for (std::size_t c = 0; c < n; ++c) sum += f.interleaved ? data[0][i * n + c] : data[c][i];
        mono[i] = scale * sum;
    }
    const double s = f.sampleRate, t = format.sampleRate;
    std::vector<float> out;
    if (s == t) {
        out = std::move(mono);
    } else {
        const double step = s / t;
        const auto count = static_cast<std::size_t>(static_cast<double>(frames) / step);
        out.assign(count, 0.0f);
        for (std::size_t i = 0; i < count; ++i) {
            const double p = step * static_cast<double>(i);
            const auto k = static_cast<std::size_t>(p);
            const auto w = static_cast<float>(p - static_cast<double>(k));
            if (k + 1 < frames) {
                out[i] = (1 - w) * mono[k] + w * mono[k + 1];
            } else if (k + 1 == frames) {
                out[i] = mono[k];
            }
        }
    }
    if (debug_) {
        logger_.debug("Manual resampling: " + std::to_string(n) + " channels \u2192 mono, " + floatText(s) +
                      "Hz \u2192 " + floatText(t) + "Hz");
    }
    return out;
}

namespace {

// Writes the next mono frames at the source rate into `into` (at most
// `capacity`); 0 at the end; may throw.
using FillChunk = std::function<std::uint32_t(float* into, std::uint32_t capacity)>;

// The chunks are written straight into the resampler's input buffer.
std::vector<float> resampleFilling(double s, double t, std::int64_t expectedInputFrames, std::int64_t maxChunkFrames,
                                   const FillChunk& fill) {
    std::vector<float> out;
    reserveFor(out, s, t, expectedInputFrames);
    auto sourceFormat = media::AudioFormat::standard(s, 1);
    auto targetFormat = media::AudioFormat::standard(t, 1);
    if (!sourceFormat || !targetFormat) throw AudioConverterError::failedToCreateSourceFormat();
    auto converter = media::Converter::make(*sourceFormat, *targetFormat);
    if (!converter) throw AudioConverterError::failedToCreateConverter();
    useMasteringQuality(*converter);
    const std::int64_t c = std::max<std::int64_t>(1, maxChunkFrames);
    if (c > std::numeric_limits<std::uint32_t>::max() / 2) throw AudioConverterError::failedToCreateBuffer();
    auto input = media::PCMBuffer::make(*sourceFormat, static_cast<std::uint32_t>(c));
    const double outFrames = std::ceil(t / s * static_cast<double>(c)) + 4096;
    if (!input || outFrames > std::numeric_limits<std::uint32_t>::max() / 2)
        throw AudioConverterError::failedToCreateBuffer();
    auto output = media::PCMBuffer::make(*targetFormat, static_cast<std::uint32_t>(outFrames));
    if (!output) throw AudioConverterError::failedToCreateBuffer();

    std::mutex exhaustedLock, errorLock;
    bool exhausted = false;
    std::exception_ptr pending;
    auto setPending = [&](std::exception_ptr e) {
        std::lock_guard g(errorLock);
        pending = e;
    };
    auto setExhausted = [&]() {
        std::lock_guard g(exhaustedLock);
        exhausted = true;
    };
    media::Converter::InputBlock block = [&](std::uint32_t, media::ConverterInputStatus& status)
        -> const media::PCMBuffer* {
        {
            std::lock_guard g(exhaustedLock);
            if (exhausted) {
                status = media::ConverterInputStatus::endOfStream;
                return nullptr;
            }
        }
        float* const* data = input->floatChannelData();
        std::uint32_t got = 0;
        try {
            if (!data) throw AudioConverterError::failedToCreateBuffer();
            got = fill(data[0], input->frameCapacity());
        } catch (...) {
            setPending(std::current_exception());
            setExhausted();
            status = media::ConverterInputStatus::endOfStream;
            return nullptr;
        }
        if (got == 0) {
            setExhausted();
            status = media::ConverterInputStatus::endOfStream;
            return nullptr;
        }
        input->setFrameLength(got);
        status = media::ConverterInputStatus::haveData;
        return &*input;
    };
    for (;;) {
        output->setFrameLength(0);
        std::exception_ptr error;
        auto status = converter->convert(*output, error, block);
        {
            std::lock_guard g(errorLock);
            if (pending) std::rethrow_exception(pending);
        }
        if (status == media::ConverterOutputStatus::error) throw AudioConverterError::conversionFailed(error);
        appendFirstChannel(out, *output);
        if (status == media::ConverterOutputStatus::endOfStream) break;
        if (status == media::ConverterOutputStatus::inputRanDry && output->frameLength() == 0) break;
    }
    return out;
}

void logResample(bool debug, std::int64_t expectedInputFrames, std::size_t produced) {
    if (!debug) return;
    const double ratio = double(produced) / double(std::max<std::int64_t>(expectedInputFrames, 1));
    AppLogger("AudioConverter")
        .debug("Audio resample: " + std::to_string(expectedInputFrames) + " samples \u2192 " +
               std::to_string(produced) + " samples, ratio: " + floatText(ratio));
}

}  // namespace

std::vector<float> AudioConverter::streamResample(double s, double t, std::int64_t expectedInputFrames,
                                                  std::int64_t maxChunkFrames, const NextChunk& nextChunk) const {
    if (s == t) {
        std::vector<float> out;
        reserveFor(out, s, t, expectedInputFrames);
        while (auto chunk = nextChunk()) out.insert(out.end(), chunk->begin(), chunk->end());
        return out;
    }
    FillChunk fill = [&nextChunk](float* into, std::uint32_t capacity) -> std::uint32_t {
        for (;;) {
            std::optional<std::vector<float>> chunk = nextChunk();
            if (!chunk) return 0;
            if (chunk->empty()) continue;
            if (chunk->size() > capacity) throw AudioConverterError::failedToCreateBuffer();
            std::memcpy(into, chunk->data(), chunk->size() * sizeof(float));
            return static_cast<std::uint32_t>(chunk->size());
        }
    };
    std::vector<float> out = resampleFilling(s, t, expectedInputFrames, maxChunkFrames, fill);
    logResample(debug_, expectedInputFrames, out.size());
    return out;
}


std::vector<float> AudioConverter::resampleAudioFile(const std::filesystem::path& path) const {
    media::AudioFile file(path);
    return resampleAudioFile(file);
}

std::vector<float> AudioConverter::resampleAudioFile(media::AudioFile& file) const {
    const auto& format = file.processingFormat();
    const double s = format.sampleRate;
    const auto chunk = static_cast<std::uint32_t>(s > 4096 ? static_cast<std::int64_t>(s) : 4096);
    auto buffer = media::PCMBuffer::make(format, chunk);
    if (!buffer) throw AudioConverterError::failedToCreateBuffer();
    // Read until the decoder reports the end; the declared length is only an
    // estimate for some compressed files. A read failure at any point fails
    // the whole conversion rather than returning part of the audio. One
    // decode buffer serves the whole file and each chunk is mixed to mono
    // straight into the resampler's input.
    FillChunk fill = [&](float* into, std::uint32_t capacity) -> std::uint32_t {
        const std::uint32_t got = file.read(*buffer, chunk);
        if (got == 0) return 0;
        if (got > capacity) throw AudioConverterError::failedToCreateBuffer();
        mixToMono(*buffer, into);
        return got;
    };
    if (s != targetFormat_.sampleRate) {
        std::vector<float> out = resampleFilling(s, targetFormat_.sampleRate, file.length(), chunk, fill);
        logResample(debug_, file.length(), out.size());
        return out;
    }
    std::vector<float> out;
    reserveFor(out, s, s, file.length());
    for (;;) {
        const std::size_t at = out.size();
        out.resize(at + chunk);
        const std::uint32_t got = fill(out.data() + at, chunk);
        out.resize(at + got);
        if (got == 0) return out;
    }
}

std::vector<float> AudioConverter::resample(std::span<const float> samples, double sampleRate) const {
    if (samples.empty()) return {};
    if (sampleRate == targetFormat_.sampleRate) return std::vector<float>(samples.begin(), samples.end());
    const auto slice = static_cast<std::int64_t>(std::min<std::size_t>(samples.size(), kBufferSliceFrames));
    return resampleWithAVAudio(samples, sampleRate, targetFormat_.sampleRate, slice);
}

std::vector<float> AudioConverter::resampleWithAVAudio(std::span<const float> samples, double sourceRate,
                                                       double targetRate, std::int64_t sliceFrames) const {
    std::size_t cursor = 0;
    const auto slice = static_cast<std::size_t>(std::max<std::int64_t>(sliceFrames, 1));
    NextChunk next = [&]() -> std::optional<std::vector<float>> {
        if (cursor >= samples.size()) return std::nullopt;
        const std::size_t n = std::min(slice, samples.size() - cursor);
        std::vector<float> part(samples.begin() + static_cast<std::ptrdiff_t>(cursor),
                                samples.begin() + static_cast<std::ptrdiff_t>(cursor + n));
        cursor += n;
        return part;
    };
    return streamResample(sourceRate, targetRate, static_cast<std::int64_t>(samples.size()),
                          static_cast<std::int64_t>(slice), next);
}

std::vector<float> AudioConverter::resampleSampleBuffer(const media::SampleBuffer& sampleBuffer) const {
    auto buffer = extractAVAudioPCMBuffer(sampleBuffer);
    return convertBuffer(buffer, targetFormat_, kBufferSliceFrames);
}

media::PCMBuffer AudioConverter::extractAVAudioPCMBuffer(const media::SampleBuffer& sampleBuffer) const {
    if (!sampleBuffer.formatDescription || !sampleBuffer.formatDescription->streamDescription)
        throw AudioConverterError::sampleBufferFormatMissing();
    auto format = media::formatFromStreamDescription(*sampleBuffer.formatDescription->streamDescription);
    if (!format) throw AudioConverterError::failedToCreateSourceFormat();
    const std::int64_t n = sampleBuffer.numSamples;
    if (n < 0 || n > std::numeric_limits<std::uint32_t>::max()) throw AudioConverterError::failedToCreateBuffer();
    auto buffer = media::PCMBuffer::make(*format, static_cast<std::uint32_t>(n));
    if (!buffer) throw AudioConverterError::failedToCreateBuffer();
    buffer->setFrameLength(static_cast<std::uint32_t>(n));
    if (n > 0) {
        const std::int32_t status = sampleBuffer.copyPCMData(0, n, *buffer);
        if (status != 0) throw AudioConverterError::sampleBufferCopyFailed(status);
    }
    return std::move(*buffer);
}

namespace AudioWAV {

namespace {
void put32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put16(std::uint8_t* at, std::uint16_t v) {
    at[0] = static_cast<std::uint8_t>(v);
    at[1] = static_cast<std::uint8_t>(v >> 8);
}
}  // namespace

std::vector<std::uint8_t> data(std::span<const float> samples, double sampleRate, bool normalize) {
    constexpr double kMax32 = 4294967295.0;
    if (!std::isfinite(sampleRate) || sampleRate < 0 || std::trunc(sampleRate) > kMax32 ||
        std::trunc(2 * sampleRate) > kMax32)
        throw zov::Error("WAV sample rate out of range");
    if (samples.size() > (0xFFFFFFFFull - 36) / 2) throw zov::Error("Too many samples for a WAV file");
    float peak = 0;
    for (float x : samples) peak = std::max(peak, std::fabs(x));
    const bool scale = normalize && peak > 0;
    const auto dataSize = static_cast<std::uint32_t>(samples.size() * 2);
    std::vector<std::uint8_t> b(44 + static_cast<std::size_t>(dataSize));
    std::uint8_t* h = b.data();
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, 36 + dataSize);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);
    put16(h + 22, 1);
    put32(h + 24, static_cast<std::uint32_t>(sampleRate));
    put32(h + 28, static_cast<std::uint32_t>(2 * sampleRate));
    put16(h + 32, 2);
    put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, dataSize);
    std::uint8_t* out = h + 44;
    for (float x : samples) {
        if (scale) x = x / peak;
        const float v = x < 1.0f ? std::max(x, -1.0f) * 32767.0f : 32767.0f;
        put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(v)));
        out += 2;
    }
    return b;
}

}  // namespace AudioWAV
}  // namespace zov::speech
