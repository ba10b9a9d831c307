#include "speech/audio/sample_source.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "speech/audio/audio_converter.hpp"
#include "tests/speech/audio/fixtures.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, std::uint16_t v) {
    b.push_back(v & 0xFF);
    b.push_back(v >> 8);
}
void put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}
void tag(Bytes& b, const char* t) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(t[i]));
}

// A WAV file made by hand so the chunk layout is exactly what the case needs.
struct Wav {
    std::uint16_t code = 1, channels = 1, bits = 16;
    std::uint32_t rate = 16000;
    bool extensible = false;
    bool listChunk = false;
    bool oddChunk = false;
    std::int64_t declaredExtra = 0;  // added to the data size field
    std::vector<std::int16_t> samples;

    Bytes bytes() const {
        Bytes b;
        b.reserve(128 + samples.size() * 2);
        tag(b, "RIFF");
        put32(b, 0);
        tag(b, "WAVE");
        tag(b, "fmt ");
        put32(b, extensible ? 40 : 16);
        put16(b, extensible ? 0xFFFE : code);
        put16(b, channels);
        put32(b, rate);
        put32(b, rate * channels * bits / 8);
        put16(b, channels * bits / 8);
        put16(b, bits);
        if (extensible) {
            put16(b, 22);
            put16(b, bits);
            put32(b, 4);
            put16(b, code);  // sub-format starts with the PCM code
            for (int i = 0; i < 14; ++i) b.push_back(0);
        }
        if (listChunk) {
            tag(b, "LIST");
            put32(b, 6);
            tag(b, "INFO");
            b.push_back('x');
            b.push_back('y');
        }
        if (oddChunk) {
            tag(b, "junk");
            put32(b, 3);
            for (std::uint8_t v : {1, 2, 3, 0}) b.push_back(v);  // three bytes and the pad byte
        }
        tag(b, "data");
        put32(b, static_cast<std::uint32_t>(samples.size() * 2 + declaredExtra));
        for (auto s : samples) put16(b, static_cast<std::uint16_t>(s));
        const auto riff = static_cast<std::uint32_t>(b.size() - 8);
        for (int i = 0; i < 4; ++i) b[4 + i] = (riff >> (8 * i)) & 0xFF;
        return b;
    }
};

std::vector<std::int16_t> ramp(int n) {
    std::vector<std::int16_t> s(n);
    for (int i = 0; i < n; ++i) s[i] = static_cast<std::int16_t>((i * 37) % 20000 - 10000);
    s[0] = -32768;
    s[1] = 32767;
    return s;
}

TEST(PcmWavLayout, AcceptsOnlyMono16BitPcmAtTheRate) {
    Wav base;
    base.samples = ramp(100);
    base.listChunk = true;
    const auto layout = PcmWavLayout::parse(base.bytes(), 16000);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->sampleCount, 100);
    EXPECT_EQ(layout->dataOffset, 44 + 14);

    struct Case {
        const char* name;
        Wav wav;
        std::int64_t rate;
        std::optional<std::int64_t> count;
    };
    auto with = [&](auto edit) {
        Wav w = base;
        edit(w);
        return w;
    };
    const Case cases[] = {
        {"other rate asked", base, 24000, std::nullopt},
        {"stereo", with([](Wav& w) { w.channels = 2; }), 16000, std::nullopt},
        {"24-bit", with([](Wav& w) { w.bits = 24; }), 16000, std::nullopt},
        {"float", with([](Wav& w) { w.code = 3; w.bits = 32; }), 16000, std::nullopt},
        {"extensible PCM", with([](Wav& w) { w.extensible = true; }), 16000, 100},
        {"odd chunk skipped with pad", with([](Wav& w) { w.oddChunk = true; }), 16000, 100},
        {"unfinished recording", with([](Wav& w) { w.declaredExtra = 1000; }), 16000, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = PcmWavLayout::parse(c.wav.bytes(), c.rate);
        EXPECT_EQ(got.has_value(), c.count.has_value());
        if (got && c.count) {
            EXPECT_EQ(got->sampleCount, *c.count);
        }
    }
    EXPECT_FALSE(PcmWavLayout::parse(Bytes{'R', 'I', 'F', 'F'}, 16000));
    Bytes noFormat;
    noFormat.reserve(64);
    tag(noFormat, "RIFF");
    put32(noFormat, 20);
    tag(noFormat, "WAVE");
    tag(noFormat, "data");
    put32(noFormat, 4);
    put32(noFormat, 0);
    EXPECT_FALSE(PcmWavLayout::parse(noFormat, 16000));
}

