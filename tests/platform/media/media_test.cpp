#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/base/util.hpp"
#include "platform/media/audio.hpp"
#include "platform/media/audio_file.hpp"
#include "platform/media/converter.hpp"
#include "platform/media/decoding.hpp"
#include "platform/media/transcode.hpp"

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace zov::platform::media {
namespace {

namespace fs = std::filesystem;

struct Dir {
    fs::path path = fs::temp_directory_path() / ("zov-media-test-" + zov::uuidString());
    Dir() { fs::create_directories(path); }
    ~Dir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

void runQuietly(const std::string& command) { ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command; }

std::vector<std::vector<float>> readAll(AudioFile& file) {
    auto buffer = PCMBuffer::make(file.processingFormat(), 3000);
    std::vector<std::vector<float>> channels(file.processingFormat().channelCount);
    while (file.read(*buffer, 3000) > 0)
        for (std::size_t c = 0; c < channels.size(); ++c)
            channels[c].insert(channels[c].end(), buffer->floatChannelData()[c],
                               buffer->floatChannelData()[c] + buffer->frameLength());
    return channels;
}

TEST(AudioFile, DecodesContainersToFloatAtTheFileRate) {
    Dir dir;
    const std::string base = (dir.path / "tone.wav").string();
    runQuietly("sox -n -r 22050 -c 2 -b 16 '" + base + "' synth 1.5 sine 440 sine 880");
    runQuietly("ffmpeg -y -i '" + base + "' '" + (dir.path / "tone.mp3").string() + "'");
    runQuietly("ffmpeg -y -i '" + base + "' -c:a aac '" + (dir.path / "tone.m4a").string() + "'");
    runQuietly("sox '" + base + "' -b 8 -e unsigned-integer -c 1 '" + (dir.path / "eight.wav").string() + "'");
    struct Case {
        const char* name;
        std::uint32_t channels;
        double seconds, slack;
    };
    for (const Case& c : {Case{"tone.wav", 2, 1.5, 0}, Case{"tone.mp3", 2, 1.5, 0.06}, Case{"tone.m4a", 2, 1.5, 0.06},
                          Case{"eight.wav", 1, 1.5, 0}}) {
        SCOPED_TRACE(c.name);
        AudioFile file(dir.path / c.name);
        EXPECT_EQ(file.processingFormat(), *AudioFormat::standard(22050, c.channels));
        const auto channels = readAll(file);
        EXPECT_NEAR(channels[0].size() / 22050.0, c.seconds, c.slack + 1e-9);
        EXPECT_EQ(file.framePosition(), static_cast<std::int64_t>(channels[0].size()));
        double peak = 0;
        for (float v : channels[0]) peak = std::max(peak, double(std::fabs(v)));
        // Scaled into -1 ... 1 whatever the stored sample type.
        EXPECT_GT(peak, 0.3);
        EXPECT_LE(peak, 1.0);
    }
    EXPECT_THROW(AudioFile(dir.path / "missing.wav"), MediaError);
    zov::atomicWriteFile(dir.path / "text.wav", "not audio at all");
    EXPECT_THROW(AudioFile(dir.path / "text.wav"), MediaError);
}

// A 16-bit mono WAV with the given header rate and `frames` frames of silence.
std::string wavBytes(std::uint32_t rate, std::uint32_t frames) {
    std::string b;
    auto put32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF); };
    auto put16 = [&](std::uint16_t v) { for (int i = 0; i < 2; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF); };
    b += "RIFF";
    put32(36 + frames * 2);
    b += "WAVEfmt ";
    put32(16);
    put16(1);
    put16(1);
    put32(rate);
    put32(rate * 2);
    put16(2);
    put16(16);
    b += "data";
    put32(frames * 2);
    b += std::string(frames * 2, '\0');
    return b;
}

TEST(AudioFile, RefusesImplausibleRatesAndReadsEmptyFiles) {
    Dir dir;
    struct Case {
        std::uint32_t rate;
        bool opens;
    };
    for (const Case& c : {Case{1, false}, Case{999, false}, Case{1000, true}, Case{768000, true}, Case{768001, false},
                          Case{4000000, false}}) {
        const fs::path path = dir.path / ("rate" + std::to_string(c.rate) + ".wav");
        zov::atomicWriteFile(path, wavBytes(c.rate, 800));
        if (c.opens) {
            AudioFile file(path);
            EXPECT_EQ(readAll(file)[0].size(), 800u) << c.rate;
        } else {
            try {
                AudioFile file(path);
                ADD_FAILURE() << c.rate << " Hz opened";
            } catch (const MediaError& e) {
                EXPECT_NE(std::string(e.what()).find("sample rate " + std::to_string(c.rate) + " Hz"), std::string::npos)
                    << e.what();
            }
        }
    }
    // No frames at all: reading gives nothing, and never copies from nowhere.
    zov::atomicWriteFile(dir.path / "empty.wav", wavBytes(16000, 0));
    AudioFile empty(dir.path / "empty.wav");
    EXPECT_TRUE(readAll(empty)[0].empty());
    EXPECT_EQ(empty.framePosition(), 0);
}

// MPEG audio frames each carry their own header: joined streams change
// channels or rate in the middle. A file opened for reading keeps the first
// frame's channels and refuses a rate change; the decoder of the media
// readers and the audio export resample whatever comes. (Once a mono frame
// after stereo ones made the converters read a channel that was not there.)
TEST(AudioFile, FollowsFormatChangesWithinAStream) {
    Dir dir;
    auto part = [&](const std::string& name, int rate, int channels) {
        const std::string path = (dir.path / name).string();
        runQuietly("ffmpeg -y -f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(rate) +
                   ":duration=0.5 -ac " + std::to_string(channels) + " '" + path + "'");
        return zov::readFile(path);
    };
    const std::string mono = part("mono.mp2", 16000, 1), stereo = part("stereo.mp2", 16000, 2),
                      faster = part("faster.mp2", 22050, 1);
    struct Case {
        const char* name;
        std::string bytes;
        std::uint32_t channels;  // read by AudioFile; 0: refused
    };
    for (const Case& c : {Case{"mono-stereo.mp2", mono + stereo, 1}, Case{"stereo-mono.mp2", stereo + mono, 2},
                          Case{"rate-change.mp2", mono + faster, 0}}) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir.path / c.name;
        zov::atomicWriteFile(path, c.bytes);
        AudioFile file(path);
        if (c.channels == 0) {
            try {
                readAll(file);
                ADD_FAILURE() << "read through a rate change";
            } catch (const MediaError& e) {
                EXPECT_NE(std::string(e.what()).find("sample rate changes"), std::string::npos) << e.what();
            }
        } else {
            EXPECT_EQ(file.processingFormat(), *AudioFormat::standard(16000, c.channels));
            const auto channels = readAll(file);
            EXPECT_NEAR(channels[0].size() / 16000.0, 1.0, 0.1);
            double late = 0;  // the second half holds the tone too
            for (std::size_t i = channels[0].size() * 3 / 4; i < channels[0].size(); ++i)
                late = std::max(late, double(std::fabs(channels[c.channels - 1][i])));
            EXPECT_GT(late, 0.05);
        }

        AudioSource source(path, 0, 16000, 2);
        std::size_t frames = 0;
        source.readAll([&](const float*, int n) { frames += static_cast<std::size_t>(n); });
        EXPECT_NEAR(frames / 16000.0, 1.0, 0.1);

        AudioEncoding wav;
        wav.encoder = "pcm_s16le";
        wav.muxer = "wav";
        wav.sampleFormat = AV_SAMPLE_FMT_S16;
        wav.rate = [](int) { return 16000; };
        const fs::path out = dir.path / (std::string(c.name) + ".wav");
        transcodeAudioTrack(path, out, wav);
        AudioFile exported(out);
        EXPECT_NEAR(readAll(exported)[0].size() / 16000.0, 1.0, 0.1);
    }
}

