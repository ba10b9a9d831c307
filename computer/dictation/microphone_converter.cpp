// Microphone buffers as 16 kHz mono for the recognisers.
#include "computer/dictation/microphone_converter.hpp"

#include "platform/audio_capture/audio_capture.hpp"
#include "platform/base/error.hpp"
#include "platform/media/converter.hpp"

#include <algorithm>

namespace zov::computer {

MicrophoneConverter::MicrophoneConverter(double inputRate, double outputRate) : in_(inputRate), out_(outputRate) {
    if (!platform::media::AudioFormat::standard(inputRate, 1) || !platform::media::AudioFormat::standard(outputRate, 1))
        throw zov::Error("Couldn't configure the microphone.");
}

MicrophoneConverter::~MicrophoneConverter() = default;

double MicrophoneConverter::delay() const { return converter_ ? converter_->delay() : 0.0; }

std::vector<float> MicrophoneConverter::convert(const platform::audio_capture::Buffer& buffer) {
    namespace media = platform::media;
    if (buffer.channels.empty() || buffer.channels.size() > 64) return {};
    std::size_t frames = buffer.frames();
    for (const auto& ch : buffer.channels) frames = std::min(frames, ch.size());
    if (frames == 0) return {};
    if (!converter_ || channels_ != buffer.channels.size()) {
        // A new channel count is a new input format (the hardware's own never changes within a capture).
        channels_ = buffer.channels.size();
        auto from = media::AudioFormat::standard(in_, static_cast<std::uint32_t>(channels_));
        auto to = media::AudioFormat::standard(out_, 1);
        converter_ = from && to ? media::Converter::make(*from, *to) : nullptr;
        if (!converter_) return {};
    }
    auto input = media::PCMBuffer::make(converter_->inputFormat(), static_cast<std::uint32_t>(frames));
    const double capacity = out_ / in_ * static_cast<double>(frames);
    if (!input || !(capacity < 1e8)) return {};
    for (std::size_t c = 0; c < channels_; ++c)
        std::copy_n(buffer.channels[c].data(), frames, input->floatChannelData()[c]);
    input->setFrameLength(static_cast<std::uint32_t>(frames));
    auto output = media::PCMBuffer::make(converter_->outputFormat(), static_cast<std::uint32_t>(capacity) + 1024);
    if (!output) return {};
    // The buffer on the first call, "nothing now" after: one buffer per
    // conversion, the filter's state kept for the next.
    bool handed = false;
    std::exception_ptr error;
    const auto status = converter_->convert(*output, error,
                                            [&](std::uint32_t, media::ConverterInputStatus& s) -> const media::PCMBuffer* {
                                                if (handed) {
                                                    s = media::ConverterInputStatus::noDataNow;
                                                    return nullptr;
                                                }
                                                handed = true;
                                                s = media::ConverterInputStatus::haveData;
                                                return &*input;
                                            });
    if (status == media::ConverterOutputStatus::error || output->frameLength() == 0) return {};
    const float* samples = output->floatChannelData()[0];
    return std::vector<float>(samples, samples + output->frameLength());
}

}  // namespace zov::computer