TEST(DiskBackedAudioSampleSource, InPlaceWavAndCopyClamping) {
    test::TempDir dir;
    Wav wav;
    wav.samples = ramp(1000);
    wav.listChunk = true;
    test::writeBytes(dir / "in.WAV", wav.bytes());
    AudioSourceFactory factory;
    auto made = factory.makeDiskBackedSource(dir / "in.WAV", 16000);
    const auto& source = made.source;
    EXPECT_FALSE(source.temporaryFileURL());
    ASSERT_EQ(source.sampleCount(), 1000);
    ASSERT_TRUE(std::holds_alternative<DiskBackedAudioSampleSource::Pcm16>(source.encoding()));

    std::vector<float> out(12, 7.0f);
    source.copySamples(out.data(), -5, 10);
    EXPECT_FLOAT_EQ(out[0], -1.0f);
    EXPECT_FLOAT_EQ(out[1], 32767.0f / 32768.0f);
    EXPECT_FLOAT_EQ(out[9], wav.samples[9] / 32768.0f);
    EXPECT_EQ(out[10], 7.0f);
    std::fill(out.begin(), out.end(), 7.0f);
    source.copySamples(out.data(), 1000, 5);
    EXPECT_EQ(out[0], 7.0f);
    source.copySamples(out.data(), 995, 12);
    EXPECT_FLOAT_EQ(out[4], wav.samples[999] / 32768.0f);
    EXPECT_EQ(out[5], 7.0f);

    ArrayAudioSampleSource array({1, 2, 3});
    std::fill(out.begin(), out.end(), 7.0f);
    array.copySamples(out.data(), -1, 10);
    EXPECT_EQ(out[2], 3.0f);
    EXPECT_EQ(out[3], 7.0f);
    array.copySamples(out.data(), 0, 0);

    // The file shrinks under the source: reads give zeros, never a fault.
    fs::resize_file(dir / "in.WAV", 100);
    std::fill(out.begin(), out.end(), 7.0f);
    source.copySamples(out.data(), 500, 10);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], 0.0f);

    // Same bytes with another extension, or at another rate: converted.
    test::writeBytes(dir / "in.pcm", wav.bytes());
    auto converted = factory.makeDiskBackedSource(dir / "in.pcm", 16000).source;
    ASSERT_TRUE(converted.temporaryFileURL());
    EXPECT_TRUE(fs::exists(*converted.temporaryFileURL()));
    EXPECT_EQ(converted.sampleCount(), 1000);
    converted.copySamples(out.data(), 0, 2);
    EXPECT_FLOAT_EQ(out[0], -1.0f);
    converted.cleanup();
    EXPECT_FALSE(fs::exists(*converted.temporaryFileURL()));
    converted.cleanup();
}

TEST(DiskBackedAudioSampleSource, StreamingConversionThroughATemporaryFile) {
    test::TempDir dir;
    test::TempDir tmp;
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    test::run("sox -n -r 44100 -c 2 " + test::q(dir / "stereo.wav") + " synth 2 sine 300 sine 500");
    AudioSourceFactory factory;
    auto made = factory.makeDiskBackedSource(dir / "stereo.wav", 16000);
    const auto name = made.source.temporaryFileURL()->filename().string();
    EXPECT_EQ(made.source.temporaryFileURL()->parent_path(), tmp.path());
    EXPECT_TRUE(name.starts_with("pexlaaudio-streaming-") && name.ends_with(".raw")) << name;
    EXPECT_EQ(made.source.sampleCount(), 32000);
    EXPECT_GE(made.loadDuration, 0.0);
    std::vector<float> all(32000);
    made.source.copySamples(all.data(), 0, 32000);
    const auto direct = AudioConverter().resampleAudioFile(dir / "stereo.wav");
    ASSERT_EQ(direct.size(), all.size());
    double diff = 0;
    for (std::size_t i = 1000; i < 31000; ++i) diff = std::max(diff, double(std::fabs(all[i] - direct[i])));
    EXPECT_LT(diff, 0.01);
    made.source.cleanup();

    // A file that is not audio.
    test::writeBytes(dir / "notes.txt", Bytes{'h', 'e', 'l', 'l', 'o'});
    try {
        factory.makeDiskBackedSource(dir / "notes.txt", 16000);
        FAIL();
    } catch (const AudioSourceError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("Processing failed: Streaming audio source creation failed: "))
            << e.what();
    }
    // A conversion that fails part-way leaves no temporary file behind.
    struct Failing : platform::media::ByteSource {
        std::string bytes;
        std::size_t at = 0;
        std::size_t read(std::uint8_t* d, std::size_t n) override {
            if (at > 100000) throw zov::Error("disk went away");
            n = std::min(n, bytes.size() - at);
            std::memcpy(d, bytes.data() + at, n);
            at += n;
            return n;
        }
        bool seek(std::int64_t p) override {
            at = static_cast<std::size_t>(p);
            return true;
        }
        std::int64_t size() override { return static_cast<std::int64_t>(bytes.size()); }
    };
    auto failing = std::make_unique<Failing>();
    failing->bytes = zov::readFile(dir / "stereo.wav");
    platform::media::AudioFile file(std::move(failing), "stereo.wav");
    try {
        factory.makeDiskBackedSource(file, 16000);
        FAIL();
    } catch (const AudioSourceError& e) {
        EXPECT_NE(std::string(e.what()).find("Failed while reading audio: "), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("disk went away"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(fs::is_empty(tmp.path()));
    ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace zov::speech
