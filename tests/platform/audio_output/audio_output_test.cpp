#include "platform/audio_output/audio_output.hpp"

#include "tests/platform/audio_devices/peers.hpp"
#include "tests/temp_folder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>
#include <unistd.h>

using namespace zov::platform::audio_output;
namespace peers = zov::testpeers;

namespace {
// 16-bit mono PCM at 44.1 kHz.
std::vector<std::uint8_t> sine(int samples, double hz) {
    std::vector<std::uint8_t> b;
    auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
    };
    auto put16 = [&](std::uint16_t v) {
        b.push_back(v & 0xFF);
        b.push_back(v >> 8);
    };
    const std::uint32_t d = 2 * samples;
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    put32(36 + d);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(16), put16(1), put16(1), put32(44100), put32(88200), put16(2), put16(16);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put32(d);
    for (int j = 0; j < samples; ++j)
        put16(static_cast<std::uint16_t>(static_cast<std::int16_t>(20000 * std::sin(2 * M_PI * hz * j / 44100))));
    return b;
}
}  // namespace

TEST(AudioOutput, ParsesOnlySixteenBitPcmWave) {
    auto w = sine(100, 440);
    auto f = parseWave(w);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->sampleRate, 44100u);
    EXPECT_EQ(f->channels, 1);
    EXPECT_EQ(f->dataOffset, 44u);
    EXPECT_EQ(f->dataSize, 200u);
    auto bad = w;
    bad[20] = 3;  // float format
    EXPECT_FALSE(parseWave(bad));
    EXPECT_FALSE(parseWave({'R', 'I', 'F', 'F'}));
    auto cut = std::vector<std::uint8_t>(w.begin(), w.begin() + 50);
    ASSERT_TRUE(parseWave(cut));
    EXPECT_EQ(parseWave(cut)->dataSize, 6u);
}

TEST(AudioOutput, FolderKeepsEachSoundAndNullDropsIt) {
    auto dir = peers::makeTempFolder("zov-sounds");
    FolderSoundOutput out(dir / "sub");
    EXPECT_TRUE(out.play(sine(10, 440)));
    EXPECT_TRUE(out.play(sine(20, 440)));
    EXPECT_FALSE(out.play({1, 2, 3}));
    auto files = out.written();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1].filename(), "sound-0002.wav");
    EXPECT_EQ(std::filesystem::file_size(files[1]), 84u);
    NullSoundOutput none;
    EXPECT_TRUE(none.play(sine(10, 440)));
    std::filesystem::remove_all(dir);
}

TEST(AudioOutput, PlaysIntoAPulseNullSink) {
    auto server = peers::PulseServer::start();
    if (!server) GTEST_SKIP() << "pulseaudio is not installed";
    ASSERT_GE(server->loadSinkModule("clicks", "Clicks"), 0);
    auto dir = peers::makeTempFolder("zov-parec");
    const auto recorded = dir / "monitor.wav";
    auto env = peers::environmentWith({{"PULSE_SERVER", server->address()}});
    pid_t rec = peers::spawnProgram({"/usr/bin/parec", "-d", "clicks.monitor", "--file-format=wav", "--channels=1",
                                     "--format=s16le", "--rate=44100", recorded.string()},
                                    env, (dir / "parec.log").string());
    ASSERT_GT(rec, 0);
    ASSERT_TRUE(peers::waitFor([&] { return std::filesystem::exists(recorded); }));
    // The recorder may join the monitor late: play until it hears the tone (bounded).
    bool loud = false;
    auto heard = [&] {
        std::ifstream in(recorded, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        for (std::size_t i = 44; i + 1 < bytes.size() && !loud; i += 2) {
            auto v = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[i]) | (bytes[i + 1] << 8));
            loud = std::abs(v) > 5000;
        }
        return loud;
    };
    {
        PulseSoundOutput out(server->address(), "clicks");
        for (int i = 0; i < 100 && !loud; ++i) {
            EXPECT_TRUE(out.play(sine(4410, 1000)));
            out.drain();
            peers::waitFor(heard, std::chrono::milliseconds(100));
        }
    }
    peers::stopProgram(rec);
    EXPECT_TRUE(loud);
    std::filesystem::remove_all(dir);
}

TEST(AudioOutput, ABurstOfClicksNeverQueuesBehindItself) {
    auto server = peers::PulseServer::start();
    if (!server) GTEST_SKIP() << "pulseaudio is not installed";
    ASSERT_GE(server->loadSinkModule("clicks", "Clicks"), 0);
    PulseSoundOutput out(server->address(), "clicks");
    const auto click = sine(309, 2400);  // a key click's length
    for (int i = 0; i < 100; ++i) {
        EXPECT_TRUE(out.play(click, static_cast<std::uint64_t>(i % 6)));
        EXPECT_LE(out.sounding(), 6u);  // one sound per voice, sounding or waiting
    }
    out.drain();
    EXPECT_EQ(out.sounding(), 0u);
    // A voice's new click stops its old one: far less than a hundred clicks went out.
    EXPECT_GE(out.framesWritten(), 309u);
    EXPECT_LT(out.framesWritten(), 100u * 309 / 3);
}

TEST(AudioOutput, UnreachableServerLosesTheSoundQuietly) {
    PulseSoundOutput out(std::string("unix:/nonexistent/zov-no-server"));
    EXPECT_TRUE(out.play(sine(100, 440)));
    out.drain();
}

TEST(AudioOutput, WithNoServerToLookForNothingIsMade) {
    // A client with no server named, no runtime folder and a fresh home makes
    // folders under TMPDIR and HOME just to look for one.
    if (::access("/run/pulse/native", F_OK) == 0) GTEST_SKIP() << "a system-wide server runs here";
    const zov::test_support::TempFolder tmp("zov-sound-tmp"), home("zov-sound-home");
    const std::pair<const char*, std::optional<std::string>> changes[] = {
        {"PULSE_SERVER", std::nullopt},
        {"XDG_RUNTIME_DIR", std::nullopt},
        {"TMPDIR", tmp.path().string()},
        {"HOME", home.path().string()}};
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
    for (const auto& [name, value] : changes) {
        const char* old = std::getenv(name);
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    {
        PulseSoundOutput out;
        EXPECT_TRUE(out.play(sine(100, 440)));
        out.drain();
    }
    for (const auto& [name, value] : saved) {
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
    EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}
