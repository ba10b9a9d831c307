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
}

TEST(MemoryCapture, ChannelsFormatFailingStartAndDeviceChanges) {
    MemoryCapture stereo(MemoryCapture::Channels{{{1, 2, 3}, {4, 5, 6, 7}}}, 48000, {});
    EXPECT_EQ(stereo.format().sampleRate, 48000);
    EXPECT_EQ(stereo.format().channels, 2);
    std::vector<Buffer> got;
    ASSERT_TRUE(stereo.start(2, [&](const Buffer& b) { got.push_back(b); }));
    stereo.waitUntilDrained();
    ASSERT_EQ(got.size(), 2u);  // channels cut to the shortest
    EXPECT_EQ(got[0].channels, (std::vector<std::vector<float>>{{1, 2}, {4, 5}}));
    EXPECT_EQ(got[1].channels, (std::vector<std::vector<float>>{{3}, {6}}));

    MemoryCapture::Options broken;
    broken.canStart = false;
    broken.startError = "The device is busy.";
    MemoryCapture busy(std::vector<float>{0.5f}, 16000, broken);
    EXPECT_FALSE(busy.start(10, [](const Buffer&) {}));
    EXPECT_EQ(busy.lastError(), "The device is busy.");

    // Observers hear every change for as long as their token is kept.
    int first = 0, second = 0;
    auto a = stereo.observeConfigurationChange([&] { ++first; });
    auto b = stereo.observeConfigurationChange([&] { ++second; });
    stereo.changeDevice();
    b.reset();
    stereo.changeDevice();
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 1);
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
    MemoryCapture::Options both;
    both.keepChannels = true;
    auto stereo = MemoryCapture::fromWavFile(path, both);
    EXPECT_EQ(stereo->format().channels, 2);
    std::vector<std::vector<float>> channels;
    stereo->start(100, [&](const Buffer& b) { channels = b.channels; });
    stereo->waitUntilDrained();
    EXPECT_EQ(channels, (std::vector<std::vector<float>>{{0, -0.5f}, {0.5f, 32767 / 32768.0f}}));

    // A microphone scenario: the WAV itself, or a document naming it beside itself.
    const auto doc = path.parent_path() / (path.stem().string() + ".json");
    std::ofstream(doc) << R"({"wav": ")" + path.filename().string() + R"(", "granted": false, "realtime": false,
                             "start_error": "Input device unplugged."})";
    auto plain = scenarioCapture(path);
    EXPECT_EQ(plain->format().channels, 2);
    EXPECT_TRUE(plain->start(100, [](const Buffer&) {}));
    plain->stop();
    auto scripted = scenarioCapture(doc);
    std::promise<bool> answer;
    scripted->requestAccess([&](bool granted) { answer.set_value(granted); });
    EXPECT_FALSE(answer.get_future().get());
    EXPECT_FALSE(scripted->start(100, [](const Buffer&) {}));
    EXPECT_EQ(scripted->lastError(), "Input device unplugged.");
    std::ofstream(doc) << "{}";
    EXPECT_THROW(scenarioCapture(doc), zov::Error);
    std::filesystem::remove(doc);

    std::ofstream(path, std::ios::binary) << "RIFF";
    EXPECT_THROW(MemoryCapture::fromWavFile(path, {}), zov::Error);
    std::filesystem::remove(path);
}

TEST(MemoryCapture, WithoutAnyInputTheSharedCaptureHasNoFormat) {
    // The test runs with no sound server and no microphone scenario.
    if (std::getenv("ZOV_AUDIO_SCENARIO") || std::getenv("PULSE_SERVER")) GTEST_SKIP();
    auto none = shared();
    if (!std::dynamic_pointer_cast<MemoryCapture>(none)) GTEST_SKIP() << "a sound server answers here";
    EXPECT_EQ(none->format().channels, 0);
    EXPECT_FALSE(none->start(10, [](const Buffer&) {}));
}

}  // namespace