TEST(Converter, KeepsStateAcrossBuffersAndMixesToMono) {
    // Stereo int16 interleaved at 48 kHz, fed in uneven pieces, equals one pass.
    const auto in = *AudioFormat::make(CommonFormat::int16, 48000, 2, true);
    const auto out = *AudioFormat::standard(16000, 1);
    const std::uint32_t frames = 48000;
    auto source = *PCMBuffer::make(in, frames);
    source.setFrameLength(frames);
    for (std::uint32_t i = 0; i < frames; ++i) {
        source.int16ChannelData()[0][2 * i] = static_cast<std::int16_t>(12000 * std::sin(0.05 * i));
        source.int16ChannelData()[0][2 * i + 1] = static_cast<std::int16_t>(4000 * std::sin(0.05 * i));
    }
    auto convertInPieces = [&](std::vector<std::uint32_t> pieces) {
        auto converter = Converter::make(in, out);
        converter->setSampleRateConverterAlgorithm(SampleRateConverterAlgorithm::mastering);
        converter->setSampleRateConverterQuality(kConverterQualityMax);
        std::size_t piece = 0, at = 0;
        std::optional<PCMBuffer> chunk;
        Converter::InputBlock input = [&](std::uint32_t, ConverterInputStatus& status) -> const PCMBuffer* {
            if (at >= frames) {
                status = ConverterInputStatus::endOfStream;
                return nullptr;
            }
            const std::uint32_t n = std::min<std::uint32_t>(pieces[piece++ % pieces.size()], frames - at);
            chunk = *PCMBuffer::make(in, n);
            chunk->setFrameLength(n);
            std::memcpy(chunk->plane(0), source.plane(0) + at * 4, n * 4);
            at += n;
            status = ConverterInputStatus::haveData;
            return &*chunk;
        };
        std::vector<float> result;
        auto output = *PCMBuffer::make(out, 1500);
        for (;;) {
            output.setFrameLength(0);
            std::exception_ptr error;
            const auto status = converter->convert(output, error, input);
            EXPECT_NE(status, ConverterOutputStatus::error);
            result.insert(result.end(), output.floatChannelData()[0], output.floatChannelData()[0] + output.frameLength());
            // What came out and what the converter still owes make up all that went in.
            EXPECT_NEAR(static_cast<double>(result.size()) + converter->delay(), at / 3.0, 1e-6);
            if (status != ConverterOutputStatus::haveData) break;
        }
        return result;
    };
    const auto whole = convertInPieces({frames});
    const auto pieces = convertInPieces({1, 999, 4096, 77, 20000});
    ASSERT_EQ(whole.size(), 16000u);
    ASSERT_EQ(pieces.size(), whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i) ASSERT_NEAR(pieces[i], whole[i], 1e-5) << i;
    // Mono is the average: (12000 + 4000) / 2 / 32768 at the sine's peak.
    EXPECT_NEAR(*std::max_element(whole.begin() + 1000, whole.end() - 1000), 8000.0 / 32768, 0.01);

    // A buffer in another format is refused as an error, not a crash.
    auto converter = Converter::make(in, out);
    auto wrong = *PCMBuffer::make(*AudioFormat::standard(8000, 1), 100);
    std::exception_ptr error;
    EXPECT_EQ(converter->convert(wrong, error, {}), ConverterOutputStatus::error);
    EXPECT_TRUE(error);
    EXPECT_FALSE(Converter::make(in, AudioFormat{CommonFormat::float32, 0, 1, false}));
}

