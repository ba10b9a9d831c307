#include "platform/audio_devices/memory.hpp"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/base/error.hpp"

namespace zov::platform::audio_devices {

namespace {

bool globalish(std::uint32_t scope) {
    return scope == kAudioObjectPropertyScopeGlobal || scope == kAudioObjectPropertyScopeOutput;
}

}  // namespace

MemoryAudioHardware::MemoryAudioHardware(Deliver deliver) : deliver_(std::move(deliver)) {}

void MemoryAudioHardware::addDevice(MemoryDevice device) {
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(devices_.begin(), devices_.end(), [&](const MemoryDevice& d) { return d.id == device.id; });
        if (it != devices_.end()) {
            *it = std::move(device);
        } else {
            devices_.push_back(std::move(device));
        }
    }
    notify(kAudioObjectSystemObject, kAudioHardwarePropertyDevices);
}

void MemoryAudioHardware::removeDevice(AudioObjectID id) {
    {
        std::lock_guard lock(mutex_);
        std::erase_if(devices_, [&](const MemoryDevice& d) { return d.id == id; });
        inputStreams_.erase(id);
        // A device that is gone takes its listeners with it.
        std::erase_if(listeners_, [&](const auto& entry) { return entry.second.object == id; });
    }
    notify(kAudioObjectSystemObject, kAudioHardwarePropertyDevices);
}

void MemoryAudioHardware::setDefaultOutputDevice(AudioObjectID id) {
    {
        std::lock_guard lock(mutex_);
        if (default_ == id) return;
        default_ = id;
    }
    notify(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice);
}

void MemoryAudioHardware::setInputStreams(AudioObjectID id, std::optional<std::uint32_t> count) {
    {
        std::lock_guard lock(mutex_);
        const bool known =
            std::any_of(devices_.begin(), devices_.end(), [&](const MemoryDevice& d) { return d.id == id; });
        auto it = inputStreams_.find(id);
        const std::optional<std::uint32_t> old =
            it == inputStreams_.end() ? std::nullopt : std::optional<std::uint32_t>(it->second);
        if (!known || old == count) return;
        if (count) {
            inputStreams_[id] = *count;
        } else {
            inputStreams_.erase(id);
        }
    }
    notify(id, kAudioDevicePropertyStreams);
}

void MemoryAudioHardware::setDefaultInputDevice(AudioObjectID id) {
    {
        std::lock_guard lock(mutex_);
        if (defaultInput_ == id) return;
        defaultInput_ = id;
    }
    notify(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultInputDevice);
}

void MemoryAudioHardware::setDataSource(AudioObjectID id, std::optional<std::uint32_t> source) {
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(devices_.begin(), devices_.end(), [&](const MemoryDevice& d) { return d.id == id; });
        if (it == devices_.end() || it->dataSource == source) return;
        it->dataSource = source;
    }
    notify(id, kAudioDevicePropertyDataSource);
}

void MemoryAudioHardware::setOutputStreams(AudioObjectID id, std::optional<std::uint32_t> count) {
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(devices_.begin(), devices_.end(), [&](const MemoryDevice& d) { return d.id == id; });
        if (it == devices_.end() || it->outputStreams == count) return;
        it->outputStreams = count;
    }
    notify(id, kAudioDevicePropertyStreams);
}

void MemoryAudioHardware::setWritesFail(bool fail) {
    std::lock_guard lock(mutex_);
    writesFail_ = fail;
}

std::optional<MemoryDevice> MemoryAudioHardware::device(AudioObjectID id) const {
    std::lock_guard lock(mutex_);
    for (const auto& d : devices_) {
        if (d.id == id) return d;
    }
    return std::nullopt;
}

AudioObjectID MemoryAudioHardware::defaultOutputDevice() const {
    std::lock_guard lock(mutex_);
    return default_;
}

AudioObjectID MemoryAudioHardware::defaultInputDevice() const {
    std::lock_guard lock(mutex_);
    return defaultInput_;
}

std::size_t MemoryAudioHardware::listenerCount(AudioObjectID object, std::uint32_t selector) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(listeners_.begin(), listeners_.end(), [&](const auto& entry) {
        return entry.second.object == object && entry.second.selector == selector;
    }));
}

void MemoryAudioHardware::setProcesses(std::vector<MemoryProcess> processes) {
    std::lock_guard lock(mutex_);
    processes_ = std::move(processes);
}

