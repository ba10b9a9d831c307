#include "platform/media/converter.hpp"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace zov::platform::media {

std::unique_ptr<Converter> Converter::make(const AudioFormat& from, const AudioFormat& to) {
    if (!std::isfinite(from.sampleRate) || !std::isfinite(to.sampleRate)) return nullptr;
    if (from.sampleRate <= 0 || to.sampleRate <= 0 || from.sampleRate > 1e7 || to.sampleRate > 1e7) return nullptr;
    if (from.channelCount < 1 || to.channelCount < 1 || from.channelCount > 64 || to.channelCount > 64) return nullptr;
    return std::unique_ptr<Converter>(new Converter(from, to));
}

Converter::~Converter() {
    if (soxr_) soxr_delete(soxr_);
}

double Converter::delay() const {
    const auto pendingFrames = static_cast<double>(pending_.size() / to_.channelCount - pendingOffset_);
    return (soxr_ ? soxr_delay(soxr_) : 0.0) + pendingFrames * to_.sampleRate / from_.sampleRate;
}

void Converter::reset() {
    if (soxr_) soxr_clear(soxr_);
    inputEnded_ = false;
    drained_ = false;
    pending_.clear();
    pendingOffset_ = 0;
}

void Converter::setUp() {
    ready_ = true;
    if (from_.sampleRate == to_.sampleRate) return;
    unsigned long recipe = SOXR_HQ;
    if (algorithm_ == SampleRateConverterAlgorithm::mastering) {
        const int q = std::clamp(quality_, 0, kConverterQualityMax);
        recipe = q >= 96 ? SOXR_VHQ : q >= 64 ? SOXR_HQ : q >= 32 ? SOXR_MQ : SOXR_LQ;
    }
    soxr_quality_spec_t quality = soxr_quality_spec(recipe, 0);
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_error_t error = nullptr;
    soxr_ = soxr_create(from_.sampleRate, to_.sampleRate, to_.channelCount, &error, &io, &quality, nullptr);
    if (error || !soxr_) {
        soxr_ = nullptr;
        throw MediaError(std::string("Cannot create the resampler: ") + (error ? error : "unknown error"));
    }
}

// Appends the buffer's frames to pending_, as floats mixed to the output
// channel count. Mono output averages every input channel; otherwise output
// channel j averages input channels j, j + out, ... (or repeats j % in).
void Converter::takeInput(const PCMBuffer& buffer) {
    const std::size_t frames = buffer.frameLength();
    const std::size_t inCh = from_.channelCount, outCh = to_.channelCount;
    if (pendingOffset_ > 0) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pendingOffset_ * outCh));
        pendingOffset_ = 0;
    }
    const std::size_t base = pending_.size();
    pending_.resize(base + frames * outCh, 0.0f);
    float* out = pending_.data() + base;
    auto sample = [&](std::size_t i, std::size_t c) -> float {
        const std::size_t plane = from_.interleaved ? 0 : c;
        const std::size_t index = from_.interleaved ? i * inCh + c : i;
        if (from_.commonFormat == CommonFormat::float32)
            return reinterpret_cast<const float*>(buffer.plane(plane))[index];
        return static_cast<float>(reinterpret_cast<const std::int16_t*>(buffer.plane(plane))[index]) / 32768.0f;
    };
    for (std::size_t i = 0; i < frames; ++i) {
        if (outCh == 1) {
            float sum = 0;
            for (std::size_t c = 0; c < inCh; ++c) sum += sample(i, c);
            out[i] = inCh == 1 ? sum : sum / static_cast<float>(inCh);
        } else if (outCh >= inCh) {
            for (std::size_t j = 0; j < outCh; ++j) out[i * outCh + j] = sample(i, j % inCh);
        } else {
            for (std::size_t j = 0; j < outCh; ++j) {
                float sum = 0;
                int n = 0;
                for (std::size_t c = j; c < inCh; c += outCh, ++n) sum += sample(i, c);
                out[i * outCh + j] = sum / static_cast<float>(n);
            }
        }
    }
}