TEST(PCMBuffer, LayoutsAndSampleBufferCopies) {
    auto planar = *PCMBuffer::make(*AudioFormat::standard(16000, 3), 10);
    EXPECT_EQ(planar.frameLength(), 0u);
    planar.setFrameLength(50);
    EXPECT_EQ(planar.frameLength(), 10u);
    EXPECT_NE(planar.floatChannelData(), nullptr);
    EXPECT_EQ(planar.int16ChannelData(), nullptr);
    planar.floatChannelData()[2][9] = 0.5f;
    auto copy = planar;
    planar.floatChannelData()[2][9] = 0.0f;
    EXPECT_EQ(copy.floatChannelData()[2][9], 0.5f);

    const auto sb = SampleBuffer::from(copy);
    auto back = *PCMBuffer::make(copy.format(), 10);
    EXPECT_EQ(sb.copyPCMData(0, 10, back), SampleBuffer::kStatusOK);
    EXPECT_EQ(back.floatChannelData()[2][9], 0.5f);
    auto small = *PCMBuffer::make(copy.format(), 5);
    EXPECT_EQ(sb.copyPCMData(0, 10, small), SampleBuffer::kErrorArrayTooSmall);
    EXPECT_FALSE(AudioFormat::standard(0, 1));
    EXPECT_FALSE(AudioFormat::standard(16000, 0));
    EXPECT_EQ(AudioFormat::standard(16000, 1)->description(), "<1 ch, 16000 Hz, Float32>");
}

}  // namespace
}  // namespace zov::platform::media
