#pragma once
// Claim mode: take a Bluetooth output back as the default output. One blocking
// pass; the result is the exit status (0: the device is the default output).
#include <chrono>
#include <functional>
#include <string>

#include "platform/audio_devices/audio_devices.hpp"
#include "tonerail/log.hpp"

namespace zov::tonerail {

struct ClaimTimings {
    std::chrono::microseconds pause{200'000};
    int checks = 50;
};

int runClaim(platform::audio_devices::AudioHardware& hardware, platform::audio_devices::Bluetooth& bluetooth,
             const ToneLog& log, const std::string& address,
             const std::function<void(std::chrono::microseconds)>& sleep, ClaimTimings timings = {});

}  // namespace zov::tonerail
