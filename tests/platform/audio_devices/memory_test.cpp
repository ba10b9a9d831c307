#include <gtest/gtest.h>

#include <deque>

#include "platform/audio_devices/memory.hpp"
#include "platform/base/error.hpp"

namespace ad = zov::platform::audio_devices;

namespace {

constexpr ad::AudioObjectPropertyAddress kDefault{ad::kAudioHardwarePropertyDefaultOutputDevice,
                                                  ad::kAudioObjectPropertyScopeGlobal, 0};
constexpr ad::AudioObjectPropertyAddress kDevices{ad::kAudioHardwarePropertyDevices,
                                                  ad::kAudioObjectPropertyScopeGlobal, 0};
constexpr ad::AudioObjectPropertyAddress kSource{ad::kAudioDevicePropertyDataSource,
                                                 ad::kAudioObjectPropertyScopeOutput, 0};
constexpr ad::AudioObjectPropertyAddress kStreams{ad::kAudioDevicePropertyStreams,
                                                  ad::kAudioObjectPropertyScopeOutput, 0};

TEST(BluetoothAddressTest, CanonicalForm) {
    struct Case {
        const char* text;
        std::optional<std::string> want;
    } cases[] = {
        {"aa-bb-cc-dd-ee-ff", "AA:BB:CC:DD:EE:FF"},
        {"AA:BB:CC:DD:EE:FF", "AA:BB:CC:DD:EE:FF"},
        {"00-1a:2B-3c-4d-5e", "00:1A:2B:3C:4D:5E"},
        {"AA-BB-CC-DD-EE-F", std::nullopt},
        {"AA-BB-CC-DD-EE-FF0", std::nullopt},
        {"AA_BB_CC_DD_EE_FF", std::nullopt},
        {"GG-BB-CC-DD-EE-FF", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ad::canonicalBluetoothAddress(c.text), c.want) << c.text;
}

TEST(MemoryAudioHardwareTest, ListenersRunThroughDeliverAndStopWhenRemoved) {
    std::deque<std::function<void()>> queue;
    ad::MemoryAudioHardware hw([&](std::function<void()> fn) { queue.push_back(std::move(fn)); });
    hw.addDevice({2, "Speakers", "BuiltIn", ad::kAudioDeviceTransportTypeBuiltIn, ad::kDataSourceInternalSpeaker, 1});
    hw.addDevice({3, "Car Kit", "AA-BB-CC-DD-EE-FF:output", ad::kAudioDeviceTransportTypeBluetooth, {}, 1});

    int defaults = 0, sources = 0;
    auto d = hw.addListener(ad::kAudioObjectSystemObject, kDefault, [&] { ++defaults; });
    auto s = hw.addListener(2, kSource, [&] { ++sources; });
    ASSERT_TRUE(d && s);
    EXPECT_FALSE(hw.addListener(3, kSource, [] {})) << "no data source, no listener";

    hw.setDefaultOutputDevice(3);
    hw.setDataSource(2, ad::kDataSourceHeadphones);
    hw.setDataSource(2, ad::kDataSourceHeadphones);  // unchanged: no call
    EXPECT_EQ(defaults + sources, 0) << "calls wait for the queue";
    ASSERT_EQ(queue.size(), 2u);
    while (!queue.empty()) {
        queue.front()();
        queue.pop_front();
    }
    EXPECT_EQ(defaults, 1);
    EXPECT_EQ(sources, 1);

    EXPECT_TRUE(hw.removeListener(2, kSource, *s));
    EXPECT_FALSE(hw.removeListener(2, kSource, *s));
    EXPECT_FALSE(hw.removeListener(ad::kAudioObjectSystemObject, kSource, *d)) << "wrong address";
    hw.setDataSource(2, ad::kDataSourceInternalSpeaker);
    EXPECT_TRUE(queue.empty());
}

TEST(MemoryAudioHardwareTest, RemovedDeviceCannotBeReadOrMadeDefault) {
    ad::MemoryAudioHardware hw;
    hw.addDevice({2, "Speakers", "BuiltIn", ad::kAudioDeviceTransportTypeBuiltIn, {}, 2});
    hw.addDevice({3, "Car Kit", "AA-BB-CC-DD-EE-FF:output", ad::kAudioDeviceTransportTypeBluetooth, {}, 1});
    EXPECT_EQ(hw.propertyDataSize(2, kStreams), 8u);
    EXPECT_EQ(hw.readIDs(ad::kAudioObjectSystemObject, kDevices), (std::vector<ad::AudioObjectID>{2, 3}));
    EXPECT_TRUE(hw.writeUInt32(ad::kAudioObjectSystemObject, kDefault, 3));
    EXPECT_EQ(hw.readUInt32(ad::kAudioObjectSystemObject, kDefault), 3u);

    int devicesChanged = 0;
    hw.addListener(ad::kAudioObjectSystemObject, kDevices, [&] { ++devicesChanged; });
    hw.removeDevice(3);
    EXPECT_EQ(devicesChanged, 1);
    EXPECT_FALSE(hw.readString(3, {ad::kAudioObjectPropertyName, ad::kAudioObjectPropertyScopeGlobal, 0}));
    EXPECT_FALSE(hw.hasProperty(3, {ad::kAudioDevicePropertyTransportType, ad::kAudioObjectPropertyScopeGlobal, 0}));
    EXPECT_FALSE(hw.writeUInt32(ad::kAudioObjectSystemObject, kDefault, 3));
    EXPECT_FALSE(hw.writeUInt32(ad::kAudioObjectSystemObject, kDefault, 0));

    hw.setWritesFail(true);
    EXPECT_FALSE(hw.writeUInt32(ad::kAudioObjectSystemObject, kDefault, 2));
}

TEST(MemoryScenarioTest, AbsentDeviceAppearsWhenItsPeerConnects) {
    auto s = ad::loadMemoryScenario(R"({
        "default": 2,
        "devices": [
          {"id": 2, "name": "Speakers", "transport": "bltn", "source": "ispk", "streams": 1},
          {"id": 7, "name": "Car Kit", "uid": "AA-BB-CC-DD-EE-FF:output", "transport": "blue",
           "streams": 1, "present": false}],
        "bluetooth": [
          {"address": "AA-BB-CC-DD-EE-FF", "paired": true, "connects": 7},
          {"address": "11:22:33:44:55:66", "paired": false, "status": -3}]})");
    EXPECT_EQ(s.hardware->defaultOutputDevice(), 2u);
    EXPECT_EQ(s.hardware->device(2)->dataSource, ad::kDataSourceInternalSpeaker);
    EXPECT_FALSE(s.hardware->device(7));

    EXPECT_FALSE(s.bluetooth->deviceWithAddressString("00-00-00-00-00-00"));
    auto other = s.bluetooth->deviceWithAddressString("11-22-33-44-55-66");
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->isPaired());
    EXPECT_EQ(other->openConnection(), -3);
    EXPECT_FALSE(other->isConnected());

