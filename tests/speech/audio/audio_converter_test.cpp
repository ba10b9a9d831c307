#include "speech/audio/audio_converter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "platform/media/audio_file.hpp"
#include "tests/speech/audio/fixtures.hpp"

namespace zov::speech {
namespace {

namespace media = platform::media;
using test::q;
using test::run;

double rms(const std::vector<float>& v) {
    double s = 0;
    for (float x : v) s += double(x) * x;
    return v.empty() ? 0 : std::sqrt(s / v.size());
}

double rmsDiff(const std::vector<float>& a, const std::vector<float>& b) {
    std::vector<float> d(std::min(a.size(), b.size()));
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = a[i] - b[i];
    return rms(d);
}

TEST(AudioConverter, SpeechFileAgreesWithSoxResampling) {
    test::TempDir dir;
    test::speak("the quick brown fox jumps over the lazy dog", dir / "speech.wav");
    run("sox " + q(dir / "speech.wav") + " -r 16000 -e float -b 32 -t raw " + q(dir / "sox.raw"));
    const auto reference = test::readRawFloats(dir / "sox.raw");

    AudioConverter converter;
    const auto ours = converter.resampleAudioFile(dir / "speech.wav");
    EXPECT_EQ(ours.size(), reference.size());
    ASSERT_GT(rms(reference), 0.01);
    EXPECT_LT(rmsDiff(ours, reference), 0.01 * rms(reference));

    // The path form and the array form agree with the file form.
    media::AudioFile file(dir / "speech.wav");
    auto buffer = media::PCMBuffer::make(file.processingFormat(), 1 << 20);
    file.read(*buffer, 1 << 20);
    const auto raw = AudioConverter::extractFloatArray(*buffer);
    const auto fromArray = converter.resample(raw, 22050);
    EXPECT_EQ(fromArray.size(), ours.size());
    EXPECT_LT(rmsDiff(fromArray, ours), 1e-4);
}

TEST(AudioConverter, EveryContainerAndChannelCountComesBackMono) {
    test::TempDir dir;
    test::speak("testing one two three", dir / "speech.wav");
    // Stereo with different channels: left is speech, right is silence, so the
    // mono result must be half the speech (the average of the channels).
    run("sox " + q(dir / "speech.wav") + " -r 44100 -c 2 " + q(dir / "stereo.wav") + " remix 1 0");
    run("ffmpeg -y -i " + q(dir / "stereo.wav") + " -b:a 192k " + q(dir / "stereo.mp3"));
    run("ffmpeg -y -i " + q(dir / "stereo.wav") + " -c:a aac -b:a 192k " + q(dir / "stereo.m4a"));
    run("sox " + q(dir / "speech.wav") + " -b 8 -e unsigned-integer " + q(dir / "eight.wav"));
    run("sox " + q(dir / "speech.wav") + " -r 16000 -e float -b 32 -t raw " + q(dir / "mono16k.raw"));
    const auto reference = test::readRawFloats(dir / "mono16k.raw");
    const double expectedSeconds = reference.size() / 16000.0;

    AudioConverter converter;
    struct Case {
        const char* file;
        double gain;       // expected level against the mono reference
        double tolerance;  // seconds of length difference allowed (codec padding)
    };
    for (const Case& c : {Case{"stereo.wav", 0.5, 0.0001}, Case{"stereo.mp3", 0.5, 0.06},
                          Case{"stereo.m4a", 0.5, 0.06}, Case{"eight.wav", 1.0, 0.0001}}) {
        SCOPED_TRACE(c.file);
        const auto samples = converter.resampleAudioFile(dir / c.file);
        EXPECT_NEAR(samples.size() / 16000.0, expectedSeconds, c.tolerance);
        EXPECT_NEAR(rms(samples) / rms(reference), c.gain, 0.05);
    }
    // The lossless stereo file is exactly half the mono reference.
    const auto stereo = converter.resampleAudioFile(dir / "stereo.wav");
    std::vector<float> half(reference.size());
    for (std::size_t i = 0; i < half.size(); ++i) half[i] = reference[i] * 0.5f;
    EXPECT_LT(rmsDiff(stereo, half), 0.01 * rms(half));
}

// A byte source that fails after handing out a number of bytes.
class FailingSource : public media::ByteSource {
public:
    FailingSource(std::string bytes, std::size_t failAfter) : bytes_(std::move(bytes)), failAfter_(failAfter) {}
    std::size_t read(std::uint8_t* data, std::size_t size) override {
        if (position_ >= failAfter_) throw zov::Error("Input/output error on the test source");
        size = std::min({size, bytes_.size() - position_, failAfter_ - position_});
        std::memcpy(data, bytes_.data() + position_, size);
        position_ += size;
        return size;
    }
    bool seek(std::int64_t position) override {
        if (position < 0 || position > static_cast<std::int64_t>(bytes_.size())) return false;
        position_ = static_cast<std::size_t>(position);
        return true;
    }
    std::int64_t size() override { return static_cast<std::int64_t>(bytes_.size()); }

private:
    std::string bytes_;
    std::size_t failAfter_;
    std::size_t position_ = 0;
};

TEST(AudioConverter, ReadFailureAfterTheFirstChunkIsAnErrorNotShortAudio) {
    test::TempDir dir;
    run("sox -n -r 16000 -c 1 -b 16 " + q(dir / "tone.wav") + " synth 5 sine 440");
    const std::string bytes = zov::readFile(dir / "tone.wav");
    AudioConverter converter;
    for (bool resampled : {false, true}) {
        SCOPED_TRACE(resampled);
        auto c = resampled ? AudioConverter::withSampleRate(8000) : converter;
        // Fails about 2.5 s into the file, well after the first one-second chunk.
        media::AudioFile failing(std::make_unique<FailingSource>(bytes, 44 + 80000), "tone.wav");
        try {
            c.resampleAudioFile(failing);
            FAIL() << "expected a read error";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find("Input/output error on the test source"), std::string::npos)
                << e.what();
        }
        media::AudioFile whole(std::make_unique<FailingSource>(bytes, bytes.size() + 1), "tone.wav");
        EXPECT_EQ(c.resampleAudioFile(whole).size(), resampled ? 40000u : 80000u);
    }
    // A failure on the very first read fails too.
    EXPECT_THROW(media::AudioFile(std::make_unique<FailingSource>(bytes, 0), "tone.wav"), media::MediaError);
}

TEST(AudioConverter, ArraysAndBuffers) {
    AudioConverter converter;
    EXPECT_TRUE(converter.resample({}, 44100).empty());
    const std::vector<float> same = {0.1f, -0.2f, 0.3f};
    EXPECT_EQ(converter.resample(same, 16000), same);

    // Already in the target format: a copy of the first channel.
    auto mono = media::PCMBuffer::make(*media::AudioFormat::standard(16000, 1), 8);
    mono->setFrameLength(3);
    std::copy(same.begin(), same.end(), mono->floatChannelData()[0]);
    EXPECT_EQ(converter.resampleBuffer(*mono), same);

    // Four channels at 48 kHz: linear fallback, averages, F / 3 samples.
    const std::uint32_t frames = 3001;
    auto four = media::PCMBuffer::make(*media::AudioFormat::standard(48000, 4), frames);
    four->setFrameLength(frames);
    for (std::uint32_t i = 0; i < frames; ++i)
        for (int c = 0; c < 4; ++c) four->floatChannelData()[c][i] = float(c + 1) * 0.01f * float(i % 7);
    const auto down = converter.resampleBuffer(*four);
    ASSERT_EQ(down.size(), frames / 3);
    for (std::size_t i = 0; i < down.size(); ++i)
        EXPECT_FLOAT_EQ(down[i], 0.025f * float((3 * i) % 7)) << i;
    const auto same48 = AudioConverter::withSampleRate(48000).resampleBuffer(*four);
    ASSERT_EQ(same48.size(), frames);
    EXPECT_FLOAT_EQ(same48[5], 0.025f * 5);

    // Interleaved 16-bit stereo through the platform converter: averaged.
    auto s16 = media::PCMBuffer::make(*media::AudioFormat::make(media::CommonFormat::int16, 16000, 2, true), 4000);
    s16->setFrameLength(4000);
    for (int i = 0; i < 4000; ++i) {
        s16->int16ChannelData()[0][2 * i] = 16384;
        s16->int16ChannelData()[0][2 * i + 1] = 0;
    }
    const auto averaged = converter.resampleBuffer(*s16);
    ASSERT_EQ(averaged.size(), 4000u);
    EXPECT_NEAR(averaged[2000], 0.25f, 1e-4);

    // The same through a sample buffer, at another rate.
    auto wide = media::PCMBuffer::make(*media::AudioFormat::standard(32000, 1), 32000);
    wide->setFrameLength(32000);
    for (int i = 0; i < 32000; ++i) wide->floatChannelData()[0][i] = 0.5f * std::sin(2 * M_PI * 300 * i / 32000.0);
    const auto viaSampleBuffer = converter.resampleSampleBuffer(media::SampleBuffer::from(*wide));
    EXPECT_NEAR(double(viaSampleBuffer.size()), 16000, 2);
    EXPECT_NEAR(rms(viaSampleBuffer), 0.5 / std::sqrt(2.0), 0.01);
}

TEST(AudioConverter, SampleBufferErrors) {
    AudioConverter converter;
    media::SampleBuffer none;
    try {
        converter.resampleSampleBuffer(none);
        FAIL();
    } catch (const AudioConverterError& e) {
        EXPECT_EQ(e.kind(), AudioConverterError::Case::sampleBufferFormatMissing);
        EXPECT_STREQ(e.what(), "Sample buffer is missing a valid audio format description.");
    }
    media::SampleBuffer odd;
    odd.formatDescription = media::FormatDescription{media::StreamDescription{16000, 1, 24, false, true}};
    try {
        converter.extractAVAudioPCMBuffer(odd);
        FAIL();
    } catch (const AudioConverterError& e) {
        EXPECT_EQ(e.kind(), AudioConverterError::Case::failedToCreateSourceFormat);
    }
    media::SampleBuffer shortData;
    shortData.formatDescription = media::FormatDescription{media::StreamDescription{16000, 1, 32, true, true}};
    shortData.numSamples = 10;
    shortData.data.resize(8);
    try {
        converter.extractAVAudioPCMBuffer(shortData);
        FAIL();
    } catch (const AudioConverterError& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to copy samples from CMSampleBuffer (status: -12736)");
    }
    EXPECT_STREQ(AudioConverterError::conversionFailed(nullptr).what(), "Audio conversion failed: Unknown error");
}

TEST(AudioWAV, HeaderAndSampleMapping) {
    const auto empty = AudioWAV::data({}, 16000, false);
    ASSERT_EQ(empty.size(), 44u);
    auto u32 = [](const std::vector<std::uint8_t>& b, std::size_t at) {
        return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
    };
    auto s16 = [](const std::vector<std::uint8_t>& b, std::size_t i) {
        return static_cast<std::int16_t>(b[44 + 2 * i] | (b[45 + 2 * i] << 8));
    };
    EXPECT_EQ(std::string(empty.begin(), empty.begin() + 4), "RIFF");
    EXPECT_EQ(u32(empty, 4), 36u);
    EXPECT_EQ(std::string(empty.begin() + 8, empty.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(u32(empty, 24), 16000u);
    EXPECT_EQ(u32(empty, 28), 32000u);
    EXPECT_EQ(std::string(empty.begin() + 36, empty.begin() + 40), "data");
    EXPECT_EQ(u32(empty, 40), 0u);

    const std::vector<float> plain = {0.5f, 1.0f, -1.0f, 2.0f, -3.0f, NAN};
    const auto b = AudioWAV::data(plain, 24000.7, false);
    EXPECT_EQ(u32(b, 24), 24000u);
    EXPECT_EQ(u32(b, 28), 48001u);
    EXPECT_EQ(u32(b, 40), 12u);
    const std::int16_t expected[] = {16383, 32767, -32767, 32767, -32767, 32767};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(s16(b, i), expected[i]) << i;

    const auto n = AudioWAV::data(std::vector<float>{0.25f, -0.125f}, 16000, true);
    EXPECT_EQ(s16(n, 0), 32767);
    EXPECT_EQ(s16(n, 1), -16383);
    const auto zeros = AudioWAV::data(std::vector<float>{0.0f, 0.0f}, 16000, true);
    EXPECT_EQ(s16(zeros, 0), 0);

    EXPECT_THROW(AudioWAV::data({}, -1, false), zov::Error);
    EXPECT_THROW(AudioWAV::data({}, INFINITY, false), zov::Error);
    EXPECT_THROW(AudioWAV::data({}, 3e9, false), zov::Error);
}

}  // namespace
}  // namespace zov::speech
