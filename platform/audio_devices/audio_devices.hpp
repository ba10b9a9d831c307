#pragma once
// Audio output devices and Bluetooth audio peers, shaped like the desktop
// platform's property interface: objects with numeric ids, properties named by
// four-character selectors and scopes, listeners delivered on a queue of the
// caller's choosing. Backends: in-memory (tests, no sound server), PulseAudio,
// and BlueZ over D-Bus for the Bluetooth side.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zov::platform::audio_devices {

using AudioObjectID = std::uint32_t;

// Four-character code as a big-endian 32-bit number ('dOut' -> 0x644f7574).
constexpr std::uint32_t fourCC(const char (&c)[5]) {
    return (std::uint32_t(std::uint8_t(c[0])) << 24) | (std::uint32_t(std::uint8_t(c[1])) << 16) |
           (std::uint32_t(std::uint8_t(c[2])) << 8) | std::uint32_t(std::uint8_t(c[3]));
}

// 0 is never a device; 1 is the system object.
inline constexpr AudioObjectID kAudioObjectUnknown = 0;
inline constexpr AudioObjectID kAudioObjectSystemObject = 1;
inline constexpr std::uint32_t kAudioObjectPropertyElementMain = 0;

// Selectors.
inline constexpr std::uint32_t kAudioHardwarePropertyDefaultOutputDevice = fourCC("dOut");
inline constexpr std::uint32_t kAudioHardwarePropertyDefaultInputDevice = fourCC("dIn ");
inline constexpr std::uint32_t kAudioHardwarePropertyDevices = fourCC("dev#");
inline constexpr std::uint32_t kAudioDevicePropertyDataSource = fourCC("ssrc");
inline constexpr std::uint32_t kAudioDevicePropertyTransportType = fourCC("tran");
inline constexpr std::uint32_t kAudioObjectPropertyName = fourCC("lnam");
inline constexpr std::uint32_t kAudioDevicePropertyDeviceUID = fourCC("uid ");
inline constexpr std::uint32_t kAudioDevicePropertyStreams = fourCC("stm#");
// Process objects: the system's list of audio clients ('prs#', ids), whether
// one is capturing input ('piri', a number) and its bundle identifier ('pbid', text).
inline constexpr std::uint32_t kAudioHardwarePropertyProcessObjectList = fourCC("prs#");
inline constexpr std::uint32_t kAudioProcessPropertyIsRunningInput = fourCC("piri");
inline constexpr std::uint32_t kAudioProcessPropertyBundleID = fourCC("pbid");

// Scopes.
inline constexpr std::uint32_t kAudioObjectPropertyScopeGlobal = fourCC("glob");
inline constexpr std::uint32_t kAudioObjectPropertyScopeOutput = fourCC("outp");
inline constexpr std::uint32_t kAudioObjectPropertyScopeInput = fourCC("inpt");

// Transport types.
inline constexpr std::uint32_t kAudioDeviceTransportTypeBuiltIn = fourCC("bltn");
inline constexpr std::uint32_t kAudioDeviceTransportTypeUSB = fourCC("usb ");
inline constexpr std::uint32_t kAudioDeviceTransportTypeVirtual = fourCC("virt");
inline constexpr std::uint32_t kAudioDeviceTransportTypeUnknown = 0;
inline constexpr std::uint32_t kAudioDeviceTransportTypeBluetooth = fourCC("blue");
inline constexpr std::uint32_t kAudioDeviceTransportTypeBluetoothLE = fourCC("blea");

// Data sources of a built-in output.
inline constexpr std::uint32_t kDataSourceHeadphones = fourCC("hdpn");
inline constexpr std::uint32_t kDataSourceInternalSpeaker = fourCC("ispk");

struct AudioObjectPropertyAddress {
    std::uint32_t mSelector = 0;
    std::uint32_t mScope = kAudioObjectPropertyScopeGlobal;
    std::uint32_t mElement = kAudioObjectPropertyElementMain;
    bool operator==(const AudioObjectPropertyAddress&) const = default;
};

// Hands a listener call to the queue it must run on (for example the main queue).
using Deliver = std::function<void(std::function<void()>)>;
using ListenerID = std::uint64_t;

// The device side. Reads are synchronous; a read that fails answers nullopt.
// Value kinds by selector: 'dOut', 'dIn ', 'tran', 'ssrc' are 32-bit numbers;
// 'lnam', 'uid ' text; 'dev#' a list of ids; 'stm#' (output or input scope) a
// list of stream ids.
class AudioHardware {
public:
    virtual ~AudioHardware() = default;

    virtual bool hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address) = 0;
    // Size in bytes of the property's value (4 per number or id).
    virtual std::optional<std::uint32_t> propertyDataSize(AudioObjectID object,
                                                          const AudioObjectPropertyAddress& address) = 0;
    virtual std::optional<std::uint32_t> readUInt32(AudioObjectID object,
                                                    const AudioObjectPropertyAddress& address) = 0;
    virtual std::optional<std::string> readString(AudioObjectID object,
                                                  const AudioObjectPropertyAddress& address) = 0;
    virtual std::optional<std::vector<AudioObjectID>> readIDs(AudioObjectID object,
                                                              const AudioObjectPropertyAddress& address) = 0;
    // False when the property cannot be written.
    virtual bool writeUInt32(AudioObjectID object, const AudioObjectPropertyAddress& address,
                             std::uint32_t value) = 0;

    // The listener runs through the backend's Deliver each time the property may
    // have changed. nullopt when the object or property does not exist.
    virtual std::optional<ListenerID> addListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                                  std::function<void()> listener) = 0;
    virtual bool removeListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                ListenerID id) = 0;
};

// A Bluetooth peer as the audio tool needs it.
class BluetoothDevice {
public:
    virtual ~BluetoothDevice() = default;
    virtual bool isPaired() = 0;
    virtual bool isConnected() = 0;
    // Connects synchronously; 0 on success, a non-zero status otherwise.
    virtual std::int32_t openConnection() = 0;
};

class Bluetooth {
public:
    virtual ~Bluetooth() = default;
    // Address text with "-" or ":" between the six groups, any case; nullptr
    // when no such device is known.
    virtual std::shared_ptr<BluetoothDevice> deviceWithAddressString(std::string_view address) = 0;
};

// "aa-bb-cc-dd-ee-ff" / "AA:BB:CC:DD:EE:FF" -> "AA:BB:CC:DD:EE:FF"; nullopt when
// the text is not six two-digit hexadecimal groups.
std::optional<std::string> canonicalBluetoothAddress(std::string_view text);

}  // namespace zov::platform::audio_devices