const MemoryProcess* MemoryAudioHardware::process(AudioObjectID id) const {
    for (const auto& p : processes_)
        if (p.id == id) return &p;
    return nullptr;
}

bool MemoryAudioHardware::hasPropertyLocked(AudioObjectID object, const AudioObjectPropertyAddress& a) const {
    if (object != kAudioObjectSystemObject) {
        if (const auto* p = process(object)) {
            if (a.mSelector == kAudioProcessPropertyIsRunningInput) return p->runningInput.has_value();
            if (a.mSelector == kAudioProcessPropertyBundleID) return p->bundleID.has_value();
            return false;
        }
    }
    if (object == kAudioObjectSystemObject) {
        return a.mSelector == kAudioHardwarePropertyProcessObjectList ||
               a.mSelector == kAudioHardwarePropertyDefaultOutputDevice ||
               a.mSelector == kAudioHardwarePropertyDefaultInputDevice || a.mSelector == kAudioHardwarePropertyDevices;
    }
    auto it = std::find_if(devices_.begin(), devices_.end(), [&](const MemoryDevice& d) { return d.id == object; });
    if (it == devices_.end()) return false;
    switch (a.mSelector) {
    case kAudioObjectPropertyName: return it->name.has_value() && globalish(a.mScope);
    case kAudioDevicePropertyDeviceUID: return it->uid.has_value() && globalish(a.mScope);
    case kAudioDevicePropertyTransportType: return it->transport.has_value() && globalish(a.mScope);
    case kAudioDevicePropertyDataSource:
        return it->dataSource.has_value() && a.mScope == kAudioObjectPropertyScopeOutput;
    case kAudioDevicePropertyStreams:
        if (a.mScope == kAudioObjectPropertyScopeInput) return inputStreams_.count(object) != 0;
        return it->outputStreams.has_value() && a.mScope == kAudioObjectPropertyScopeOutput;
    default: return false;
    }
}

bool MemoryAudioHardware::hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address) {
    std::lock_guard lock(mutex_);
    return hasPropertyLocked(object, address);
}

std::optional<std::uint32_t> MemoryAudioHardware::propertyDataSize(AudioObjectID object,
                                                                   const AudioObjectPropertyAddress& address) {
    std::lock_guard lock(mutex_);
    if (!hasPropertyLocked(object, address)) return std::nullopt;
    if (object == kAudioObjectSystemObject) {
        if (address.mSelector == kAudioHardwarePropertyDevices) {
            return static_cast<std::uint32_t>(devices_.size() * sizeof(AudioObjectID));
        }
        if (address.mSelector == kAudioHardwarePropertyProcessObjectList)
            return static_cast<std::uint32_t>(processes_.size() * sizeof(AudioObjectID));
        return 4;
    }
    if (const auto* p = process(object))
        return address.mSelector == kAudioProcessPropertyBundleID ? static_cast<std::uint32_t>(p->bundleID->size()) : 4;
    const auto d = std::find_if(devices_.begin(), devices_.end(), [&](const MemoryDevice& x) { return x.id == object; });
    switch (address.mSelector) {
    case kAudioDevicePropertyStreams:
        return (address.mScope == kAudioObjectPropertyScopeInput ? inputStreams_.at(object) : *d->outputStreams) * 4;
    case kAudioObjectPropertyName: return static_cast<std::uint32_t>(d->name->size());
    case kAudioDevicePropertyDeviceUID: return static_cast<std::uint32_t>(d->uid->size());
    default: return 4;
    }
}

std::optional<std::uint32_t> MemoryAudioHardware::readUInt32(AudioObjectID object,
                                                             const AudioObjectPropertyAddress& address) {
    std::lock_guard lock(mutex_);
    if (!hasPropertyLocked(object, address)) return std::nullopt;
    if (object == kAudioObjectSystemObject) {
        if (address.mSelector == kAudioHardwarePropertyDefaultOutputDevice) return default_;
        if (address.mSelector == kAudioHardwarePropertyDefaultInputDevice) return defaultInput_;
        return std::nullopt;
    }
    if (const auto* p = process(object))
        return address.mSelector == kAudioProcessPropertyIsRunningInput ? p->runningInput : std::nullopt;
    const auto d = std::find_if(devices_.begin(), devices_.end(), [&](const MemoryDevice& x) { return x.id == object; });
    if (address.mSelector == kAudioDevicePropertyTransportType) return d->transport;
    if (address.mSelector == kAudioDevicePropertyDataSource) return d->dataSource;
    return std::nullopt;
}

