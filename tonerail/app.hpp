#pragma once
// tonerail's entry: claim mode with "claim <address>", watch mode otherwise.
//
// Devices come from the PulseAudio server when one answers and Bluetooth
// peers from BlueZ on the system bus; without them the lists are empty.
// ZOV_AUDIO_SCENARIO names a JSON file of in-memory devices and peers instead
// (see platform/audio_devices/memory.hpp); ZOV_TONERAIL_TIME_SCALE scales every
// delay (debounce, loss check, claim spacing, claim checks) for tests.
#include <memory>
#include <string>

#include "platform/audio_devices/audio_devices.hpp"

namespace zov::tonerail {

struct Backends {
    std::shared_ptr<platform::audio_devices::AudioHardware> hardware;
    std::shared_ptr<platform::audio_devices::Bluetooth> bluetooth;
};

// Listener calls go through `deliver`. Bluetooth is opened only when asked for.
Backends openBackends(platform::audio_devices::Deliver deliver, bool withBluetooth);

// The executable for a claim run: argument 0 when it names an executable
// file, else this process's own image.
std::string claimExecutable(const char* argv0);

int runTonerail(int argc, char** argv);

}  // namespace zov::tonerail
