#pragma once
// Devices from a PulseAudio server: every sink is an output device. Ids are
// our own (sinks are keyed by name, so a sink that comes back keeps its id; 0
// stays "none", 1 the system object). Transport comes from "device.bus"; a
// Bluetooth sink's UID is its address in dashed upper-case form followed by
// ":output", the address taken from "api.bluez5.address", "device.string" or
// the sink name. The data source is the active port (headphone ports read
// 'hdpn', speaker ports 'ispk'). Server events are delivered through Deliver.
// Sources are not listed: the default input device and input streams read as
// absent. The server's clients are process objects ('prs#'): the bundle
// identifier is the client's application id, else its program's name; a
// client runs input while it records, unpaused, from a source that is not a
// sink's monitor.
#include <memory>

#include "platform/audio_devices/audio_devices.hpp"

namespace zov::platform::audio_devices {

class PulseAudioHardware : public AudioHardware {
public:
    // Connects to the server libpulse would use (PULSE_SERVER, the user's
    // runtime folder), never spawning one. nullptr when no server answers, or
    // when none can be looked for without making folders (soundServerMayRun).
    static std::unique_ptr<PulseAudioHardware> connect(Deliver deliver);
    ~PulseAudioHardware() override;

    bool hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address) override;
    std::optional<std::uint32_t> propertyDataSize(AudioObjectID object,
                                                  const AudioObjectPropertyAddress& address) override;
    std::optional<std::uint32_t> readUInt32(AudioObjectID object, const AudioObjectPropertyAddress& address) override;
    std::optional<std::string> readString(AudioObjectID object, const AudioObjectPropertyAddress& address) override;
    std::optional<std::vector<AudioObjectID>> readIDs(AudioObjectID object,
                                                      const AudioObjectPropertyAddress& address) override;
    bool writeUInt32(AudioObjectID object, const AudioObjectPropertyAddress& address, std::uint32_t value) override;
    std::optional<ListenerID> addListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                          std::function<void()> listener) override;
    bool removeListener(AudioObjectID object, const AudioObjectPropertyAddress& address, ListenerID id) override;

    struct Impl;

private:
    explicit PulseAudioHardware(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace zov::platform::audio_devices