// Writes interleaved floats into the output buffer after its current frames.
std::size_t Converter::writeOutput(PCMBuffer& output, const float* mixed, std::size_t frames) {
    const std::size_t ch = to_.channelCount;
    const std::size_t at = output.frameLength();
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::size_t c = 0; c < ch; ++c) {
            const float v = mixed[i * ch + c];
            const std::size_t plane = to_.interleaved ? 0 : c;
            const std::size_t index = to_.interleaved ? (at + i) * ch + c : at + i;
            if (to_.commonFormat == CommonFormat::float32) {
                reinterpret_cast<float*>(output.plane(plane))[index] = v;
            } else {
                const float scaled = std::clamp(v * 32768.0f, -32768.0f, 32767.0f);
                reinterpret_cast<std::int16_t*>(output.plane(plane))[index] =
                    static_cast<std::int16_t>(std::lrint(scaled));
            }
        }
    }
    output.setFrameLength(static_cast<std::uint32_t>(at + frames));
    return frames;
}

ConverterOutputStatus Converter::convert(PCMBuffer& output, std::exception_ptr& error, const InputBlock& input) {
    error = nullptr;
    if (!(output.format() == to_)) {
        error = std::make_exception_ptr(MediaError("Output buffer is not in the converter's output format"));
        return ConverterOutputStatus::error;
    }
    try {
        if (!ready_) setUp();
        if (drained_) return ConverterOutputStatus::endOfStream;
        const std::size_t ch = to_.channelCount;
        const double ratio = to_.sampleRate / from_.sampleRate;
        while (output.frameLength() < output.frameCapacity()) {
            const std::size_t room = output.frameCapacity() - output.frameLength();
            const std::size_t pendingFrames = pending_.size() / ch - pendingOffset_;
            if (pendingFrames > 0) {
                const float* in = pending_.data() + pendingOffset_ * ch;
                if (!soxr_) {
                    const std::size_t n = std::min(room, pendingFrames);
                    writeOutput(output, in, n);
                    pendingOffset_ += n;
                    continue;
                }
                scratch_.resize(room * ch);
                std::size_t used = 0, produced = 0;
                soxr_error_t e = soxr_process(soxr_, in, pendingFrames, &used, scratch_.data(), room, &produced);
                if (e) throw MediaError(std::string("Audio conversion failed: ") + e);
                pendingOffset_ += used;
                writeOutput(output, scratch_.data(), produced);
                if (used == 0 && produced == 0) break;  // output full from the resampler's view
                continue;
            }
            if (inputEnded_) {
                if (!soxr_) {
                    drained_ = true;
                    return ConverterOutputStatus::endOfStream;
                }
                scratch_.resize(room * ch);
                std::size_t produced = 0;
                soxr_error_t e = soxr_process(soxr_, nullptr, 0, nullptr, scratch_.data(), room, &produced);
                if (e) throw MediaError(std::string("Audio conversion failed: ") + e);
                writeOutput(output, scratch_.data(), produced);
                if (produced == 0) {
                    drained_ = true;
                    return ConverterOutputStatus::endOfStream;
                }
                continue;
            }
            const auto wanted = static_cast<std::uint32_t>(std::max(1.0, std::ceil(static_cast<double>(room) / ratio)));
            ConverterInputStatus status = ConverterInputStatus::endOfStream;
            const PCMBuffer* in = input(wanted, status);
            if (status == ConverterInputStatus::endOfStream) {
                inputEnded_ = true;
                continue;
            }
            if (status == ConverterInputStatus::noDataNow || !in) {
                return output.frameLength() > 0 ? ConverterOutputStatus::haveData
                                                : ConverterOutputStatus::inputRanDry;
            }
            if (!(in->format() == from_)) throw MediaError("Input buffer is not in the converter's input format");
            takeInput(*in);
        }
        return ConverterOutputStatus::haveData;
    } catch (...) {
        error = std::current_exception();
        return ConverterOutputStatus::error;
    }
}

}  // namespace zov::platform::media