std::optional<std::string> MemoryAudioHardware::readString(AudioObjectID object,
                                                           const AudioObjectPropertyAddress& address) {
    std::lock_guard lock(mutex_);
    if (object == kAudioObjectSystemObject || !hasPropertyLocked(object, address)) return std::nullopt;
    if (const auto* p = process(object))
        return address.mSelector == kAudioProcessPropertyBundleID ? p->bundleID : std::nullopt;
    const auto d = std::find_if(devices_.begin(), devices_.end(), [&](const MemoryDevice& x) { return x.id == object; });
    if (address.mSelector == kAudioObjectPropertyName) return d->name;
    if (address.mSelector == kAudioDevicePropertyDeviceUID) return d->uid;
    return std::nullopt;
}

std::optional<std::vector<AudioObjectID>> MemoryAudioHardware::readIDs(AudioObjectID object,
                                                                       const AudioObjectPropertyAddress& address) {
    std::lock_guard lock(mutex_);
    if (!hasPropertyLocked(object, address)) return std::nullopt;
    std::vector<AudioObjectID> ids;
    if (object == kAudioObjectSystemObject && address.mSelector == kAudioHardwarePropertyDevices) {
        for (const auto& d : devices_) ids.push_back(d.id);
        return ids;
    }
    if (object == kAudioObjectSystemObject && address.mSelector == kAudioHardwarePropertyProcessObjectList) {
        for (const auto& p : processes_) ids.push_back(p.id);
        return ids;
    }
    if (address.mSelector == kAudioDevicePropertyStreams) {
        const auto d =
            std::find_if(devices_.begin(), devices_.end(), [&](const MemoryDevice& x) { return x.id == object; });
        const bool input = address.mScope == kAudioObjectPropertyScopeInput;
        const std::uint32_t count = input ? inputStreams_.at(object) : *d->outputStreams;
        // Input streams numbered after the output ones so the two never share an id.
        for (std::uint32_t i = 0; i < count; ++i) ids.push_back(object * 100 + (input ? 50 : 0) + i + 1);
        return ids;
    }
    return std::nullopt;
}

bool MemoryAudioHardware::writeUInt32(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                      std::uint32_t value) {
    {
        std::lock_guard lock(mutex_);
        if (writesFail_ || object != kAudioObjectSystemObject ||
            address.mSelector != kAudioHardwarePropertyDefaultOutputDevice) {
            return false;
        }
        const bool known =
            std::any_of(devices_.begin(), devices_.end(), [&](const MemoryDevice& d) { return d.id == value; });
        if (!known) return false;
        if (default_ == value) return true;
        default_ = value;
    }
    notify(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice);
    return true;
}

std::optional<ListenerID> MemoryAudioHardware::addListener(AudioObjectID object,
                                                           const AudioObjectPropertyAddress& address,
                                                           std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    if (!hasPropertyLocked(object, address)) return std::nullopt;
    const ListenerID id = nextListener_++;
    listeners_.emplace(id, Listener{object, address.mSelector, std::move(listener)});
    return id;
}

bool MemoryAudioHardware::removeListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                         ListenerID id) {
    std::lock_guard lock(mutex_);
    auto it = listeners_.find(id);
    if (it == listeners_.end() || it->second.object != object || it->second.selector != address.mSelector) {
        return false;
    }
    listeners_.erase(it);
    return true;
}

void MemoryAudioHardware::notify(AudioObjectID object, std::uint32_t selector) {
    std::vector<std::function<void()>> calls;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, l] : listeners_) {
            if (l.object == object && l.selector == selector) calls.push_back(l.fn);
        }
    }
    for (auto& fn : calls) {
        if (deliver_) {
            deliver_(std::move(fn));
        } else {
            fn();
        }
    }
}

// Bluetooth ------------------------------------------------------------------

struct MemoryBluetooth::State : BluetoothDevice {
    MemoryBluetoothPeer peer;
    int calls = 0;
    bool isPaired() override { return peer.paired; }
    bool isConnected() override { return peer.connected; }
    std::int32_t openConnection() override {
        ++calls;
        if (peer.connectStatus == 0) {
            peer.connected = true;
            if (peer.onConnect) peer.onConnect();
        }
        return peer.connectStatus;
    }
};

