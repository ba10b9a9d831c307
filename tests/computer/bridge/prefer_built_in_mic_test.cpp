#include "computer/bridge/dictation.hpp"
#include "platform/audio_devices/memory.hpp"

#include <gtest/gtest.h>

#include <set>

using zov::computer::Dictation;
namespace ad = zov::platform::audio_devices;
namespace capture = zov::platform::audio_capture;

namespace {

// Memory devices whose reads fail for chosen (object, selector) pairs; object 0
// stands for every object.
class FailingReads : public ad::MemoryAudioHardware {
public:
    std::set<std::pair<ad::AudioObjectID, std::uint32_t>> failing;

    std::optional<std::uint32_t> propertyDataSize(ad::AudioObjectID o, const ad::AudioObjectPropertyAddress& a) override {
        return fails(o, a) ? std::nullopt : MemoryAudioHardware::propertyDataSize(o, a);
    }
    std::optional<std::uint32_t> readUInt32(ad::AudioObjectID o, const ad::AudioObjectPropertyAddress& a) override {
        return fails(o, a) ? std::nullopt : MemoryAudioHardware::readUInt32(o, a);
    }
    std::optional<std::vector<ad::AudioObjectID>> readIDs(ad::AudioObjectID o,
                                                          const ad::AudioObjectPropertyAddress& a) override {
        return fails(o, a) ? std::nullopt : MemoryAudioHardware::readIDs(o, a);
    }

private:
    bool fails(ad::AudioObjectID o, const ad::AudioObjectPropertyAddress& a) const {
        return failing.count({o, a.mSelector}) || failing.count({0, a.mSelector});
    }
};

// An input without a unit whose device can be chosen.
class UnitlessCapture : public capture::MemoryCapture {
public:
    UnitlessCapture() : MemoryCapture({}, 16000) {}
    bool setCurrentDevice(std::uint32_t) override {
        ++calls;
        return false;
    }
    int calls = 0;
};

void add(ad::MemoryAudioHardware& hw, ad::AudioObjectID id, std::uint32_t transport, std::uint32_t inputStreams,
         std::optional<std::uint32_t> outputStreams = std::nullopt) {
    ad::MemoryDevice d;
    d.id = id;
    d.transport = transport;
    d.outputStreams = outputStreams;
    hw.addDevice(d);
    hw.setInputStreams(id, inputStreams);
}

constexpr auto blue = ad::kAudioDeviceTransportTypeBluetooth;
constexpr auto blea = ad::kAudioDeviceTransportTypeBluetoothLE;
constexpr auto bltn = ad::kAudioDeviceTransportTypeBuiltIn;
constexpr auto usb = ad::kAudioDeviceTransportTypeUSB;

}  // namespace

TEST(PreferBuiltInMic, ChoosesTheBuiltInMicOnlyUnderABluetoothDefaultInput) {
    const ad::AudioObjectID headset = 10, headsetLE = 11, usbMic = 12, speakers = 2, mic = 3, secondMic = 4;
    const auto dIn = ad::kAudioHardwarePropertyDefaultInputDevice;
    const auto tran = ad::kAudioDevicePropertyTransportType;
    const auto devs = ad::kAudioHardwarePropertyDevices;
    const auto stm = ad::kAudioDevicePropertyStreams;
    struct Case {
        const char* name;
        ad::AudioObjectID defaultInput;
        bool withMic;     // built-in device with input streams, after a built-in output-only one
        std::set<std::pair<ad::AudioObjectID, std::uint32_t>> failing;
        std::uint32_t expected;  // 0: nothing switched
    };
    const Case cases[] = {
        {"bluetooth default", headset, true, {}, mic},
        {"bluetooth LE default", headsetLE, true, {}, mic},
        {"usb default", usbMic, true, {}, 0},
        {"built-in default", mic, true, {}, 0},
        {"no default input", 0, true, {}, 0},
        {"no built-in input", headset, false, {}, 0},
        {"default input unreadable", headset, true, {{1, dIn}}, 0},
        {"its transport unreadable", headset, true, {{headset, tran}}, 0},
        {"device list size unreadable", headset, true, {{1, devs}}, 0},
        {"mic transport unreadable: skipped for the next", headset, true, {{mic, tran}}, secondMic},
        {"mic streams unreadable: skipped for the next", headset, true, {{mic, stm}}, secondMic},
    };
    for (const auto& c : cases) {
        FailingReads hw;
        add(hw, headset, blue, 1, 1);
        add(hw, headsetLE, blea, 1);
        add(hw, usbMic, usb, 2);
        add(hw, speakers, bltn, 0, 2);
        if (c.withMic) {
            add(hw, mic, bltn, 1);
            add(hw, secondMic, bltn, 1);
        }
        hw.setDefaultInputDevice(c.defaultInput);
        hw.failing = c.failing;
        capture::MemoryCapture input({}, 16000);
        Dictation::preferBuiltInMic(input, hw);
        EXPECT_EQ(input.currentDevice(), c.expected) << c.name;
        EXPECT_EQ(hw.defaultInputDevice(), c.defaultInput) << c.name;  // the system default is left alone
    }
}

TEST(PreferBuiltInMic, AnInputWithoutAUnitIsLeftAsItIs) {
    ad::MemoryAudioHardware hw;
    add(hw, 7, blue, 1);
    add(hw, 3, bltn, 1);
    hw.setDefaultInputDevice(7);
    UnitlessCapture input;
    Dictation::preferBuiltInMic(input, hw);  // must not throw or retry
    EXPECT_EQ(input.calls, 1);
}
