#include <gtest/gtest.h>

#include "platform/audio_devices/memory.hpp"
#include "tests/tonerail/support.hpp"
#include "tonerail/claim.hpp"
#include "tonerail/devices.hpp"

namespace ad = zov::platform::audio_devices;
using namespace zov::tonerail;
using namespace zov::tonerail::testing;
using Lines = std::vector<std::string>;

namespace {

constexpr Device kSpeakers = 91, kHeadset = 5;

class ClaimTest : public ::testing::Test {
protected:
    ClaimTest() : log(home.path(), [] { return ToneLog::Clock::now(); }, 7) {
        hw.addDevice({kSpeakers, "Speakers", "BuiltIn", ad::kAudioDeviceTransportTypeBuiltIn, {}, 1});
        hw.setDefaultOutputDevice(kSpeakers);
    }

    static ad::MemoryDevice headset() {
        return {kHeadset, "Car Kit", "AA-BB-CC-DD-EE-FF:output", ad::kAudioDeviceTransportTypeBluetooth, {}, 1};
    }

    int claim(const std::string& address) {
        return runClaim(hw, bluetooth, log, address, [this](std::chrono::microseconds d) { sleeps.push_back(d); });
    }

    TempFolder home;
    ad::MemoryAudioHardware hw;
    ad::MemoryBluetooth bluetooth;
    ToneLog log;
    std::vector<std::chrono::microseconds> sleeps;
};

TEST_F(ClaimTest, OutputAlreadyThere) {
    struct Case {
        const char* name;
        Device initialDefault;
        bool writesFail;
        std::string line;
    } cases[] = {
        {"already the default", kHeadset, false, "output is now \"Car Kit\" id=5 private"},
        {"another default", kSpeakers, false, "output is now \"Car Kit\" id=5 private"},
        {"switch refused", kSpeakers, true, "output is now \"Speakers\" id=91"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        ToneLog caseLog(folder.path(), [] { return ToneLog::Clock::now(); }, 7);
        ad::MemoryAudioHardware devices;
        ad::MemoryBluetooth peers;
        devices.addDevice({kSpeakers, "Speakers", "BuiltIn", ad::kAudioDeviceTransportTypeBuiltIn, {}, 1});
        devices.addDevice(headset());
        devices.setDefaultOutputDevice(c.initialDefault);
        devices.setWritesFail(c.writesFail);
        peers.addPeer({"AA-BB-CC-DD-EE-FF", true, true, 0, {}});
        sleeps.clear();
        // Lower case finds the upper-case UID.
        const int status = runClaim(devices, peers, caseLog, "aa-bb-cc-dd-ee-ff",
                                    [this](std::chrono::microseconds d) { sleeps.push_back(d); });
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(sleeps.empty());
        EXPECT_EQ(peers.connectCalls("AA-BB-CC-DD-EE-FF"), 0);
        EXPECT_EQ(logMessages(caseLog.logURL()), Lines{"claim aa-bb-cc-dd-ee-ff: " + c.line});
    }
}

TEST_F(ClaimTest, UnknownOrUnpairedDevice) {
    bluetooth.addPeer({"11-22-33-44-55-66", false, false, 0, {}});
    EXPECT_EQ(claim("AA-BB-CC-DD-EE-FF"), 1);
    EXPECT_EQ(claim("11-22-33-44-55-66"), 1);
    EXPECT_EQ(logMessages(log.logURL()), (Lines{"claim AA-BB-CC-DD-EE-FF: not paired with this Mac",
                                                "claim 11-22-33-44-55-66: not paired with this Mac"}));
    EXPECT_EQ(bluetooth.connectCalls("11-22-33-44-55-66"), 0);
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(ClaimTest, ConnectingBringsTheOutput) {
    struct Case {
        bool linked;
        const char* word;
    } cases[] = {{false, "not linked"}, {true, "linked"}};
    for (const auto& c : cases) {
        hw.removeDevice(kHeadset);
        hw.setDefaultOutputDevice(kSpeakers);
        bluetooth.addPeer({"AA-BB-CC-DD-EE-FF", true, c.linked, 0, [this] { hw.addDevice(headset()); }});
        EXPECT_EQ(claim("AA-BB-CC-DD-EE-FF"), 0);
        EXPECT_EQ(hw.defaultOutputDevice(), kHeadset);
    }
    EXPECT_EQ(logMessages(log.logURL()),
              (Lines{"claim AA-BB-CC-DD-EE-FF: not linked, openConnection=0",
                     "claim AA-BB-CC-DD-EE-FF: output is now \"Car Kit\" id=5 private",
                     "claim AA-BB-CC-DD-EE-FF: linked, openConnection=0",
                     "claim AA-BB-CC-DD-EE-FF: output is now \"Car Kit\" id=5 private"}));
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(ClaimTest, OutputAppearingLateIsStillTaken) {
    bluetooth.addPeer({"AA-BB-CC-DD-EE-FF", true, false, 0, {}});
    const int status = runClaim(hw, bluetooth, log, "AA-BB-CC-DD-EE-FF", [this](std::chrono::microseconds d) {
        sleeps.push_back(d);
        if (sleeps.size() == 3) hw.addDevice(headset());
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(sleeps.size(), 3u);
    EXPECT_EQ(hw.defaultOutputDevice(), kHeadset);
}

TEST_F(ClaimTest, SwitchedOffHeadsetTimesOut) {
    bluetooth.addPeer({"AA-BB-CC-DD-EE-FF", true, false, -536870212, {}});
    EXPECT_EQ(claim("AA-BB-CC-DD-EE-FF"), 1);
    EXPECT_EQ(sleeps, std::vector<std::chrono::microseconds>(50, std::chrono::microseconds(200'000)));
    EXPECT_EQ(logMessages(log.logURL()),
              (Lines{"claim AA-BB-CC-DD-EE-FF: not linked, openConnection=-536870212",
                     "claim AA-BB-CC-DD-EE-FF: no sound output appeared within 10s"}));
    EXPECT_EQ(hw.defaultOutputDevice(), kSpeakers);
}

}  // namespace
