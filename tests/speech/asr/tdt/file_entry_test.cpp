// The file entries: small files are converted whole, files over the streaming
// threshold go through a disk-backed source to the chunked transcription.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/log/log.hpp"
#include "speech/audio/audio_converter.hpp"
#include "tests/speech/asr/tdt/fixtures.hpp"

namespace zov::speech::testing {
namespace {

class FileEntryTest : public ::testing::Test {
protected:
    TempDir dir;
    fs::path wav;
    std::shared_ptr<platform::log::RecordingSink> log = std::make_shared<platform::log::RecordingSink>();
    platform::log::ScopedSink scopedSink{log};

    void SetUp() override {
        auto samples = tone::synthesizeTokens({5, 6, 7, 8}, 5, 25);  // 2.72 s
        auto bytes = AudioWAV::data(samples, 16000, false);
        wav = dir.path() / "clip.wav";
        std::ofstream(wav, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<std::streamsize>(bytes.size()));
    }

    // Whether the last transcription went through the chunked path (and forget it).
    bool wentChunked() {
        const bool chunked = !log->matching("ChunkProcessor using worker pool").empty();
        log->clear();
        return chunked;
    }

    std::unique_ptr<AsrManager> manager(bool streaming, std::int64_t threshold) {
        auto m = std::make_unique<AsrManager>(
            ASRConfig(16000, TdtConfig::defaultConfig(), 1024, 4, streaming, threshold));
        m->loadModels(toneModels(dir.path()));
        return m;
    }
};

TEST_F(FileEntryTest, SmallFilesAreConvertedWhole) {
    auto m = manager(true, 480000);
    TdtDecoderState state = TdtDecoderState::make(2);
    auto r = m->transcribe(wav, state);
    EXPECT_EQ(r.text, "hello, world");
    EXPECT_FALSE(wentChunked());
    EXPECT_NEAR(r.duration, 34 * 1280 / 16000.0, 1e-9);
}

TEST_F(FileEntryTest, FilesOverTheThresholdGoThroughADiskBackedSource) {
    auto m = manager(true, 20000);
    TdtDecoderState state = TdtDecoderState::make(2);
    state.timeJump = 3;
    auto r = m->transcribe(wav, state);
    EXPECT_TRUE(wentChunked());
    EXPECT_EQ(r.text, "hello, world");
    EXPECT_EQ(state.timeJump, 3);
    // Streaming off: the same file is converted whole.
    auto whole = manager(false, 20000);
    EXPECT_EQ(whole->transcribe(wav, state).text, "hello, world");
    EXPECT_FALSE(wentChunked());
}

TEST_F(FileEntryTest, BuffersAreConvertedToSixteenKilohertzFirst) {
    auto m = manager(true, 480000);
    // The same tones at 48 kHz stereo reach the models as 16 kHz mono.
    auto at16 = tone::synthesizeTokens({1, 2}, 3, 3);
    const std::uint32_t frames = static_cast<std::uint32_t>(at16.size() * 3);
    auto buffer = platform::media::PCMBuffer::make(*platform::media::AudioFormat::standard(48000, 2), frames);
    ASSERT_TRUE(buffer);
    buffer->setFrameLength(frames);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float v = at16[i / 3];
        buffer->floatChannelData()[0][i] = v;
        buffer->floatChannelData()[1][i] = v;
    }
    TdtDecoderState state = TdtDecoderState::make(2);
    EXPECT_EQ(m->transcribe(*buffer, state).text, "the cat");
}

TEST_F(FileEntryTest, FailuresKeepTheirOwnErrors) {
    auto m = manager(true, 480000);
    TdtDecoderState state = TdtDecoderState::make(2);
    EXPECT_THROW(m->transcribe(dir.path() / "missing.wav", state), zov::Error);
    // A disk-backed source too short to decode.
    auto shortSamples = tone::synthesizeTokens({1}, 0, 1);
    auto bytes = AudioWAV::data(shortSamples, 16000, false);
    std::ofstream(dir.path() / "short.wav", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    try {
        m->transcribeDiskBacked(dir.path() / "short.wav", state);
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_EQ(e.kind(), ASRError::Case::invalidAudioData);
    }
    AsrManager empty;
    EXPECT_THROW(empty.transcribeDiskBacked(wav, state), ASRError);
}

}  // namespace
}  // namespace zov::speech::testing