void MemoryBluetooth::addPeer(MemoryBluetoothPeer peer) {
    auto key = canonicalBluetoothAddress(peer.address);
    if (!key) throw Error("not a Bluetooth address: " + peer.address);
    auto state = std::make_shared<State>();
    state->peer = std::move(peer);
    peers_[*key] = std::move(state);
}

int MemoryBluetooth::connectCalls(std::string_view address) const {
    auto key = canonicalBluetoothAddress(address);
    if (!key) return 0;
    auto it = peers_.find(*key);
    return it == peers_.end() ? 0 : it->second->calls;
}

std::shared_ptr<BluetoothDevice> MemoryBluetooth::deviceWithAddressString(std::string_view address) {
    auto key = canonicalBluetoothAddress(address);
    if (!key) return nullptr;
    auto it = peers_.find(*key);
    if (it == peers_.end()) return nullptr;
    return it->second;
}

// Scenario -------------------------------------------------------------------

namespace {

std::uint32_t codeValue(const nlohmann::json& v, const char* what) {
    if (v.is_string()) {
        const auto s = v.get<std::string>();
        if (s.size() != 4) throw Error(std::string("scenario: ") + what + " must be four characters");
        const char c[5] = {s[0], s[1], s[2], s[3], 0};
        return fourCC(c);
    }
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
        return static_cast<std::uint32_t>(v.get<std::uint64_t>());
    }
    throw Error(std::string("scenario: bad ") + what);
}

std::uint32_t idValue(const nlohmann::json& v, const char* what) {
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
        return static_cast<std::uint32_t>(v.get<std::uint64_t>());
    }
    throw Error(std::string("scenario: bad ") + what);
}

}  // namespace

MemoryScenario loadMemoryScenario(std::string_view jsonText, Deliver deliver) {
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(jsonText);
    } catch (const nlohmann::json::exception& e) {
        throw Error(std::string("scenario: ") + e.what());
    }
    if (!doc.is_object()) throw Error("scenario: not an object");
    MemoryScenario out;
    out.hardware = std::make_shared<MemoryAudioHardware>(std::move(deliver));
    out.bluetooth = std::make_shared<MemoryBluetooth>();
    std::map<AudioObjectID, MemoryDevice> absent;
    try {
        for (const auto& d : doc.value("devices", nlohmann::json::array())) {
            MemoryDevice dev;
            dev.id = idValue(d.at("id"), "id");
            if (dev.id <= kAudioObjectSystemObject) throw Error("scenario: device ids start at 2");
            if (d.contains("name")) dev.name = d.at("name").get<std::string>();
            if (d.contains("uid")) dev.uid = d.at("uid").get<std::string>();
            if (d.contains("transport")) dev.transport = codeValue(d.at("transport"), "transport");
            if (d.contains("source")) dev.dataSource = codeValue(d.at("source"), "source");
            if (d.contains("streams")) dev.outputStreams = idValue(d.at("streams"), "streams");
            if (d.value("present", true)) {
                out.hardware->addDevice(std::move(dev));
            } else {
                absent[dev.id] = std::move(dev);
            }
        }
        if (doc.contains("default")) out.hardware->setDefaultOutputDevice(idValue(doc.at("default"), "default"));
        for (const auto& b : doc.value("bluetooth", nlohmann::json::array())) {
            MemoryBluetoothPeer peer;
            peer.address = b.at("address").get<std::string>();
            peer.paired = b.value("paired", true);
            peer.connected = b.value("connected", false);
            if (b.contains("status")) peer.connectStatus = b.at("status").get<std::int32_t>();
            if (b.contains("connects")) {
                const auto id = idValue(b.at("connects"), "connects");
                auto it = absent.find(id);
                if (it == absent.end()) throw Error("scenario: connects names no absent device");
                std::weak_ptr<MemoryAudioHardware> hw = out.hardware;
                peer.onConnect = [hw, dev = it->second] {
                    if (auto h = hw.lock()) h->addDevice(dev);
                };
            }
            out.bluetooth->addPeer(std::move(peer));
        }
    } catch (const nlohmann::json::exception& e) {
        throw Error(std::string("scenario: ") + e.what());
    }
    return out;
}

}  // namespace zov::platform::audio_devices
