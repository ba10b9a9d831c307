#include "platform/audio_devices/bluez.hpp"

#include <cerrno>
#include <cstring>

#include <systemd/sd-bus.h>

namespace zov::platform::audio_devices {

namespace {

constexpr const char* kService = "org.bluez";
constexpr const char* kDeviceInterface = "org.bluez.Device1";
// Connecting a headset can take a while; past this the attempt counts as failed.
constexpr std::uint64_t kConnectTimeoutMicros = 30'000'000;

struct ErrorGuard {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    ~ErrorGuard() { sd_bus_error_free(&e); }
};

struct MessageGuard {
    sd_bus_message* m = nullptr;
    ~MessageGuard() { sd_bus_message_unref(m); }
};

}  // namespace

struct BlueZBluetooth::Bus {
    sd_bus* bus = nullptr;
    ~Bus() { sd_bus_flush_close_unref(bus); }
};

namespace {

class BlueZDevice : public BluetoothDevice {
public:
    BlueZDevice(std::shared_ptr<BlueZBluetooth::Bus> bus, std::string path) : bus_(std::move(bus)), path_(std::move(path)) {}

    bool isPaired() override { return flag("Paired"); }
    bool isConnected() override { return flag("Connected"); }

    std::int32_t openConnection() override {
        ErrorGuard err;
        MessageGuard call, reply;
        int r = sd_bus_message_new_method_call(bus_->bus, &call.m, kService, path_.c_str(), kDeviceInterface, "Connect");
        if (r >= 0) r = sd_bus_call(bus_->bus, call.m, kConnectTimeoutMicros, &err.e, &reply.m);
        if (r >= 0) return 0;
        return r == 0 ? -EIO : r;
    }

private:
    bool flag(const char* name) {
        ErrorGuard err;
        int value = 0;
        const int r = sd_bus_get_property_trivial(bus_->bus, kService, path_.c_str(), kDeviceInterface, name, &err.e,
                                                  'b', &value);
        return r >= 0 && value != 0;
    }

    std::shared_ptr<BlueZBluetooth::Bus> bus_;
    std::string path_;
};

// Walks GetManagedObjects (a{oa{sa{sv}}}) for the Device1 whose Address matches.
std::optional<std::string> findDevicePath(sd_bus* bus, const std::string& wanted) {
    ErrorGuard err;
    MessageGuard reply;
    if (sd_bus_call_method(bus, kService, "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", &err.e,
                           &reply.m, "") < 0) {
        return std::nullopt;
    }
    sd_bus_message* m = reply.m;
    if (sd_bus_message_enter_container(m, 'a', "{oa{sa{sv}}}") <= 0) return std::nullopt;
    while (sd_bus_message_enter_container(m, 'e', "oa{sa{sv}}") > 0) {
        const char* path = nullptr;
        if (sd_bus_message_read(m, "o", &path) < 0) return std::nullopt;
        const std::string objectPath = path;
        bool match = false;
        if (sd_bus_message_enter_container(m, 'a', "{sa{sv}}") <= 0) return std::nullopt;
        while (sd_bus_message_enter_container(m, 'e', "sa{sv}") > 0) {
            const char* iface = nullptr;
            if (sd_bus_message_read(m, "s", &iface) < 0) return std::nullopt;
            const bool isDevice = std::strcmp(iface, kDeviceInterface) == 0;
            if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return std::nullopt;
            while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
                const char* key = nullptr;
                if (sd_bus_message_read(m, "s", &key) < 0) return std::nullopt;
                if (isDevice && std::strcmp(key, "Address") == 0 && sd_bus_message_enter_container(m, 'v', "s") > 0) {
                    const char* address = nullptr;
                    if (sd_bus_message_read(m, "s", &address) < 0) return std::nullopt;
                    auto canonical = canonicalBluetoothAddress(address ? address : "");
                    match = match || (canonical && *canonical == wanted);
                    sd_bus_message_exit_container(m);
                } else {
                    if (sd_bus_message_skip(m, "v") < 0) return std::nullopt;
                }
                sd_bus_message_exit_container(m);
            }
            sd_bus_message_exit_container(m);
            sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);
        sd_bus_message_exit_container(m);
        if (match) return objectPath;
    }
    return std::nullopt;
}

}  // namespace

std::unique_ptr<BlueZBluetooth> BlueZBluetooth::open() {
    auto bus = std::make_shared<Bus>();
    if (sd_bus_open_system(&bus->bus) < 0) return nullptr;
    return std::unique_ptr<BlueZBluetooth>(new BlueZBluetooth(std::move(bus)));
}

BlueZBluetooth::BlueZBluetooth(std::shared_ptr<Bus> bus) : bus_(std::move(bus)) {}
BlueZBluetooth::~BlueZBluetooth() = default;

std::shared_ptr<BluetoothDevice> BlueZBluetooth::deviceWithAddressString(std::string_view address) {
    auto wanted = canonicalBluetoothAddress(address);
    if (!wanted) return nullptr;
    auto path = findDevicePath(bus_->bus, *wanted);
    if (!path) return nullptr;
    return std::make_shared<BlueZDevice>(bus_, *path);
}

}  // namespace zov::platform::audio_devices
