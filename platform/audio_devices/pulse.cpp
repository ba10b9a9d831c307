#include "platform/audio_devices/pulse.hpp"
#include "platform/base/sound_server.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include <pulse/pulseaudio.h>

namespace zov::platform::audio_devices {

namespace {

struct SinkInfo {
    std::uint32_t index = 0;
    std::string name;
    std::string description;
    std::string bus;
    std::string address;  // raw Bluetooth address property, may be empty
    std::optional<std::string> activePort;
};

struct Snapshot {
    std::string defaultSink;
    std::vector<SinkInfo> sinks;
    const SinkInfo* find(const std::string& name) const {
        for (const auto& s : sinks) {
            if (s.name == name) return &s;
        }
        return nullptr;
    }
};

// A client of the server, as an audio process object.
struct ProcessInfo {
    std::uint32_t client = 0;
    std::string bundleID;
    bool runningInput = false;
};

// Process objects are keyed apart from sinks: no sink name starts with a control character.
std::string processKey(std::uint32_t client) { return "\x01" "client/" + std::to_string(client); }

std::string prop(const pa_proplist* p, const char* key) {
    const char* v = p ? pa_proplist_gets(p, key) : nullptr;
    return v ? v : "";
}

std::uint32_t transportOf(const SinkInfo& s) {
    if (s.bus == "bluetooth") return kAudioDeviceTransportTypeBluetooth;
    if (s.bus == "usb") return kAudioDeviceTransportTypeUSB;
    if (s.bus == "pci" || s.bus == "platform" || s.bus == "isa") return kAudioDeviceTransportTypeBuiltIn;
    if (s.bus.empty()) return kAudioDeviceTransportTypeVirtual;
    return kAudioDeviceTransportTypeUnknown;
}

// The dashed upper-case address of a Bluetooth sink, from its properties or its
// name ("bluez_sink.AA_BB_CC_DD_EE_FF.a2dp_sink").
std::optional<std::string> bluetoothAddressOf(const SinkInfo& s) {
    auto dashed = [](std::string canonical) {
        for (auto& c : canonical) {
            if (c == ':') c = '-';
        }
        return canonical;
    };
    if (auto a = canonicalBluetoothAddress(s.address)) return dashed(*a);
    const auto dot = s.name.find('.');
    if (dot != std::string::npos && s.name.size() >= dot + 18) {
        std::string piece = s.name.substr(dot + 1, 17);
        for (auto& c : piece) {
            if (c == '_') c = ':';
        }
        if (auto a = canonicalBluetoothAddress(piece)) return dashed(*a);
    }
    return std::nullopt;
}

std::string uidOf(const SinkInfo& s) {
    if (transportOf(s) == kAudioDeviceTransportTypeBluetooth) {
        if (auto a = bluetoothAddressOf(s)) return *a + ":output";
    }
    return s.name;
}

}  // namespace

struct PulseAudioHardware::Impl {
    struct Listener {
        AudioObjectID object;
        std::uint32_t selector;
        std::function<void()> fn;
    };

    Deliver deliver;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* ctx = nullptr;

    std::mutex mutex;  // never held while taking the mainloop lock
    std::map<std::string, AudioObjectID> idByName;
    std::map<AudioObjectID, std::string> nameById;
    std::map<std::uint32_t, AudioObjectID> idByIndex;
    std::map<std::string, std::uint32_t> portCodes;
    AudioObjectID nextId = kAudioObjectSystemObject + 1;
    ListenerID nextListener = 1;
    std::map<ListenerID, Listener> listeners;

    ~Impl() {
        if (loop) pa_threaded_mainloop_stop(loop);
        if (ctx) {
            pa_context_disconnect(ctx);
            pa_context_unref(ctx);
        }
        if (loop) pa_threaded_mainloop_free(loop);
    }

    static void stateCallback(pa_context*, void* self) {
        pa_threaded_mainloop_signal(static_cast<Impl*>(self)->loop, 0);
    }

    bool ready() { return pa_context_get_state(ctx) == PA_CONTEXT_READY; }

    // Runs one operation to completion; the mainloop lock must be held.
    bool await(pa_operation* op) {
        if (!op) return false;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop);
        const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
        pa_operation_unref(op);
        return done;
    }

