#pragma once
// Streaming PCM converter: sample format, layout, channel count and rate in
// one step (resampling by soxr), pulling input through a callback and keeping
// its filter state across calls until the input reports its end.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "platform/media/audio.hpp"

struct soxr;

namespace zov::platform::media {

enum class ConverterInputStatus { haveData, noDataNow, endOfStream };
enum class ConverterOutputStatus { haveData, inputRanDry, endOfStream, error };

// Sample-rate converter class: `normal` is soxr's high quality, `mastering`
// scales its precision with the quality (0 ... 127, 127 = very high).
enum class SampleRateConverterAlgorithm { normal, mastering };
inline constexpr int kConverterQualityMax = 127;

class Converter {
public:
    // Given the number of frames wanted, returns the next input buffer (in
    // the input format) and sets the status; the buffer must stay valid
    // until the next call.
    using InputBlock = std::function<const PCMBuffer*(std::uint32_t framesWanted, ConverterInputStatus& status)>;

    // nullptr when the two formats cannot be converted.
    static std::unique_ptr<Converter> make(const AudioFormat& from, const AudioFormat& to);
    ~Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    const AudioFormat& inputFormat() const { return from_; }
    const AudioFormat& outputFormat() const { return to_; }

    // Set before the first conversion.
    void setSampleRateConverterAlgorithm(SampleRateConverterAlgorithm algorithm) { algorithm_ = algorithm; }
    void setSampleRateConverterQuality(int quality) { quality_ = quality; }

    // Fills `output` (which must be in the output format) from its current
    // frame length up to its capacity. Returns haveData while more may come,
    // inputRanDry when the input had nothing now, endOfStream once the input
    // ended and everything was delivered (the buffer may still hold the last
    // frames), error with `error` set otherwise.
    ConverterOutputStatus convert(PCMBuffer& output, std::exception_ptr& error, const InputBlock& input);

    // Forgets buffered samples and the end of stream; the next conversion
    // starts afresh.
    void reset();

    // Output frames that the input so far still owes: held in the resampling
    // filter or not yet taken from the input.
    double delay() const;

private:
    Converter(const AudioFormat& from, const AudioFormat& to) : from_(from), to_(to) {}
    void setUp();
    void takeInput(const PCMBuffer& buffer);
    std::size_t writeOutput(PCMBuffer& output, const float* mixed, std::size_t frames);

    AudioFormat from_;
    AudioFormat to_;
    SampleRateConverterAlgorithm algorithm_ = SampleRateConverterAlgorithm::normal;
    int quality_ = 64;
    soxr* soxr_ = nullptr;
    bool ready_ = false;
    bool inputEnded_ = false;
    bool drained_ = false;
    // Input already mixed to the output channel count, interleaved floats,
    // not yet consumed by the resampler.
    std::vector<float> pending_;
    std::size_t pendingOffset_ = 0;  // frames
    std::vector<float> scratch_;
};

}  // namespace zov::platform::media
