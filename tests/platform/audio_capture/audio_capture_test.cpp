#include "platform/audio_capture/audio_capture.hpp"
#include "platform/base/error.hpp"
#include "platform/base/util.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <future>

using namespace zov::platform::audio_capture;

namespace {

TEST(MemoryCapture, DeliversBuffersOnItsOwnThread) {
    std::vector<float> samples(5000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i);
    MemoryCapture mic(samples, 16000);
    std::vector<std::size_t> sizes;
    std::vector<float> got;
    std::thread::id caller = std::this_thread::get_id(), worker;
    ASSERT_TRUE(mic.start(2048, [&](const Buffer& b) {
        sizes.push_back(b.frames());
        got.insert(got.end(), b.channels[0].begin(), b.channels[0].end());
        worker = std::this_thread::get_id();
    }));
    mic.waitUntilDrained();
    mic.stop();
    EXPECT_EQ(sizes, (std::vector<std::size_t>{2048, 2048, 904}));
    EXPECT_EQ(got, samples);
    EXPECT_NE(worker, caller);
    EXPECT_FALSE(mic.isRunning());

    MemoryCapture::Options refused;
    refused.granted = false;
    MemoryCapture off({1, 2}, 16000, refused);
    std::promise<bool> answer;
    off.requestAccess([&](bool granted) { answer.set_value(granted); });
    EXPECT_FALSE(answer.get_future().get());
    EXPECT_FALSE(off.start(10, [](const Buffer&) {}));
    EXPECT_FALSE(shared()->start(10, [](const Buffer&) {}));  // no microphone by default
}

TEST(MemoryCapture, ReadsWavFiles) {
    auto path = std::filesystem::temp_directory_path() / ("zov-capture-" + zov::uuidString() + ".wav");
    std::vector<std::int16_t> pcm = {0, 16384, -16384, 32767};  // two stereo frames
    std::string data(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2);
    auto le32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    auto le16 = [](std::uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
    std::string fmt = le16(1) + le16(2) + le32(8000) + le32(8000 * 4) + le16(4) + le16(16);
    std::string wav = "RIFF" + le32(static_cast<std::uint32_t>(4 + 8 + fmt.size() + 8 + data.size())) + "WAVE" +
                      "fmt " + le32(static_cast<std::uint32_t>(fmt.size())) + fmt + "data" +
                      le32(static_cast<std::uint32_t>(data.size())) + data;
    std::ofstream(path, std::ios::binary) << wav;
    auto mic = MemoryCapture::fromWavFile(path, {});
    EXPECT_EQ(mic->sampleRate(), 8000);
    std::vector<float> got;
    mic->start(100, [&](const Buffer& b) { got = b.channels[0]; });
    mic->waitUntilDrained();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_FLOAT_EQ(got[0], 0.25f);
    EXPECT_NEAR(got[1], (-0.5f + 32767 / 32768.0f) / 2, 1e-6);
    std::ofstream(path, std::ios::binary) << "RIFF";
    EXPECT_THROW(MemoryCapture::fromWavFile(path, {}), zov::Error);
    std::filesystem::remove(path);
}

}  // namespace
