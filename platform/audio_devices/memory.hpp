#pragma once
// In-memory devices and Bluetooth peers: for tests, and for a machine without a
// sound server (an empty device list). Everything the property interface can
// express, including data sources (headphone ports), can be set up here.
#include <map>
#include <mutex>
#include <string>

#include "platform/audio_devices/audio_devices.hpp"

namespace zov::platform::audio_devices {

struct MemoryDevice {
    AudioObjectID id = 0;
    std::optional<std::string> name;       // 'lnam'
    std::optional<std::string> uid;        // 'uid '
    std::optional<std::uint32_t> transport;  // 'tran'
    std::optional<std::uint32_t> dataSource; // 'ssrc', output scope
    std::optional<std::uint32_t> outputStreams;  // 'stm#' count, output scope
};

// An audio client process ('prs#' lists them; ids apart from the devices').
struct MemoryProcess {
    AudioObjectID id = 0;
    std::optional<std::string> bundleID;          // 'pbid'
    std::optional<std::uint32_t> runningInput;    // 'piri'
};

class MemoryAudioHardware : public AudioHardware {
public:
    // Listener calls go through `deliver`; without one they run at once on the
    // thread that made the change.
    explicit MemoryAudioHardware(Deliver deliver = {});

    // Changes, each notifying the listeners concerned.
    void addDevice(MemoryDevice device);      // 'dev#'
    void removeDevice(AudioObjectID id);      // 'dev#'
    void setDefaultOutputDevice(AudioObjectID id);  // 'dOut' (also to 0 or an unknown id)
    void setDataSource(AudioObjectID id, std::optional<std::uint32_t> source);  // 'ssrc'
    void setOutputStreams(AudioObjectID id, std::optional<std::uint32_t> count);
    // 'stm#' count in the input scope (a microphone); none until set, and
    // forgotten with the device.
    void setInputStreams(AudioObjectID id, std::optional<std::uint32_t> count);
    void setDefaultInputDevice(AudioObjectID id);  // 'dIn ' (also to 0 or an unknown id)
    // The process objects, in list order (no listeners are told).
    void setProcesses(std::vector<MemoryProcess> processes);
    // Makes every write fail (as a refused default-output change).
    void setWritesFail(bool fail);

    std::optional<MemoryDevice> device(AudioObjectID id) const;
    AudioObjectID defaultOutputDevice() const;
    AudioObjectID defaultInputDevice() const;
    std::size_t listenerCount(AudioObjectID object, std::uint32_t selector) const;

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

private:
    struct Listener {
        AudioObjectID object;
        std::uint32_t selector;
        std::function<void()> fn;
    };
    bool hasPropertyLocked(AudioObjectID object, const AudioObjectPropertyAddress& address) const;
    void notify(AudioObjectID object, std::uint32_t selector);

    Deliver deliver_;
    mutable std::mutex mutex_;
    std::vector<MemoryDevice> devices_;  // in list order
    AudioObjectID default_ = 0;
    AudioObjectID defaultInput_ = 0;
    std::map<AudioObjectID, std::uint32_t> inputStreams_;
    std::vector<MemoryProcess> processes_;
    const MemoryProcess* process(AudioObjectID id) const;
    bool writesFail_ = false;
    ListenerID nextListener_ = 1;
    std::map<ListenerID, Listener> listeners_;
};

struct MemoryBluetoothPeer {
    std::string address;  // any accepted form
    bool paired = true;
    bool connected = false;
    std::int32_t connectStatus = 0;
    // Runs inside openConnection (for example to make the device's output appear).
    std::function<void()> onConnect;
};

class MemoryBluetooth : public Bluetooth {
public:
    void addPeer(MemoryBluetoothPeer peer);
    // How many times openConnection was called for the address.
    int connectCalls(std::string_view address) const;

    std::shared_ptr<BluetoothDevice> deviceWithAddressString(std::string_view address) override;

private:
    struct State;
    std::map<std::string, std::shared_ptr<State>> peers_;  // by canonical address
};

// Backends from a JSON description (used by the binaries when a scenario file is
// named). Codes are four-character strings ("blue", "hdpn") or numbers:
// {"default": 2,
//  "devices": [{"id": 2, "name": "Speakers", "uid": "BuiltInSpeakerDevice",
//               "transport": "bltn", "source": "ispk", "streams": 1,
//               "present": true}],
//  "bluetooth": [{"address": "AA-BB-CC-DD-EE-FF", "paired": true,
//                 "connected": false, "status": 0, "connects": 7}]}
// A device with "present": false is left out until a peer whose "connects"
// names it connects successfully. Throws zov::Error on malformed input.
struct MemoryScenario {
    std::shared_ptr<MemoryAudioHardware> hardware;
    std::shared_ptr<MemoryBluetooth> bluetooth;
};
MemoryScenario loadMemoryScenario(std::string_view jsonText, Deliver deliver = {});

}  // namespace zov::platform::audio_devices
