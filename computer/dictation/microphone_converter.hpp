#pragma once
#include <cstddef>
#include <memory>
#include <vector>

namespace zov::platform::media {
class Converter;
}  // namespace zov::platform::media

namespace zov::platform::audio_capture {
struct Buffer;
}  // namespace zov::platform::audio_capture

namespace zov::computer {

// Turns microphone buffers into 16 kHz mono for the recognisers: channels
// averaged, then resampled by a band-limited streaming converter whose filter
// state carries from buffer to buffer (it is never told the input ended), so
// the buffers of one capture join without seams and nothing above the new
// Nyquist frequency folds back into speech.
class MicrophoneConverter {
public:
    // Throws "Couldn't configure the microphone." for rates that cannot be converted.
    explicit MicrophoneConverter(double inputRate, double outputRate = 16000);
    ~MicrophoneConverter();
    std::vector<float> convert(const platform::audio_capture::Buffer& buffer);
    // Output samples that the buffers so far still owe (the filter's delay).
    double delay() const;

private:
    double in_, out_;
    std::size_t channels_ = 0;
    std::unique_ptr<platform::media::Converter> converter_;
};

}  // namespace zov::computer
