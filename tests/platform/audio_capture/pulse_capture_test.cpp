// Capture from a private PulseAudio server: the default sink's monitor hears
// what plays there, a second sink's monitor stands in for a microphone.
#include "platform/audio_capture/pulse_capture.hpp"

#include "tests/media_probe.hpp"
#include "tests/platform/audio_devices/peers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

namespace zov::platform::audio_capture {
namespace {

namespace peers = zov::testpeers;

// Saves an environment variable and puts it back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* v = std::getenv(name)) old_ = v;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// What one capture delivered: channel means, and the shapes of the buffers.
struct Heard {
    std::mutex mutex;
    std::vector<float> mono;
    std::size_t buffers = 0;
    bool shapesRight = true;

    AudioCapture::OnBuffer sink(std::size_t frames) {
        return [this, frames](const Buffer& b) {
            std::lock_guard lock(mutex);
            ++buffers;
            shapesRight = shapesRight && b.frames() == frames && b.channels.size() == 2 && b.sampleRate == 48000 &&
                          b.channels[1].size() == frames;
            for (std::size_t i = 0; i < b.frames(); ++i) mono.push_back((b.channels[0][i] + b.channels[1][i]) / 2);
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return buffers;
    }
    // The amplitude of `frequency` in the last second heard.
    double amplitude(double frequency) {
        std::lock_guard lock(mutex);
        const std::size_t n = std::min<std::size_t>(mono.size(), 48000);
        return zov::test_support::toneAmplitude(std::vector<float>(mono.end() - static_cast<std::ptrdiff_t>(n), mono.end()),
                                                48000, frequency);
    }
    std::size_t frames() {
        std::lock_guard lock(mutex);
        return mono.size();
    }
};

TEST(PulseCapture, SinkMonitorsHearWhatPlaysThere) {
    auto server = peers::PulseServer::start();
    if (!server) GTEST_SKIP() << "pulseaudio is not installed";
    ScopedEnv env("PULSE_SERVER", server->address());
    ASSERT_GE(server->loadSinkModule("speakers", "Speakers"), 0);
    ASSERT_GE(server->loadSinkModule("mic", "Microphone"), 0);
    ASSERT_EQ(server->pactl({"set-default-sink", "speakers"}), 0);
    EXPECT_TRUE(PulseCapture::serverAvailable());

    // Long tones into each sink, played until the end of the test.
    const auto folder = peers::makeTempFolder("zov-pulse-capture");
    const auto playEnv = peers::environmentWith({{"PULSE_SERVER", server->address()}});
    std::vector<pid_t> players;
    for (const auto& [sink, frequency] : {std::pair{"speakers", 440}, std::pair{"mic", 880}}) {
        const auto wav = (folder / (std::string(sink) + ".wav")).string();
        ASSERT_EQ(peers::runProgram({"sox", "-n", "-r", "48000", "-c", "2", wav, "synth", "30", "sine",
                                     std::to_string(frequency), "gain", "-6"},
                                    playEnv, "/dev/null"),
                  0);
        players.push_back(peers::spawnProgram({"paplay", "--device=" + std::string(sink), wav}, playEnv));
    }

    PulseCapture system({PulseCapture::kDefaultMonitor});
    PulseCapture microphone({"mic.monitor"});
    Heard heardSystem, heardMic;
    bool granted = false;
    system.requestAccess([&](bool g) { granted = g; });
    EXPECT_TRUE(granted);
    ASSERT_TRUE(system.start(1024, heardSystem.sink(1024)));
    ASSERT_TRUE(microphone.start(480, heardMic.sink(480)));
    EXPECT_TRUE(system.isRunning());
    // Wait until both hear the tones, then for one more whole second of them.
    EXPECT_TRUE(peers::waitFor(
        [&] { return heardSystem.amplitude(440) > 0.1 && heardMic.amplitude(880) > 0.1; },
        std::chrono::milliseconds(20000)));
    const std::size_t systemFrames = heardSystem.frames(), micFrames = heardMic.frames();
    EXPECT_TRUE(peers::waitFor(
        [&] { return heardSystem.frames() >= systemFrames + 48000 && heardMic.frames() >= micFrames + 48000; },
        std::chrono::milliseconds(20000)));
    system.stop();
    microphone.stop();
    EXPECT_FALSE(system.isRunning());
    for (pid_t p : players) peers::stopProgram(p);

    EXPECT_GT(heardSystem.amplitude(440), 0.3);
    EXPECT_LT(heardSystem.amplitude(880), 0.02);  // each source hears its own sink only
    EXPECT_GT(heardMic.amplitude(880), 0.3);
    EXPECT_LT(heardMic.amplitude(440), 0.02);
    EXPECT_TRUE(heardSystem.shapesRight);
    EXPECT_TRUE(heardMic.shapesRight);

    // Nothing arrives after stop(); a later start delivers afresh.
    const std::size_t after = heardSystem.count();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(heardSystem.count(), after);
    Heard again;
    ASSERT_TRUE(system.start(256, again.sink(256)));
    EXPECT_TRUE(peers::waitFor([&] { return again.count() >= 2; }));
    system.stop();

    // A source the server does not have cannot be recorded.
    PulseCapture missing({"no-such-source"});
    Heard none;
    EXPECT_FALSE(missing.start(1024, none.sink(1024)));
    EXPECT_FALSE(missing.isRunning());
    std::filesystem::remove_all(folder);
}

TEST(PulseCapture, OwnFormatAndDeviceChanges) {
    auto server = peers::PulseServer::start();
    if (!server) GTEST_SKIP() << "pulseaudio is not installed";
    ScopedEnv env("PULSE_SERVER", server->address());
    ASSERT_GE(server->loadSinkModule("mic", "Microphone"), 0);
    const int other = server->loadSinkModule("other", "Headset");
    ASSERT_GE(other, 0);
    ASSERT_EQ(server->pactl({"set-default-source", "mic.monitor"}), 0);

    // The default source in its own format; the format is known before a start.
    PulseCapture::Options own;
    own.sampleRate = 0;
    own.channels = 0;
    PulseCapture microphone(own);
    const Format format = microphone.format();
    EXPECT_GT(format.sampleRate, 0);
    EXPECT_EQ(format.channels, 2);
    std::atomic<int> defaultChanges{0}, sourceChanges{0};
    std::atomic<double> rate{0};
    auto token = microphone.observeConfigurationChange([&] { ++defaultChanges; });
    ASSERT_TRUE(microphone.start(256, [&](const Buffer& b) { rate = b.sampleRate; }));
    EXPECT_TRUE(peers::waitFor([&] { return rate.load() > 0; }));
    EXPECT_EQ(rate.load(), format.sampleRate);

    // A named source that goes away is a change too; our own stop is not.
    PulseCapture headset({"other.monitor"});
    auto headsetToken = headset.observeConfigurationChange([&] { ++sourceChanges; });
    ASSERT_TRUE(headset.start(256, [](const Buffer&) {}));
    EXPECT_EQ(defaultChanges.load(), 0);
    ASSERT_EQ(server->pactl({"set-default-source", "other.monitor"}), 0);
    EXPECT_TRUE(peers::waitFor([&] { return defaultChanges.load() > 0; }));
    ASSERT_EQ(server->pactl({"unload-module", std::to_string(other)}), 0);
    EXPECT_TRUE(peers::waitFor([&] { return sourceChanges.load() > 0; }));
    microphone.stop();
    headset.stop();
    const int seen = defaultChanges.load();
    PulseCapture again(own);
    auto againToken = again.observeConfigurationChange([&] { ++defaultChanges; });
    ASSERT_TRUE(again.start(256, [](const Buffer&) {}));
    again.stop();
    EXPECT_EQ(defaultChanges.load(), seen);

    PulseCapture missing({"no-such-source"});
    EXPECT_FALSE(missing.start(256, [](const Buffer&) {}));
    EXPECT_FALSE(missing.lastError().empty());
    EXPECT_EQ(missing.format().channels, 2);  // as asked: nothing to look up
    PulseCapture missingOwn({"no-such-source", 0, 0});
    EXPECT_EQ(missingOwn.format().sampleRate, 0);
}

TEST(PulseCapture, WithoutAServerNothingStarts) {
    ScopedEnv env("PULSE_SERVER", "unix:/nonexistent/zov/native");
    EXPECT_FALSE(PulseCapture::serverAvailable());
    PulseCapture capture({});
    Heard none;
    EXPECT_FALSE(capture.start(1024, none.sink(1024)));
    EXPECT_FALSE(capture.isRunning());
    capture.stop();  // safe when stopped
}

}  // namespace
}  // namespace zov::platform::audio_capture
