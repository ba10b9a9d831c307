#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/audio_devices/memory.hpp"
#include "tests/tonerail/support.hpp"
#include "tonerail/devices.hpp"
#include "tonerail/log.hpp"
#include "platform/base/util.hpp"

namespace ad = zov::platform::audio_devices;
using namespace zov::tonerail;
using namespace zov::tonerail::testing;

namespace {

constexpr auto kBuiltIn = ad::kAudioDeviceTransportTypeBuiltIn;
constexpr auto kUSB = ad::kAudioDeviceTransportTypeUSB;
constexpr auto kBlue = ad::kAudioDeviceTransportTypeBluetooth;
constexpr auto kBlea = ad::kAudioDeviceTransportTypeBluetoothLE;

TEST(DevicesTest, PrivateRuleAndDescription) {
    ad::MemoryAudioHardware hw;
    hw.addDevice({6, "Studio Headphones", "usb-1", kUSB, {}, 1});
    hw.addDevice({5, "Car Kit", "AA-BB-CC-DD-EE-FF:output", kBlue, {}, 1});
    hw.addDevice({4, "Desk Speakers", "usb-2", kUSB, {}, 1});
    hw.addDevice({3, "Ear Thing", "11-22-33-44-55-66:output", kBlea, {}, 1});
    hw.addDevice({8, "My AIRPODS Pro", "x", kUSB, {}, 1});
    hw.addDevice({91, "Speakers", "BuiltIn", kBuiltIn, ad::kDataSourceInternalSpeaker, 1});
    hw.addDevice({92, "Built-in Output", "BuiltIn2", kBuiltIn, ad::kDataSourceHeadphones, 1});
    hw.addDevice({9, {}, {}, {}, {}, {}});

    struct Case {
        Device id;
        bool isPrivate;
        const char* description;
    } cases[] = {
        {6, true, "\"Studio Headphones\" id=6 private"},
        {5, true, "\"Car Kit\" id=5 private"},
        {4, false, "\"Desk Speakers\" id=4"},
        {3, true, "\"Ear Thing\" id=3 private"},
        {8, true, "\"My AIRPODS Pro\" id=8 private"},
        {91, false, "\"Speakers\" id=91 source=6973706b"},
        {92, true, "\"Built-in Output\" id=92 source=6864706e private"},
        {9, false, "\"\" id=9"},
        {0, false, "\"\" id=0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(private_(hw, c.id), c.isPrivate) << c.id;
        EXPECT_EQ(describe(hw, c.id), c.description);
    }
}

TEST(DevicesTest, BluetoothAddressesAndOutputs) {
    ad::MemoryAudioHardware hw;
    hw.addDevice({2, "Wired", "AA-BB-CC-DD-EE-FF:output", kUSB, {}, 1});        // not Bluetooth
    hw.addDevice({3, "Hands-free", "AA-BB-CC-DD-EE-FF:input", kBlue, {}, 0});   // no output
    hw.addDevice({4, "Car Kit", "AA-BB-CC-DD-EE-FF:output", kBlue, {}, 1});
    hw.addDevice({5, "Sixteen", "AA-BB-CC-DD-EE-F:output", kBlue, {}, 1});
    hw.addDevice({6, "Eighteen", "AA-BB-CC-DD-EE-FF0:output", kBlue, {}, 1});
    hw.addDevice({7, "Leading", "::11-22-33-44-55-66::x", kBlea, {}, 1});
    hw.addDevice({8, "No streams property", "77-22-33-44-55-66:output", kBlue, {}, {}});

    EXPECT_EQ(bluetoothAddress(hw, 4), "AA-BB-CC-DD-EE-FF");
    EXPECT_EQ(bluetoothAddress(hw, 7), "11-22-33-44-55-66");
    EXPECT_EQ(bluetoothAddress(hw, 2), std::nullopt);
    EXPECT_EQ(bluetoothAddress(hw, 5), std::nullopt);
    EXPECT_EQ(bluetoothAddress(hw, 6), std::nullopt);
    EXPECT_EQ(bluetoothAddress(hw, 99), std::nullopt);

    EXPECT_EQ(outputFor(hw, "aa-bb-cc-dd-ee-ff"), Device{4});
    EXPECT_EQ(outputFor(hw, "11-22-33-44-55-66"), Device{7});
    EXPECT_EQ(outputFor(hw, "AA-BB-CC-DD-EE-F"), std::nullopt);
    EXPECT_EQ(outputFor(hw, "AA-BB-CC-DD-EE-FF0"), std::nullopt);
    EXPECT_EQ(outputFor(hw, "77-22-33-44-55-66"), std::nullopt);
    hw.removeDevice(4);
    EXPECT_EQ(outputFor(hw, "AA-BB-CC-DD-EE-FF"), std::nullopt) << "the hands-free half offers no output";
}

TEST(DevicesTest, RouteOfNothing) {
    ad::MemoryAudioHardware hw;
    EXPECT_EQ(defaultOutput(hw), 0u);
    EXPECT_TRUE(devices(hw).empty());
    EXPECT_EQ(route(hw), (Route{0, std::nullopt, false}));
    hw.addDevice({91, "Speakers", "BuiltIn", kBuiltIn, ad::kDataSourceHeadphones, 1});
    hw.setDefaultOutputDevice(91);
    EXPECT_EQ(route(hw), (Route{91, ad::kDataSourceHeadphones, true}));
    setDefaultOutput(hw, 12345);  // refused, silently
    EXPECT_EQ(defaultOutput(hw), 91u);
}

class ToneLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        if (tz) savedTz = tz;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    void TearDown() override {
        if (savedTz) {
            ::setenv("TZ", savedTz->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    static ToneLog::Clock::time_point march1() {
        // 2026-03-01 09:15:02.481 UTC
        return ToneLog::Clock::time_point{} + std::chrono::seconds(1772356502) + std::chrono::milliseconds(481);
    }
    std::optional<std::string> savedTz;
    TempFolder home;
};

TEST_F(ToneLogTest, LineFormat) {
    const auto folder = home.path() / "Library" / "Logs" / "Zov";
    ToneLog log(folder, [] { return march1(); }, 5120);
    log.setUp();
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    log.log("watching, output \"Speakers\" id=91");
    log.log("pause");
    EXPECT_EQ(log.logURL(), folder / "tonerail.log");
    EXPECT_EQ(readText(log.logURL()),
              "2026-03-01 09:15:02.481 [5120] watching, output \"Speakers\" id=91\n"
              "2026-03-01 09:15:02.481 [5120] pause\n");
    EXPECT_EQ(ToneLog::logStamp(ToneLog::Clock::time_point{} + std::chrono::milliseconds(7)),
              "1970-01-01 00:00:00.007");
}

TEST_F(ToneLogTest, RotatesBeyondAMillionBytes) {
    ToneLog log(home.path(), [] { return march1(); }, 1);
    const std::string line = "2026-03-01 09:15:02.481 [1] x\n";
    struct Case {
        std::size_t size;
        bool rotates;
    } cases[] = {{1'000'000, false}, {1'000'001, true}};
    for (const auto& c : cases) {
        zov::atomicWriteFile(log.logURL(), std::string(c.size, 'a'));
        zov::atomicWriteFile(log.previousURL(), "older");
        log.log("x");
        if (c.rotates) {
            EXPECT_EQ(readText(log.logURL()), line);
            EXPECT_EQ(std::filesystem::file_size(log.previousURL()), c.size);
        } else {
            EXPECT_EQ(std::filesystem::file_size(log.logURL()), c.size + line.size());
            EXPECT_EQ(readText(log.previousURL()), "older");
        }
    }
    EXPECT_EQ(log.previousURL(), home.path() / "tonerail.log.old");
}

TEST_F(ToneLogTest, UnwritableLogIsIgnored) {
    const auto blocker = home.path() / "file";
    zov::atomicWriteFile(blocker, "not a folder");
    ToneLog log(blocker / "Zov", [] { return march1(); }, 1);
    log.setUp();
    log.log("lost");  // nothing to check but that it returns
    EXPECT_FALSE(std::filesystem::exists(log.logURL()));
}

}  // namespace
