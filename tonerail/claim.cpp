#include "tonerail/claim.hpp"

#include "tonerail/devices.hpp"

namespace zov::tonerail {

int runClaim(platform::audio_devices::AudioHardware& hw, platform::audio_devices::Bluetooth& bluetooth,
             const ToneLog& log, const std::string& address,
             const std::function<void(std::chrono::microseconds)>& sleep, ClaimTimings timings) {
    const std::string prefix = "claim " + address + ": ";
    auto device = bluetooth.deviceWithAddressString(address);
    if (!device || !device->isPaired()) {
        log.log(prefix + "not paired with this Mac");
        return 1;
    }
    const bool linked = device->isConnected();
    if (!outputFor(hw, address)) {
        const auto status = device->openConnection();
        log.log(prefix + (linked ? "linked" : "not linked") + ", openConnection=" + std::to_string(status));
    }
    for (int check = 0; check < timings.checks; ++check) {
        if (auto d = outputFor(hw, address)) {
            if (defaultOutput(hw) != *d) setDefaultOutput(hw, *d);
            log.log(prefix + "output is now " + describe(hw, defaultOutput(hw)));
            return 0;
        }
        sleep(timings.pause);
    }
    log.log(prefix + "no sound output appeared within 10s");
    return 1;
}

}  // namespace zov::tonerail