    struct Query {
        Impl* impl;
        Snapshot snap;
        bool ok = true;
    };

    static void serverCallback(pa_context*, const pa_server_info* info, void* data) {
        auto* q = static_cast<Query*>(data);
        if (info && info->default_sink_name) q->snap.defaultSink = info->default_sink_name;
        if (!info) q->ok = false;
        pa_threaded_mainloop_signal(q->impl->loop, 0);
    }

    static void sinkCallback(pa_context*, const pa_sink_info* info, int eol, void* data) {
        auto* q = static_cast<Query*>(data);
        if (eol < 0) q->ok = false;
        if (eol == 0 && info) {
            SinkInfo s;
            s.index = info->index;
            s.name = info->name ? info->name : "";
            s.description = info->description ? info->description : "";
            s.bus = prop(info->proplist, "device.bus");
            s.address = prop(info->proplist, "api.bluez5.address");
            if (s.address.empty()) s.address = prop(info->proplist, "device.string");
            if (info->active_port && info->active_port->name) s.activePort = info->active_port->name;
            q->snap.sinks.push_back(std::move(s));
        }
        pa_threaded_mainloop_signal(q->impl->loop, 0);
    }

    std::optional<Snapshot> snapshot() {
        Query q{this, {}, true};
        pa_threaded_mainloop_lock(loop);
        bool ok = ready() && await(pa_context_get_server_info(ctx, serverCallback, &q)) &&
                  await(pa_context_get_sink_info_list(ctx, sinkCallback, &q)) && q.ok;
        pa_threaded_mainloop_unlock(loop);
        if (!ok) return std::nullopt;
        std::lock_guard lock(mutex);
        idByIndex.clear();
        for (const auto& s : q.snap.sinks) idByIndex[s.index] = idForLocked(s.name);
        return std::move(q.snap);
    }

    struct ProcessQuery {
        Impl* impl;
        std::vector<ProcessInfo> processes;
        std::vector<std::uint32_t> monitors;                          // sources that monitor a sink
        std::vector<std::pair<std::uint32_t, std::uint32_t>> inputs;  // (client, source) of running recordings
        bool ok = true;
    };

