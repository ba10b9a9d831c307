#include <gtest/gtest.h>

#include "platform/audio_devices/memory.hpp"
#include "tests/tonerail/support.hpp"
#include "tonerail/watch.hpp"

namespace ad = zov::platform::audio_devices;
using namespace zov::tonerail;
using namespace zov::tonerail::testing;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

namespace {

constexpr Device kWatchSpeakers = 91, kWatchHeadset = 5, kDesk = 7;
const std::string kAddress = "AA-BB-CC-DD-EE-FF";
const std::string kSpeakersText = "\"Speakers\" id=91 source=6973706b";
const std::string kHeadsetText = "\"Car Kit\" id=5 private";

class WatchTest : public ::testing::Test {
protected:
    WatchTest()
        : hw([this](std::function<void()> fn) { queue.post(std::move(fn)); }),
          log(home.path(), [] { return ToneLog::Clock::now(); }, 42) {
        hw.addDevice({kWatchSpeakers, "Speakers", "BuiltInSpeakerDevice", ad::kAudioDeviceTransportTypeBuiltIn,
                      ad::kDataSourceInternalSpeaker, 1});
        hw.addDevice(headset());
        hw.addDevice({kDesk, "Desk Speakers", "usb-desk", ad::kAudioDeviceTransportTypeUSB, {}, 1});
    }

    static ad::MemoryDevice headset() {
        return {kWatchHeadset, "Car Kit", kAddress + ":output", ad::kAudioDeviceTransportTypeBluetooth, {}, 1};
    }

    void start(Device initial) {
        hw.setDefaultOutputDevice(initial);
        queue.runPosted();
        watcher = std::make_unique<Watcher>(
            hw, log, queue,
            Watcher::Hooks{[this](std::string_view line) { printed.emplace_back(line); },
                           [this](const std::string& address) { claims.push_back(address); }});
        watcher->start();
    }

    // Log messages written since the last call.
    Lines newLog() {
        auto all = logMessages(log.logURL());
        Lines fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen, all.size())), all.end());
        seen = all.size();
        return fresh;
    }

    // Leaves a Bluetooth headset for the speakers: `lost` is set, a loss check waits.
    void loseHeadset() {
        start(kWatchHeadset);
        hw.setDefaultOutputDevice(kWatchSpeakers);
        queue.advance(250ms);
        ASSERT_EQ(watcher->lost(), kAddress);
        printed.clear();
        newLog();
    }

    TempFolder home;
    ManualScheduler queue;
    ad::MemoryAudioHardware hw;
    ToneLog log;
    std::unique_ptr<Watcher> watcher;
    Lines printed;
    Lines claims;
    std::size_t seen = 0;
};

TEST_F(WatchTest, StartLogsTheOutputAndListens) {
    start(kWatchSpeakers);
    EXPECT_EQ(newLog(), Lines{"watching, output " + kSpeakersText});
    EXPECT_EQ(watcher->current(), (Route{kWatchSpeakers, ad::kDataSourceInternalSpeaker, false}));
    EXPECT_EQ(watcher->watchedDevice(), kWatchSpeakers);
    EXPECT_EQ(hw.listenerCount(zov::tonerail::system, ad::kAudioHardwarePropertyDefaultOutputDevice), 1u);
    EXPECT_EQ(hw.listenerCount(kWatchSpeakers, ad::kAudioDevicePropertyDataSource), 1u);
    EXPECT_TRUE(printed.empty());
}

