#pragma once
// Bluetooth peers from BlueZ over the system D-Bus (org.bluez.Device1:
// Address, Paired, Connected, Connect). The bus is the one sd-bus opens for
// the system (DBUS_SYSTEM_BUS_ADDRESS when set).
#include <memory>

#include "platform/audio_devices/audio_devices.hpp"

namespace zov::platform::audio_devices {

class BlueZBluetooth : public Bluetooth {
public:
    // nullptr when the system bus cannot be reached.
    static std::unique_ptr<BlueZBluetooth> open();
    ~BlueZBluetooth() override;

    std::shared_ptr<BluetoothDevice> deviceWithAddressString(std::string_view address) override;

    struct Bus;

private:
    explicit BlueZBluetooth(std::shared_ptr<Bus> bus);
    std::shared_ptr<Bus> bus_;
};

}  // namespace zov::platform::audio_devices