    // The server's clients; one counts as capturing input while it records
    // from a source that is not a sink's monitor (a corked recording is paused).
    std::optional<std::vector<ProcessInfo>> processes() {
        ProcessQuery q{this, {}, {}, {}, true};
        pa_threaded_mainloop_lock(loop);
        const bool ok =
            ready() &&
            await(pa_context_get_client_info_list(
                ctx,
                [](pa_context*, const pa_client_info* info, int eol, void* data) {
                    auto* q = static_cast<ProcessQuery*>(data);
                    if (eol < 0) q->ok = false;
                    if (eol == 0 && info) {
                        ProcessInfo p;
                        p.client = info->index;
                        p.bundleID = prop(info->proplist, PA_PROP_APPLICATION_ID);
                        if (p.bundleID.empty()) p.bundleID = prop(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
                        q->processes.push_back(std::move(p));
                    }
                    pa_threaded_mainloop_signal(q->impl->loop, 0);
                },
                &q)) &&
            await(pa_context_get_source_info_list(
                ctx,
                [](pa_context*, const pa_source_info* info, int eol, void* data) {
                    auto* q = static_cast<ProcessQuery*>(data);
                    if (eol < 0) q->ok = false;
                    if (eol == 0 && info && info->monitor_of_sink != PA_INVALID_INDEX) q->monitors.push_back(info->index);
                    pa_threaded_mainloop_signal(q->impl->loop, 0);
                },
                &q)) &&
            await(pa_context_get_source_output_info_list(
                ctx,
                [](pa_context*, const pa_source_output_info* info, int eol, void* data) {
                    auto* q = static_cast<ProcessQuery*>(data);
                    if (eol < 0) q->ok = false;
                    if (eol == 0 && info && info->client != PA_INVALID_INDEX && !info->corked)
                        q->inputs.emplace_back(info->client, info->source);
                    pa_threaded_mainloop_signal(q->impl->loop, 0);
                },
                &q)) &&
            q.ok;
        pa_threaded_mainloop_unlock(loop);
        if (!ok) return std::nullopt;
        for (auto& p : q.processes)
            for (const auto& [client, source] : q.inputs)
                if (client == p.client &&
                    std::find(q.monitors.begin(), q.monitors.end(), source) == q.monitors.end())
                    p.runningInput = true;
        return std::move(q.processes);
    }

    bool isProcess(AudioObjectID id) {
        std::lock_guard lock(mutex);
        auto it = nameById.find(id);
        return it != nameById.end() && it->second.rfind("\x01", 0) == 0;
    }

    // The process behind an object id, when that client is connected now.
    std::optional<ProcessInfo> processFor(AudioObjectID id) {
        std::string name;
        {
            std::lock_guard lock(mutex);
            auto it = nameById.find(id);
            if (it == nameById.end() || it->second.rfind("\x01", 0) != 0) return std::nullopt;
            name = it->second;
        }
        auto list = processes();
        if (!list) return std::nullopt;
        for (auto& p : *list)
            if (processKey(p.client) == name) return std::move(p);
        return std::nullopt;
    }

    AudioObjectID idForLocked(const std::string& name) {
        auto it = idByName.find(name);
        if (it != idByName.end()) return it->second;
        const AudioObjectID id = nextId++;
        idByName.emplace(name, id);
        nameById.emplace(id, name);
        return id;
    }

    // The sink behind a device id, when it is present now.
    const SinkInfo* sinkFor(const Snapshot& snap, AudioObjectID id) {
        std::string name;
        {
            std::lock_guard lock(mutex);
            auto it = nameById.find(id);
            if (it == nameById.end()) return nullptr;
            name = it->second;
        }
        return snap.find(name);
    }

    std::uint32_t portCode(const std::string& port) {
        if (port.find("headphone") != std::string::npos) return kDataSourceHeadphones;
        if (port.find("speaker") != std::string::npos) return kDataSourceInternalSpeaker;
        std::lock_guard lock(mutex);
        auto it = portCodes.find(port);
        if (it != portCodes.end()) return it->second;
        const std::uint32_t code = fourCC("pt00") + static_cast<std::uint32_t>(portCodes.size());
        portCodes.emplace(port, code);
        return code;
    }

    static void subscribeCallback(pa_context*, pa_subscription_event_type_t t, std::uint32_t index, void* self) {
        static_cast<Impl*>(self)->onEvent(t, index);
    }

    // Runs on the mainloop thread: only looks up listeners and hands them on.
    void onEvent(pa_subscription_event_type_t t, std::uint32_t index) {
        const auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto type = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        std::vector<std::function<void()>> calls;
        {
            std::lock_guard lock(mutex);
            auto collect = [&](AudioObjectID object, std::uint32_t selector) {
                for (const auto& [id, l] : listeners) {
                    if (l.object == object && l.selector == selector) calls.push_back(l.fn);
                }
            };
            if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
                collect(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice);
            } else if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
                if (type == PA_SUBSCRIPTION_EVENT_NEW || type == PA_SUBSCRIPTION_EVENT_REMOVE) {
                    collect(kAudioObjectSystemObject, kAudioHardwarePropertyDevices);
                } else if (auto it = idByIndex.find(index); it != idByIndex.end()) {
                    collect(it->second, kAudioDevicePropertyDataSource);
                }
            }
        }
        for (auto& fn : calls) {
            if (deliver) {
                deliver(std::move(fn));
            } else {
                fn();
            }
        }
    }
};