TEST_F(WatchTest, LeavingABluetoothHeadsetPausesAndChecksTheLoss) {
    struct Case {
        const char* name;
        bool headsetSwitchedOff;
        Lines check;
        std::optional<std::string> lostAfter;
    } cases[] = {
        {"switched off", true, {kAddress + " gone: will take it back when a tab plays"}, kAddress},
        {"chosen away", false, {kAddress + " still an output: switched away on purpose, not taking it back"},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hw.addDevice(headset());
        start(kWatchHeadset);
        newLog();
        hw.setDefaultOutputDevice(kWatchSpeakers);
        queue.advance(249ms);
        EXPECT_TRUE(newLog().empty()) << "debounced";
        queue.advance(1ms);
        EXPECT_EQ(newLog(), (Lines{"route " + kHeadsetText + " -> " + kSpeakersText,
                                   "lost " + kAddress + "? checking in 4s", "pause"}));
        EXPECT_EQ(printed, Lines{"pause"});
        if (c.headsetSwitchedOff) hw.removeDevice(kWatchHeadset);
        queue.advance(3999ms);
        EXPECT_TRUE(newLog().empty());
        queue.advance(1ms);
        EXPECT_EQ(newLog(), c.check);
        EXPECT_EQ(watcher->lost(), c.lostAfter);
        printed.clear();
    }
}

TEST_F(WatchTest, WiredHeadphonesChangeOnlyTheDataSource) {
    loseHeadset();
    hw.setDataSource(kWatchSpeakers, ad::kDataSourceHeadphones);
    queue.advance(250ms);
    // Both sides describe the device as it reads now.
    const std::string withHeadphones = "\"Speakers\" id=91 source=6864706e private";
    EXPECT_EQ(newLog(), Lines{"route " + withHeadphones + " -> " + withHeadphones});
    EXPECT_TRUE(printed.empty());
    EXPECT_EQ(watcher->lost(), std::nullopt);
    queue.advance(4s);  // the pending loss check finds nothing to do
    EXPECT_TRUE(newLog().empty());

    hw.setDataSource(kWatchSpeakers, ad::kDataSourceInternalSpeaker);
    queue.advance(250ms);
    EXPECT_EQ(newLog(), (Lines{"route " + kSpeakersText + " -> " + kSpeakersText, "pause"}));
    EXPECT_EQ(printed, Lines{"pause"});
    EXPECT_EQ(watcher->lost(), std::nullopt) << "the built-in output has no address";
    EXPECT_EQ(queue.liveTimers(), 0u);
}

TEST_F(WatchTest, BluetoothOutputPrintsHeadphonesOnly) {
    start(kDesk);
    newLog();
    hw.setDefaultOutputDevice(kWatchHeadset);
    queue.advance(250ms);
    EXPECT_EQ(printed, Lines{"headphones"});
    EXPECT_EQ(newLog(), (Lines{"route \"Desk Speakers\" id=7 -> " + kHeadsetText, "headphones"}));
    EXPECT_EQ(watcher->watchedDevice(), kWatchHeadset);
    EXPECT_EQ(hw.listenerCount(kWatchSpeakers, ad::kAudioDevicePropertyDataSource), 0u);
}

TEST_F(WatchTest, HeadsetAlreadyGoneLeavesNothingToClaim) {
    start(kWatchHeadset);
    newLog();
    hw.removeDevice(kWatchHeadset);
    hw.setDefaultOutputDevice(kWatchSpeakers);
    queue.advance(250ms);
    EXPECT_EQ(newLog(), (Lines{"route \"\" id=5 -> " + kSpeakersText, "pause"}));
    EXPECT_EQ(printed, Lines{"pause"});
    EXPECT_EQ(watcher->lost(), std::nullopt);
    EXPECT_EQ(queue.liveTimers(), 0u);
}

TEST_F(WatchTest, NotificationsSettleIntoOneCheck) {
    start(kWatchSpeakers);
    newLog();
    hw.setDefaultOutputDevice(kDesk);
    queue.advance(100ms);
    hw.setDefaultOutputDevice(kWatchHeadset);
    queue.advance(100ms);
    hw.setDefaultOutputDevice(kDesk);
    queue.advance(249ms);
    EXPECT_TRUE(newLog().empty());
    queue.advance(1ms);
    EXPECT_EQ(newLog(), (Lines{"route " + kSpeakersText + " -> \"Desk Speakers\" id=7", "pause"}));
    EXPECT_EQ(printed, Lines{"pause"});

    // Back where it was: a notification without a change says nothing.
    hw.setDefaultOutputDevice(kWatchSpeakers);
    hw.setDefaultOutputDevice(kDesk);
    queue.advance(1s);
    EXPECT_TRUE(newLog().empty());
    EXPECT_EQ(printed, Lines{"pause"});
}

TEST_F(WatchTest, ClaimsAreSpacedMoreThanTenSecondsApart) {
    loseHeadset();
    hw.removeDevice(kWatchHeadset);  // switched off: the loss check keeps it
    watcher->claim();
    EXPECT_EQ(claims, Lines{kAddress});
    EXPECT_EQ(newLog(), Lines{"tab audible: claiming " + kAddress});
    queue.advance(5s);
    watcher->claim();
    queue.advance(5s);
    watcher->claim();  // exactly 10 s: not yet
    EXPECT_EQ(claims.size(), 1u);
    queue.advance(1s);
    watcher->claim();
    EXPECT_EQ(claims, (Lines{kAddress, kAddress}));
    EXPECT_EQ(newLog(), (Lines{kAddress + " gone: will take it back when a tab plays", "tab audible: claiming " + kAddress}));
    EXPECT_EQ(watcher->lost(), kAddress) << "a claim does not clear the loss";
}

TEST_F(WatchTest, NothingToClaim) {
    start(kWatchHeadset);
    newLog();
    watcher->claim();
    EXPECT_EQ(newLog(), Lines{"tab audible: nothing to claim (lost=none, output " + kHeadsetText + ")"});
    EXPECT_TRUE(claims.empty());
}

TEST_F(WatchTest, ReclaimedHeadsetClearsTheLoss) {
    loseHeadset();
    hw.setDefaultOutputDevice(kWatchHeadset);
    queue.advance(250ms);
    EXPECT_EQ(printed, Lines{"headphones"});
    EXPECT_EQ(watcher->lost(), std::nullopt);
    queue.advance(4s);
    EXPECT_EQ(newLog(), (Lines{"route " + kSpeakersText + " -> " + kHeadsetText, "headphones"}));
}

TEST(InputLinesTest, FindsClaimLines) {
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        std::vector<bool> claims;
    } cases[] = {
        {"split across reads", {"cl", "aim\n"}, {false, true}},
        {"blanks and tabs", {" \tclaim \t\n"}, {true}},
        {"no-break spaces", {"\u00A0claim\u3000\n"}, {true}},
        {"carriage return", {"claim\r\n"}, {false}},
        {"waits for the line feed", {"claim", "\n"}, {false, true}},
        {"several in one read", {"claim\nclaim\nother\n"}, {true}},
        {"other lines", {"claimed\n", "CLAIM\n", "\n"}, {false, false, false}},
        {"invalid bytes", {"\xff" "claim\n", "cla\xc3im\n"}, {false, false}},
        {"line after an empty one", {"\n\nclaim\n"}, {true}},
    };
    for (const auto& c : cases) {
        InputLines input;
        for (std::size_t i = 0; i < c.reads.size(); ++i) {
            EXPECT_EQ(input.feed(c.reads[i]), c.claims[i]) << c.name << " read " << i;
        }
    }
}

TEST(InputLinesTest, OverlongLineIsDroppedAndTheNextOneCounts) {
    InputLines input;
    EXPECT_FALSE(input.feed(std::string(InputLines::kMaxPending + 1, ' ')));
    EXPECT_TRUE(input.pending().empty());
    EXPECT_FALSE(input.feed("  claim\n")) << "tail of the overlong line";
    EXPECT_TRUE(input.feed("claim\n"));
}

TEST(Utf8Test, InvalidSequencesBecomeReplacementCharacters) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"\xff", "\xef\xbf\xbd"},
        {"a\xe2\x82" "b", "a\xef\xbf\xbd" "b"},          // truncated sequence: one replacement
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},         // overlong
        {"\xf0\x9f\x8e\xa7", "\xf0\x9f\x8e\xa7"},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeUtf8Replacing(c.in), c.out);
}

}  // namespace
