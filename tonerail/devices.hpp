#pragma once
// Device queries of tonerail: which device is the default output, what kind
// it is, whether only the user hears it, which device belongs to a Bluetooth
// address. Every query answers an empty value (0, absent, empty text or list)
// when a property cannot be read; none throws.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio_devices/audio_devices.hpp"

namespace zov::tonerail {

namespace ad = platform::audio_devices;
using Device = ad::AudioObjectID;
using ad::AudioHardware;

inline constexpr Device system = ad::kAudioObjectSystemObject;

struct Route {
    Device id = 0;
    std::optional<std::uint32_t> source;
    bool isPrivate = false;
    bool operator==(const Route&) const = default;
};

std::optional<std::uint32_t> uint32(AudioHardware& hw, Device device, std::uint32_t selector,
                                    std::uint32_t scope = ad::kAudioObjectPropertyScopeGlobal);
std::string name(AudioHardware& hw, Device device);
std::string uid(AudioHardware& hw, Device device);
std::vector<Device> devices(AudioHardware& hw);
Device defaultOutput(AudioHardware& hw);
void setDefaultOutput(AudioHardware& hw, Device device);
bool isBluetooth(AudioHardware& hw, Device device);
// The address at the start of a Bluetooth device's UID ("AA-BB-CC-DD-EE-FF").
std::optional<std::string> bluetoothAddress(AudioHardware& hw, Device device);
bool hasOutput(AudioHardware& hw, Device device);
// The Bluetooth device with that address (any case) that offers an output now.
std::optional<Device> outputFor(AudioHardware& hw, std::string_view address);
bool private_(AudioHardware& hw, Device device);
Route route(AudioHardware& hw);
// "\"Name\" id=91 source=6973706b private"
std::string describe(AudioHardware& hw, Device device);

}  // namespace zov::tonerail