std::unique_ptr<PulseAudioHardware> PulseAudioHardware::connect(Deliver deliver) {
    if (!soundServerMayRun()) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->deliver = std::move(deliver);
    impl->loop = pa_threaded_mainloop_new();
    if (!impl->loop) return nullptr;
    impl->ctx = pa_context_new(pa_threaded_mainloop_get_api(impl->loop), "tonerail");
    if (!impl->ctx) return nullptr;
    pa_context_set_state_callback(impl->ctx, Impl::stateCallback, impl.get());
    if (pa_context_connect(impl->ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return nullptr;
    if (pa_threaded_mainloop_start(impl->loop) < 0) return nullptr;

    pa_threaded_mainloop_lock(impl->loop);
    for (;;) {
        const auto state = pa_context_get_state(impl->ctx);
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state)) {
            pa_threaded_mainloop_unlock(impl->loop);
            return nullptr;
        }
        pa_threaded_mainloop_wait(impl->loop);
    }
    pa_context_set_subscribe_callback(impl->ctx, Impl::subscribeCallback, impl.get());
    auto* op = pa_context_subscribe(
        impl->ctx, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER),
        [](pa_context*, int, void* self) { pa_threaded_mainloop_signal(static_cast<Impl*>(self)->loop, 0); },
        impl.get());
    const bool subscribed = impl->await(op);
    pa_threaded_mainloop_unlock(impl->loop);
    if (!subscribed) return nullptr;
    impl->snapshot();  // assigns ids in the server's order
    return std::unique_ptr<PulseAudioHardware>(new PulseAudioHardware(std::move(impl)));
}

PulseAudioHardware::PulseAudioHardware(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PulseAudioHardware::~PulseAudioHardware() = default;

bool PulseAudioHardware::hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& a) {
    if (impl_->isProcess(object)) {
        return (a.mSelector == kAudioProcessPropertyIsRunningInput || a.mSelector == kAudioProcessPropertyBundleID) &&
               impl_->processFor(object).has_value();
    }
    auto snap = impl_->snapshot();
    if (!snap) return false;
    if (object == kAudioObjectSystemObject) {
        return a.mSelector == kAudioHardwarePropertyDefaultOutputDevice ||
               a.mSelector == kAudioHardwarePropertyDevices || a.mSelector == kAudioHardwarePropertyProcessObjectList;
    }
    const SinkInfo* s = impl_->sinkFor(*snap, object);
    if (!s) return false;
    switch (a.mSelector) {
    case kAudioObjectPropertyName:
    case kAudioDevicePropertyDeviceUID:
    case kAudioDevicePropertyTransportType: return true;
    case kAudioDevicePropertyDataSource:
        return a.mScope == kAudioObjectPropertyScopeOutput && s->activePort.has_value();
    case kAudioDevicePropertyStreams: return a.mScope == kAudioObjectPropertyScopeOutput;
    default: return false;
    }
}

std::optional<std::uint32_t> PulseAudioHardware::propertyDataSize(AudioObjectID object,
                                                                  const AudioObjectPropertyAddress& a) {
    if ((a.mSelector == kAudioHardwarePropertyDevices || a.mSelector == kAudioHardwarePropertyProcessObjectList) &&
        object == kAudioObjectSystemObject) {
        auto ids = readIDs(object, a);
        if (!ids) return std::nullopt;
        return static_cast<std::uint32_t>(ids->size() * sizeof(AudioObjectID));
    }
    if (impl_->isProcess(object)) {
        auto p = impl_->processFor(object);
        if (!p) return std::nullopt;
        if (a.mSelector == kAudioProcessPropertyBundleID) return static_cast<std::uint32_t>(p->bundleID.size());
        if (a.mSelector == kAudioProcessPropertyIsRunningInput) return 4;
        return std::nullopt;
    }
    if (!hasProperty(object, a)) return std::nullopt;
    return 4;  // one number, one id, or one stream
}

std::optional<std::uint32_t> PulseAudioHardware::readUInt32(AudioObjectID object,
                                                            const AudioObjectPropertyAddress& a) {
    if (impl_->isProcess(object)) {
        if (a.mSelector != kAudioProcessPropertyIsRunningInput) return std::nullopt;
        auto p = impl_->processFor(object);
        if (!p) return std::nullopt;
        return p->runningInput ? 1u : 0u;
    }
    auto snap = impl_->snapshot();
    if (!snap) return std::nullopt;
    if (object == kAudioObjectSystemObject) {
        if (a.mSelector != kAudioHardwarePropertyDefaultOutputDevice) return std::nullopt;
        if (!snap->find(snap->defaultSink)) return kAudioObjectUnknown;
        std::lock_guard lock(impl_->mutex);
        return impl_->idForLocked(snap->defaultSink);
    }
    const SinkInfo* s = impl_->sinkFor(*snap, object);
    if (!s) return std::nullopt;
    if (a.mSelector == kAudioDevicePropertyTransportType) return transportOf(*s);
    if (a.mSelector == kAudioDevicePropertyDataSource && a.mScope == kAudioObjectPropertyScopeOutput &&
        s->activePort) {
        return impl_->portCode(*s->activePort);
    }
    return std::nullopt;
}