    auto kit = s.bluetooth->deviceWithAddressString("aa:bb:cc:dd:ee:ff");
    ASSERT_TRUE(kit);
    EXPECT_FALSE(kit->isConnected());
    EXPECT_EQ(kit->openConnection(), 0);
    EXPECT_TRUE(kit->isConnected());
    ASSERT_TRUE(s.hardware->device(7));
    EXPECT_EQ(s.hardware->device(7)->transport, ad::kAudioDeviceTransportTypeBluetooth);
    EXPECT_EQ(s.bluetooth->connectCalls("AA-BB-CC-DD-EE-FF"), 1);
}

TEST(MemoryScenarioTest, MalformedScenariosAreErrors) {
    for (const char* text : {"[1]", "{\"devices\": [{\"name\": \"x\"}]}", "{\"devices\": [{\"id\": 1}]}",
                             "{\"devices\": [{\"id\": 2, \"transport\": \"bluetooth\"}]}",
                             "{\"bluetooth\": [{\"address\": \"nope\"}]}",
                             "{\"bluetooth\": [{\"address\": \"AA-BB-CC-DD-EE-FF\", \"connects\": 9}]}", "{"}) {
        EXPECT_THROW(ad::loadMemoryScenario(text), zov::Error) << text;
    }
}

}  // namespace