std::optional<std::string> PulseAudioHardware::readString(AudioObjectID object, const AudioObjectPropertyAddress& a) {
    if (impl_->isProcess(object)) {
        if (a.mSelector != kAudioProcessPropertyBundleID) return std::nullopt;
        auto p = impl_->processFor(object);
        if (!p) return std::nullopt;
        return p->bundleID;
    }
    auto snap = impl_->snapshot();
    if (!snap) return std::nullopt;
    const SinkInfo* s = impl_->sinkFor(*snap, object);
    if (!s) return std::nullopt;
    if (a.mSelector == kAudioObjectPropertyName) return s->description;
    if (a.mSelector == kAudioDevicePropertyDeviceUID) return uidOf(*s);
    return std::nullopt;
}

std::optional<std::vector<AudioObjectID>> PulseAudioHardware::readIDs(AudioObjectID object,
                                                                      const AudioObjectPropertyAddress& a) {
    auto snap = impl_->snapshot();
    if (!snap) return std::nullopt;
    if (object == kAudioObjectSystemObject && a.mSelector == kAudioHardwarePropertyDevices) {
        std::vector<AudioObjectID> ids;
        std::lock_guard lock(impl_->mutex);
        for (const auto& s : snap->sinks) ids.push_back(impl_->idForLocked(s.name));
        return ids;
    }
    if (object == kAudioObjectSystemObject && a.mSelector == kAudioHardwarePropertyProcessObjectList) {
        auto list = impl_->processes();
        if (!list) return std::nullopt;
        std::vector<AudioObjectID> ids;
        std::lock_guard lock(impl_->mutex);
        for (const auto& p : *list) ids.push_back(impl_->idForLocked(processKey(p.client)));
        return ids;
    }
    if (a.mSelector == kAudioDevicePropertyStreams && a.mScope == kAudioObjectPropertyScopeOutput) {
        const SinkInfo* s = impl_->sinkFor(*snap, object);
        if (!s) return std::nullopt;
        return std::vector<AudioObjectID>{object};
    }
    return std::nullopt;
}

bool PulseAudioHardware::writeUInt32(AudioObjectID object, const AudioObjectPropertyAddress& a, std::uint32_t value) {
    if (object != kAudioObjectSystemObject || a.mSelector != kAudioHardwarePropertyDefaultOutputDevice) return false;
    auto snap = impl_->snapshot();
    if (!snap) return false;
    const SinkInfo* s = impl_->sinkFor(*snap, value);
    if (!s) return false;
    struct Result {
        Impl* impl;
        bool ok = false;
    } result{impl_.get()};
    pa_threaded_mainloop_lock(impl_->loop);
    const bool done = impl_->ready() &&
                      impl_->await(pa_context_set_default_sink(
                          impl_->ctx, s->name.c_str(),
                          [](pa_context*, int success, void* data) {
                              auto* r = static_cast<Result*>(data);
                              r->ok = success != 0;
                              pa_threaded_mainloop_signal(r->impl->loop, 0);
                          },
                          &result));
    pa_threaded_mainloop_unlock(impl_->loop);
    return done && result.ok;
}

std::optional<ListenerID> PulseAudioHardware::addListener(AudioObjectID object, const AudioObjectPropertyAddress& a,
                                                          std::function<void()> listener) {
    if (!hasProperty(object, a)) return std::nullopt;
    std::lock_guard lock(impl_->mutex);
    const ListenerID id = impl_->nextListener++;
    impl_->listeners.emplace(id, Impl::Listener{object, a.mSelector, std::move(listener)});
    return id;
}

bool PulseAudioHardware::removeListener(AudioObjectID object, const AudioObjectPropertyAddress& a, ListenerID id) {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->listeners.find(id);
    if (it == impl_->listeners.end() || it->second.object != object || it->second.selector != a.mSelector) {
        return false;
    }
    impl_->listeners.erase(it);
    return true;
}

}  // namespace zov::platform::audio_devices
